// The text cursor stops blinking while nobody types: each blink wakes the
// program and repaints the input line twice a second, for the whole shift.
//
// Calling rules: main thread, after the application object exists.
#pragma once

#include <QObject>
#include <QTimer>

namespace platform {

class TCursorRest : public QObject {
 public:
  // After restMs without operator input (keys, taps, mouse buttons, the
  // wheel, input method text) the cursor stays shown without blinking; the
  // next input brings the blinking back at the rate it had. Watches the
  // application object's events from its construction to its end.
  explicit TCursorRest(int restMs, QObject* parent = nullptr);
  ~TCursorRest() override;

  bool Resting() const { return resting_; }

  // The rest of the running program: 10 s, as desktops commonly do.
  static constexpr int kRestMs = 10000;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Rest();
  void Wake();

  QTimer timer_;
  int flashTime_ = 0;  // the blinking's period before the rest
  bool resting_ = false;
};

}  // namespace platform
