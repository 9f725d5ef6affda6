// The demo application: a small picking flow for one terminal.
//
//   sign-on      user name (typed, or a scanned badge)
//   password     typed in password mode ("I PWD"); any non-empty one is taken
//   location     scan (or type) the location shown
//   item         scan (or type) the item's EAN
//   quantity     type the quantity in numeric mode ("I NUM"), 1 to the ordered one
//   confirm      Enter or F4 books the line; then the next line's location,
//                or "complete" after the last line (Enter: next order)
//
// F1 goes one step back, F4 is "Done" (sign off on the location and complete
// screens, confirm on the confirm screen). A wrong scan or entry shows the
// same step with a red message and the error beep; the operator just tries
// again. Everything drawn stays inside the 30 x 18 cell picture, text on
// every other row of rows 1 to 15; rows 17 and 18 stay free for the host
// buttons Back and Done, which lie on the form over them.
#pragma once

#include <string>
#include <vector>

#include "app.h"

namespace host {

class TDemoApp : public THostApp {
 public:
  enum class Step { SignOn, Password, Location, Item, Quantity, Confirm, Complete };

  TBatch Show() override;
  TBatch Answer(const hostkit::Event& event) override;

  Step CurrentStep() const { return step_; }

 private:
  struct TNotice {
    std::string first, second;  // empty: no notice
    bool error = false;
  };
  TBatch Screen(const TNotice& notice, int beep);
  static constexpr int kErrorBeep = 3;
  TBatch Error(std::string first, std::string second) {
    return Screen({first, second, true}, kErrorBeep);
  }
  TBatch Enter(Step step, int beep = -1);
  TBatch Text(const std::string& text, bool scanned);
  TBatch Back();
  TBatch Done();
  TBatch ConfirmLine();
  TBatch SignOff();

  Step step_ = Step::SignOn;
  std::string user_;  // as shown (made screen-safe)
  size_t line_ = 0;   // current line of the order
  int order_ = 815;   // order number, last part
  int quantity_ = 0;  // entered for the current line
  int picked_ = 0;    // pieces booked in this order
  bool buttonsSent_ = false;
  bool signedOff_ = false;  // the sign-on screen says goodbye
};

// Every kind of screen the demo shows, in the order one terminal gets them
// on a walk through a whole order with each mistake made once: sign-on (with
// the host buttons), password, location, item, quantity, confirm, complete,
// and each error screen.
std::vector<TBatch> DemoTour();

}  // namespace host
