// A program folder and registry of their own for each test, and the log
// lines the code under test writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/loghook.h"
#include "platform/progfile.h"
#include "platform/registry.h"

// Each test gets a folder named after the process id and the test name, so tests and concurrent
// runs do not share files. Leftovers from an earlier run are removed first.
class SettingsFixture : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("settings-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "prog");
    platform::OverrideProgramFile((dir_ / "prog" / "vorlick").string());
    setenv(platform::kRegistryDirEnv, (dir_ / "registry").c_str(), 1);
    platform::SetLogSink(
        [this](int level, std::string_view text) { log_.emplace_back(level, std::string(text)); });
  }
  void TearDown() override {
    // The sink is cleared first so nothing logs into log_ once the fixture is gone.
    platform::SetLogSink({});
    platform::OverrideProgramFile("");
    unsetenv(platform::kRegistryDirEnv);
    std::filesystem::remove_all(dir_);
  }

  std::string Prog(const std::string& name) const { return (dir_ / "prog" / name).string(); }
  void PutFile(const std::string& name, const std::string& text) const {
    std::ofstream(Prog(name), std::ios::binary) << text;
  }
  // A missing file gives an empty string, since nothing can be read from a stream that failed to
  // open.
  std::string GetFile(const std::string& name) const {
    std::ifstream in(Prog(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path dir_;
  std::vector<std::pair<int, std::string>> log_;
};
