// The Qt application object for a test program, and waiting on the event
// loop. A test file registers the application it needs once:
//   const auto* kEnv = testing_qt::UseApplication<QApplication>();
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>

namespace testing_qt {

template <class App>
class AppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Widgets and fonts work without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<App>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<App> app_;
};

template <class App>
::testing::Environment* UseApplication() {
  return ::testing::AddGlobalTestEnvironment(new AppEnvironment<App>);
}

// Runs the event loop until cond holds (true) or the limit passes (false).
inline bool WaitFor(const std::function<bool()>& cond, int limitMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace testing_qt
