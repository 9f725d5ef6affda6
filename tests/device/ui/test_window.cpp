#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>
#include <string>

#include "device/tools.h"
#include "platform/widgets/taskbar.h"

namespace {

void NeedApplication() {
  static int argc = 1;
  static char name[] = "test_device_window";
  static char* argv[] = {name, nullptr};
  // Lives until the process ends: destroying it during static destruction
  // crashes.
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

TEST(HideTaskbar, FullScreenOnlyWhenTheSessionAsksForIt) {
  NeedApplication();

  // The setting (vorlick.ini's FullScreen), overridden by the variable
  // where it is set.
  struct Case {
    const char* env;  // nullptr: unset
    bool setting;
    bool full_screen;
  } cases[] = {{nullptr, false, false}, {"0", false, false},   {"yes", false, false},
               {"1", false, true},      {nullptr, true, true}, {"0", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + (c.setting ? " FullScreen=1" : ""));
    if (c.env) {
      ::setenv("VORLICK_FULLSCREEN", c.env, 1);
    } else {
      ::unsetenv("VORLICK_FULLSCREEN");
    }
    platform::SetDisplaySettings(c.setting, 0);
    QWidget form;
    form.resize(240, 320);
    device::HideTaskbar(&form);
    EXPECT_EQ(form.windowState().testFlag(Qt::WindowFullScreen), c.full_screen);
  }
  device::HideTaskbar(nullptr);  // no form, nothing to do
  ::unsetenv("VORLICK_FULLSCREEN");
  platform::SetDisplaySettings(false, 0);
}

// The density: the variable, else the setting (ScreenDPI), else what the
// screen reports; a screen that reports the made-up 96 and no X server
// leaves 96.
TEST(ScreenDensity, VariableThenSettingThenScreen) {
  NeedApplication();
  QWidget form;
  const double ratio = form.devicePixelRatioF();
  struct Case {
    const char* env;
    double setting;
    double dpi;  // 0: the screen's
  } cases[] = {
      {nullptr, 300, 300}, {"150", 300, 150}, {"junk", 300, 300}, {"150", 0, 150}, {nullptr, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") +
                 " ScreenDPI=" + std::to_string(c.setting));
    if (c.env) {
      ::setenv("VORLICK_SCREEN_DPI", c.env, 1);
    } else {
      ::unsetenv("VORLICK_SCREEN_DPI");
    }
    platform::SetDisplaySettings(false, c.setting);
    if (c.dpi > 0) {
      EXPECT_DOUBLE_EQ(platform::FormPixelsPerInch(&form), c.dpi / ratio);
    } else {
      const double physical = form.screen()->physicalDotsPerInch();
      EXPECT_DOUBLE_EQ(platform::FormPixelsPerInch(&form),
                       (std::abs(physical - 96) < 1 ? 96 : physical) / ratio);
    }
  }
  ::unsetenv("VORLICK_SCREEN_DPI");
  platform::SetDisplaySettings(false, 0);
}

}  // namespace
