// Built with LeakSanitizer: a server destroyed while terminals are
// connected, or right after closing some, frees every one of them, and does
// not call the application while it goes.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "hostkit/hostkit.h"
#include "support/qtenv.h"

namespace {

const auto* kEnv = testing_qt::UseApplication<QCoreApplication>();

}  // namespace

// A leak found at the end fails the program with status 23, as CTest's
// environment asks; without it the options of the run are not the test's.
TEST(HostkitLeaks, LeakVerdictHasItsOwnStatus) {
  const char* options = std::getenv("LSAN_OPTIONS");
  ASSERT_NE(options, nullptr) << "run through ctest, which sets LSAN_OPTIONS";
  EXPECT_NE(std::string(options).find("exitcode=23"), std::string::npos) << options;
}

TEST(HostkitLeaks, ServerDestroyedWithTerminalsConnectedFreesThemQuietly) {
  for (bool closeSomeFirst : {false, true}) {
    auto server = std::make_unique<hostkit::THostServer>("Vk#4180z");
    ASSERT_TRUE(server->Listen(QHostAddress::LocalHost, 0));
    int connected = 0, disconnected = 0;
    server->onConnected = [&](hostkit::TTerminal&) { ++connected; };
    server->onDisconnected = [&](hostkit::TTerminal&) { ++disconnected; };
    server->onEvent = [&](hostkit::TTerminal& t, const hostkit::Event&) { t.Close(); };
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < 4; ++i) {
      sockets.push_back(std::make_unique<QTcpSocket>());
      sockets.back()->connectToHost(QHostAddress::LocalHost, server->Port());
    }
    ASSERT_TRUE(testing_qt::WaitFor([&] { return connected == 4; }));
    if (closeSomeFirst) {
      // Closed from a callback: freed later, but the server goes first.
      sockets[0]->write("K#1\n");
      sockets[1]->write("K#2\n");
      ASSERT_TRUE(testing_qt::WaitFor([&] { return disconnected == 2; }));
    }
    const int before = disconnected;
    server.reset();
    EXPECT_EQ(disconnected, before) << "no callback while the server is destroyed";
    for (auto& s : sockets) {
      EXPECT_TRUE(testing_qt::WaitFor([&] {
        return s->state() == QAbstractSocket::UnconnectedState;
      })) << "the terminals' connections are closed";
    }
  }
  // LeakSanitizer reports at the end of the program.
}
