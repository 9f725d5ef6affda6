// What the tests of the connection thread share: ending a running thread
// as the program does, and the log of a program file in a folder of its
// own, for the lines a test looks for.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "core/link/connection.h"
#include "core/link/sendqueue.h"
#include "platform/progfile.h"
#include "support/qtenv.h"

namespace testing_connection {

// Asks the thread to end as the closing form does, waits for it (running
// the hand-overs it still makes), joins it and empties the send queue.
inline void StopThread(std::unique_ptr<TLanserverConnection>& thread) {
  RequestClosing();
  testing_qt::WaitFor([&] { return !thread || thread->isFinished(); });
  if (thread) thread->wait();  // joined before it is destroyed
  thread.reset();
  ClosingRequested = false;
  std::unique_lock lock(SendQueueLock);
  SendQueue.clear();
}

struct LogFile {
  std::filesystem::path dir;
  explicit LogFile(const std::string& name) {
    dir = std::filesystem::path(testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    platform::OverrideProgramFile((dir / "vorlick").string());
  }
  ~LogFile() { platform::OverrideProgramFile(""); }
  std::string Text() const {
    std::ifstream in(dir / "vorlick.err.txt", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t Count(const std::string& part) const {
    std::string text = Text();
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }
};

}  // namespace testing_connection
