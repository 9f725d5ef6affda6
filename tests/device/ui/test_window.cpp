#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QWidget>

#include "device/tools.h"

namespace {

TEST(HideTaskbar, FullScreenOnlyWhenTheSessionAsksForIt) {
  static int argc = 1;
  static char name[] = "test_device_window";
  static char* argv[] = {name, nullptr};
  // Lives until the process ends: destroying it during static destruction
  // crashes.
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);

  struct Case {
    const char* env;  // nullptr: unset
    bool full_screen;
  } cases[] = {{nullptr, false}, {"0", false}, {"yes", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env ? c.env : "(unset)");
    if (c.env) {
      ::setenv("VORLICK_FULLSCREEN", c.env, 1);
    } else {
      ::unsetenv("VORLICK_FULLSCREEN");
    }
    QWidget form;
    form.resize(240, 320);
    device::HideTaskbar(&form);
    EXPECT_EQ(form.windowState().testFlag(Qt::WindowFullScreen), c.full_screen);
  }
  device::HideTaskbar(nullptr);  // no form, nothing to do
  ::unsetenv("VORLICK_FULLSCREEN");
}

}  // namespace
