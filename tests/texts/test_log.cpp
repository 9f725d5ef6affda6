#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/loghook.h"
#include "platform/progfile.h"
#include "texts/log.h"

namespace fs = std::filesystem;

namespace {

const std::regex kLine(R"(\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3}:(.*))");

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vorlick-log-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::OverrideProgramFile((dir_ / "vorlick").string());
    texts::ForgetVerboseSwitch();
  }
  void TearDown() override {
    platform::OverrideProgramFile("");
    texts::ForgetVerboseSwitch();
    fs::remove_all(dir_);
  }

  void WriteIni(const std::string& text) { std::ofstream(dir_ / "vorlick.ini") << text; }

  std::string LogText() const {
    std::ifstream in(dir_ / "vorlick.err.txt", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The texts of the log's lines, each checked for the time stamp layout.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    std::istringstream in(LogText());
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
      texts.push_back(m.size() > 1 ? m[1].str() : line);
    }
    return texts;
  }

  fs::path dir_;
};

TEST_F(LogTest, LevelsFollowTheVerboseSwitch) {
  struct Case {
    const char* ini;  // nullptr: no ini file
    std::vector<std::string> expected;
  } cases[] = {
      {nullptr, {"zero"}},
      {"[DEBUG]\nLOGVERBOSE=1\n", {"zero", "one"}},
      {"[debug]\nLogVerbose=1 yes\n", {"zero", "one"}},
      {"[DEBUG]\nLOGVERBOSE=0\n", {"zero"}},
      {"[DEBUG]\nLOGVERBOSE=true\n", {"zero"}},  // only a leading "1" is true
      {"[OTHER]\nLOGVERBOSE=1\n", {"zero"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "(no ini)");
    fs::remove(dir_ / "vorlick.err.txt");
    fs::remove(dir_ / "vorlick.ini");
    if (c.ini) WriteIni(c.ini);
    texts::ForgetVerboseSwitch();
    texts::Log("zero", 0);
    texts::Log("one", 1);
    texts::Log("two", 2);
    texts::Log("minus", -1);
    EXPECT_EQ(Texts(), c.expected);
    EXPECT_FALSE(texts::LogEnabled(2));
  }
}

TEST_F(LogTest, SwitchIsReadOnceAtTheFirstVerboseLine) {
  // Level 0 lines do not read the switch: it is read at the first level 1 line.
  texts::Log("start", 0);
  WriteIni("[DEBUG]\nLOGVERBOSE=1\n");
  texts::Log("first", 1);
  // Changing the file during the run has no effect.
  WriteIni("[DEBUG]\nLOGVERBOSE=0\n");
  texts::Log("second", 1);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"start", "first", "second"}));

  // And the other way round: off stays off.
  texts::ForgetVerboseSwitch();
  fs::remove(dir_ / "vorlick.ini");
  fs::remove(dir_ / "vorlick.err.txt");
  texts::Log("dropped", 1);
  WriteIni("[DEBUG]\nLOGVERBOSE=1\n");
  texts::Log("dropped too", 1);
  texts::Log("kept", 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"kept"}));
}

TEST_F(LogTest, LineLayoutAndFileLifecycle) {
  texts::Log("a\r\nb", 0);
  std::string text = LogText();
  ASSERT_FALSE(text.empty());
  // One time stamp, the text as given, one LF added.
  EXPECT_TRUE(std::regex_match(
      text, std::regex(R"(\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3}:a\r\nb\n)")))
      << text;

  // A deleted log comes back holding only the next line.
  fs::remove(dir_ / "vorlick.err.txt");
  platform::LogLine(0, "through the platform hook");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"through the platform hook"}));
}

TEST_F(LogTest, UnwritableLogLosesTheLineSilently) {
  fs::create_directory(dir_ / "vorlick.err.txt");  // a folder where the file should be
  EXPECT_NO_THROW(texts::Log("lost", 0));
  platform::OverrideProgramFile((dir_ / "missing" / "vorlick").string());
  EXPECT_NO_THROW(texts::Log("lost", 0));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(LogTest, FilesBesideTheProgram) {
  struct Case {
    const char* program;
    const char* log;
    const char* ini;
  } cases[] = {
      {"/opt/vorlick/vorlick", "/opt/vorlick/vorlick.err.txt", "/opt/vorlick/vorlick.ini"},
      {"/opt/vorlick/vorlick.exe", "/opt/vorlick/vorlick.err.txt", "/opt/vorlick/vorlick.ini"},
      {"/opt/v1.2/vorlick", "/opt/v1.2/vorlick.err.txt", "/opt/v1.2/vorlick.ini"},
      {"/opt/.vorlick", "/opt/.vorlick.err.txt", "/opt/.vorlick.ini"},
  };
  for (const auto& c : cases) {
    platform::OverrideProgramFile(c.program);
    EXPECT_EQ(texts::LogFilePath(), c.log);
    EXPECT_EQ(texts::ProgramIniPath(), c.ini);
  }
}

TEST_F(LogTest, LinesOfTwoThreadsNeverMix) {
  WriteIni("[DEBUG]\nLOGVERBOSE=1\n");
  constexpr int kLines = 2000;
  // Long lines make a split write likely if lines were written in pieces.
  const std::string a(700, 'a');
  const std::string b(900, 'b');
  std::thread ta([&] {
    for (int i = 0; i < kLines; ++i) texts::Log(a, 1);
  });
  std::thread tb([&] {
    for (int i = 0; i < kLines; ++i) texts::Log(b, 0);
  });
  ta.join();
  tb.join();
  int as = 0;
  int bs = 0;
  for (const auto& t : Texts()) {
    if (t == a) {
      ++as;
    } else if (t == b) {
      ++bs;
    } else {
      ADD_FAILURE() << "mixed line of " << t.size() << " characters";
    }
  }
  EXPECT_EQ(as, kLines);
  EXPECT_EQ(bs, kLines);
}

}  // namespace
