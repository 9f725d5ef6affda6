// A termination request reaches the program's handler on the event loop,
// and an exception the handler throws is reported there: it never unwinds
// through the event loop. A program of its own: the request stays recorded
// for the rest of the process.
#include <gtest/gtest.h>

#include <QApplication>
#include <csignal>
#include <stdexcept>

#include "core/terminal/application.h"
#include "support/qtenv.h"

namespace {

const auto* kEnv = testing_qt::UseApplication<QApplication>();

TEST(Termination, HandlerThatThrowsIsReportedAndTheLoopGoesOn) {
  int calls = 0;
  ASSERT_TRUE(WatchTermination([&] {
    ++calls;
    throw std::runtime_error("cannot close the form");
  }));
  for (int i = 1; i <= 2; ++i) {
    ASSERT_EQ(std::raise(SIGTERM), 0);
    bool reached = false;
    EXPECT_NO_THROW(reached = testing_qt::WaitFor([&] { return calls == i; })) << "request " << i;
    EXPECT_TRUE(reached) << "request " << i;
  }
}

}  // namespace
