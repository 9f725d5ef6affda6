#include "demo.h"

#include <algorithm>
#include <cctype>

#include "hostkit/hostkit.h"
#include "messagelog.h"

namespace host {
namespace {

struct TPickLine {
  const char* location;
  const char* ean;
  const char* text;
  int quantity;
  const char* unit;
};

constexpr TPickLine kOrder[] = {
    {"A-12-03", "4006381333931", "Gloves nitrile L", 24, "PCS"},
    {"B-04-17", "4012345678901", "Tape 50 mm brown", 6, "ROLLS"},
    {"C-07-02", "4098765432101", "Carton 40x30x20", 10, "PCS"},
};
constexpr size_t kLines = sizeof kOrder / sizeof kOrder[0];

constexpr int kColumns = 30;
constexpr hostkit::Colour kBlue{0x00, 0x30, 0x80};
constexpr hostkit::Colour kRed = hostkit::kRed;
constexpr hostkit::Colour kGreen = hostkit::kGreen;
constexpr hostkit::Colour kValue{0x00, 0x00, 0xC0};
constexpr hostkit::Colour kBlack = hostkit::kBlack;
constexpr hostkit::Colour kWhite = hostkit::kWhite;
constexpr hostkit::Colour kFrame{0xE0, 0xE8, 0xF8};
constexpr int kGoodBeep = 1;

// Builds one batch: a white screen, cleared, then the demo's parts. Texts
// are in the terminal's code page (what the operator typed comes back so).
class TPainter {
 public:
  void Fg(hostkit::Colour colour) { screen_.Foreground(colour); }
  void Bg(hostkit::Colour colour) { screen_.Background(colour); }
  void Cell(int column, int row, const std::string& text) {
    screen_.CodePageText(column, row, text);
  }
  // Inverse bar over the first row: left text, right text.
  void Title(hostkit::Colour colour, const std::string& left, const std::string& right) {
    std::string bar = " " + left;
    bar.append(std::max<int>(1, kColumns - 1 - int(bar.size()) - int(right.size())), ' ');
    bar += right + " ";
    Fg(colour);
    Bg(kWhite);
    screen_.CodePageText(1, 1, bar.substr(0, kColumns), true);
    Fg(kBlack);
  }
  // A band of whole rows in COLOUR. Drawn with cells, not host units: cells
  // land alike at both picture factors, host units four times as far out
  // on a wide display.
  void Band(hostkit::Colour colour, int row1, int row2) {
    Fg(colour);
    for (int row = row1; row <= row2; ++row) {
      screen_.CodePageText(1, row, std::string(kColumns, ' '), true);
    }
    Fg(kBlack);
  }

  hostkit::TScreen& Screen() { return screen_; }
  std::string Take() { return screen_.Bytes(); }

 private:
  hostkit::TScreen screen_{kWhite};
};

std::string Trim(std::string_view s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  size_t b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A quantity typed by the operator: digits only, else -1.
int Quantity(const std::string& text) {
  if (text.empty() || text.size() > 6) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

TBatch TDemoApp::Show() {
  return Screen({}, -1);
}

TBatch TDemoApp::Enter(Step step, int beep) {
  step_ = step;
  return Screen({}, beep);
}

TBatch TDemoApp::Screen(const TNotice& notice, int beep) {
  TPainter p;
  const TPickLine& line = kOrder[std::min(line_, kLines - 1)];
  std::string order =
      "Order 4711-" + std::string(order_ < 1000 ? "0" : "") + std::to_string(order_);
  std::string pick = "PICK " + std::to_string(line_ + 1) + "/" + std::to_string(kLines);
  std::string name;
  // Rows 11 to 15 carry the instruction; a notice takes their place.
  std::string hint[3];
  // Drawn last, in bold: the value the operator looks for.
  std::string big;
  int bigRow = 7;

  // The background starts grey until the terminal shows itself connected,
  // and the first screen arrives before that: say white explicitly.
  switch (step_) {
    case Step::SignOn:
      name = "sign-on";
      p.Title(kBlue, "VORLICK DEMO", "SIGN ON");
      p.Cell(1, 3, signedOff_ ? "You have signed off." : "Welcome to the picking demo.");
      p.Cell(1, 5, "Please sign on.");
      big = "USER NAME";
      hint[0] = "Type your user name and";
      hint[1] = "press Enter, or scan your";
      hint[2] = "badge.";
      break;
    case Step::Password:
      name = "password";
      p.Title(kBlue, "VORLICK DEMO", "SIGN ON");
      p.Cell(1, 3, "User      " + user_);
      p.Cell(1, 5, "Please sign on.");
      big = "PASSWORD";
      hint[0] = "Type your password and";
      hint[1] = "press Enter. It shows as";
      hint[2] = "stars.";
      break;
    case Step::Location:
      name = "location";
      p.Title(kBlue, order, pick);
      p.Cell(1, 3, "Go to location:");
      p.Fg(kValue);
      p.Cell(1, 5, std::string("Next: ") + line.text);
      p.Fg(kBlack);
      big = line.location;
      hint[0] = "Scan the location label";
      hint[1] = "(or type it and press";
      hint[2] = "Enter).";
      break;
    case Step::Item:
      name = "item";
      p.Title(kBlue, order, pick);
      p.Cell(1, 3, std::string("Location  ") + line.location);
      p.Fg(kGreen);
      p.Cell(19, 3, "OK");
      p.Fg(kBlack);
      p.Cell(1, 5, "Pick item:");
      big = line.text;
      hint[0] = std::string("EAN ") + line.ean;
      hint[1] = "Scan the item barcode.";
      break;
    case Step::Quantity:
      name = "quantity";
      p.Title(kBlue, order, pick);
      p.Cell(1, 3, std::string("Item  ") + line.text);
      p.Cell(1, 5, "Quantity to pick:");
      big = std::to_string(line.quantity) + " " + line.unit;
      hint[0] = "Type the quantity you";
      hint[1] = "picked and press Enter.";
      break;
    case Step::Confirm:
      name = "confirm";
      p.Title(kBlue, order, "CONFIRM");
      p.Cell(1, 3, std::string("Location  ") + line.location);
      p.Cell(1, 5, std::string("Item      ") + line.text);
      p.Fg(kValue);
      p.Cell(1, 7,
             "Quantity  " + std::to_string(quantity_) + " of " + std::to_string(line.quantity) +
                 " " + line.unit);
      p.Fg(kBlack);
      if (quantity_ < line.quantity) p.Cell(1, 9, "Short pick: the rest stays.");
      big = "";
      hint[0] = "Is this right?";
      hint[1] = "Enter or F4: book it";
      hint[2] = "F1: change the quantity";
      break;
    case Step::Complete:
      name = "complete";
      p.Title(kGreen, order, "DONE");
      p.Cell(1, 3, "All lines picked:");
      p.Cell(1, 5, std::to_string(kLines) + " lines, " + std::to_string(picked_) + " pieces.");
      big = "ALL PICKED";
      hint[0] = "Enter: next order";
      hint[1] = "F4: sign off";
      break;
  }

  if (!notice.first.empty()) {
    // The notice box over rows 11 to 15: white on red for errors.
    p.Band(notice.error ? kRed : kGreen, 11, 15);
    p.Bg(notice.error ? kRed : kGreen);
    p.Fg(kWhite);
    p.Cell(2, 12, notice.first);
    p.Cell(2, 14, notice.second);
    p.Bg(kWhite);
    p.Fg(kBlack);
  } else {
    for (int i = 0; i < 3; ++i) {
      if (!hint[i].empty()) p.Cell(1, 11 + 2 * i, hint[i]);
    }
  }
  if (step_ == Step::Password) p.Screen().Input(hostkit::InputMode::Password);
  if (step_ == Step::Quantity) p.Screen().Input(hostkit::InputMode::Numeric);

  if (!big.empty()) {
    // The value on a light band, large and bold ("S" keeps bold for the
    // rest of the batch, so it comes after the plain text).
    p.Band(kFrame, bigRow, bigRow + 1);
    p.Screen().Bold(true);
    p.Bg(kFrame);
    p.Fg(kValue);
    p.Cell(2, bigRow, " " + big);
    p.Bg(kWhite);
    p.Fg(kBlack);
  }
  p.Screen().Bold(false);
  if (!buttonsSent_ && step_ == Step::SignOn) {
    // The terminal keeps host buttons until it ends: sent once per terminal.
    // They lie over the bottom strip of the picture (rows 17 and 18), which
    // no screen writes into.
    p.Screen().Button(1, "Back", {4, 147, 76, 169});
    p.Screen().Button(4, "Done", {164, 147, 236, 169});
    buttonsSent_ = true;
  }
  if (beep >= 0) p.Screen().Beep(static_cast<hostkit::Signal>(beep));
  return {"screen " + name + (notice.error ? " with error" : ""), p.Take()};
}

TBatch TDemoApp::Answer(const hostkit::Event& event) {
  if (const auto* key = std::get_if<hostkit::Key>(&event)) {
    if (key->number == 1) return Back();
    if (key->number == 4) return Done();
    return {};
  }
  if (const auto* line = std::get_if<hostkit::InputLine>(&event)) return Text(line->text, false);
  // A classified code comes without its prefix.
  if (const auto* scan = std::get_if<hostkit::Barcode>(&event)) return Text(scan->code, true);
  return {};
}

TBatch TDemoApp::Text(const std::string& raw, bool scanned) {
  const TPickLine& line = kOrder[line_];
  std::string text = Trim(raw);
  // What the operator gave, quoted after a lead text, cut to the notice box.
  auto shown = [&](const std::string& lead) {
    constexpr size_t kRoom = 28;  // columns 2 to 29
    size_t room = kRoom - lead.size() - 2;
    std::string safe = ScreenSafe(text, room);
    if (text.size() > room) safe = safe.substr(0, room - 2) + "..";
    return lead + "\"" + safe + "\"";
  };
  switch (step_) {
    case Step::SignOn:
      if (text.empty()) return Error("No user name given.", "Type it, then press Enter.");
      user_ = ScreenSafe(text, 20);
      return Enter(Step::Password);
    case Step::Password:
      if (scanned) return Error("Do not scan a password.", "Type it, then press Enter.");
      if (text.empty()) return Error("The password is empty.", "Type it, then press Enter.");
      line_ = 0;
      picked_ = 0;
      return Enter(Step::Location, kGoodBeep);
    case Step::Location:
      if (Upper(text) != line.location) {
        return Error(shown("Wrong location "), std::string("Go to ") + line.location + ".");
      }
      return Enter(Step::Item, kGoodBeep);
    case Step::Item:
      if (text != line.ean) return Error(shown("Wrong item "), std::string("Scan ") + line.ean);
      return Enter(Step::Quantity, kGoodBeep);
    case Step::Quantity: {
      if (scanned) return Error("Type the quantity,", "do not scan.");
      int quantity = Quantity(text);
      if (quantity < 1 || quantity > line.quantity) {
        return Error(shown("Not a quantity: "),
                     "Type 1 to " + std::to_string(line.quantity) + ", then Enter.");
      }
      quantity_ = quantity;
      return Enter(Step::Confirm);
    }
    case Step::Confirm:
      if (scanned) return Error("Nothing to scan here.", "Enter or F4 books the line.");
      return ConfirmLine();
    case Step::Complete:
      if (scanned) return Error("Nothing to scan here.", "Enter: next order.");
      ++order_;
      line_ = 0;
      picked_ = 0;
      return Enter(Step::Location);
  }
  return {};
}

TBatch TDemoApp::Back() {
  switch (step_) {
    case Step::Password:
      return Enter(Step::SignOn);
    case Step::Item:
      return Enter(Step::Location);
    case Step::Quantity:
      return Enter(Step::Item);
    case Step::Confirm:
      return Enter(Step::Quantity);
    default:
      return {};
  }
}

TBatch TDemoApp::Done() {
  switch (step_) {
    case Step::Location:
    case Step::Complete:
      return SignOff();
    case Step::Confirm:
      return ConfirmLine();
    default:
      return {};
  }
}

TBatch TDemoApp::ConfirmLine() {
  picked_ += quantity_;
  quantity_ = 0;
  if (++line_ < kLines) return Enter(Step::Location, kGoodBeep);
  line_ = kLines - 1;
  return Enter(Step::Complete, kGoodBeep);
}

TBatch TDemoApp::SignOff() {
  user_.clear();
  line_ = 0;
  picked_ = 0;
  signedOff_ = true;
  TBatch batch = Enter(Step::SignOn);
  signedOff_ = false;
  return batch;
}

std::vector<TBatch> DemoTour() {
  TDemoApp app;
  std::vector<TBatch> tour{app.Show()};
  auto say = [&](const hostkit::Event& event) {
    TBatch b = app.Answer(event);
    if (!b.bytes.empty()) tour.push_back(std::move(b));
  };
  auto type = [&](const std::string& t) { say(hostkit::InputLine{t}); };
  auto scan = [&](const std::string& t) {
    say(hostkit::Barcode{t, hostkit::Barcode::Kind::Plain});
  };
  auto key = [&](const std::string& t) { say(hostkit::Key{t, "F" + t, std::stoi(t)}); };
  type("");  // no user name
  type("anna");
  scan("secret");  // a scanned password
  type("");        // an empty one
  type("secret");
  for (size_t i = 0; i < kLines; ++i) {
    const TPickLine& l = kOrder[i];
    if (i == 0) scan("Z-99-99");  // wrong location
    scan(l.location);
    if (i == 0) {
      scan("4000000000000");  // wrong item
      key("1");               // back to the location
      scan(l.location);
    }
    scan(l.ean);
    if (i == 0) {
      type("999");  // too many
      scan("24");   // a scanned quantity
    }
    type(std::to_string(i == 1 ? l.quantity - 1 : l.quantity));  // one short pick
    if (i == 0) scan("x");                                       // nothing to scan on confirm
    key("4");
  }
  scan("x");  // nothing to scan on complete
  key("4");   // sign off
  return tour;
}

}  // namespace host
