#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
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

  std::string LogText(const char* name = "vorlick.err.txt") const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // The texts of the log's lines, each checked for the time stamp layout;
  // with WITHOLDER those of the older file first.
  std::vector<std::string> Texts(bool withOlder = false) const {
    std::vector<std::string> texts;
    std::istringstream in((withOlder ? LogText("vorlick.err.txt.1") : std::string()) + LogText());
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

TEST_F(LogTest, UnwritableLogNeverFailsTheCaller) {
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
  constexpr int kLines = 600;  // both files together hold them all
  // Long lines make a split write likely if lines were written in pieces;
  // a number keeps each line apart from the one before.
  const std::string a(700, 'a');
  const std::string b(900, 'b');
  std::thread ta([&] {
    for (int i = 0; i < kLines; ++i) texts::Log(a + std::to_string(i), 1);
  });
  std::thread tb([&] {
    for (int i = 0; i < kLines; ++i) texts::Log(b + std::to_string(i), 0);
  });
  ta.join();
  tb.join();
  int as = 0;
  int bs = 0;
  for (const auto& t : Texts(true)) {
    const std::string digits = t.substr(t.find_first_of("0123456789") == std::string::npos
                                            ? t.size()
                                            : t.find_first_of("0123456789"));
    const std::string letters = t.substr(0, t.size() - digits.size());
    if (letters == a) {
      ++as;
    } else if (letters == b) {
      ++bs;
    } else {
      ADD_FAILURE() << "mixed line of " << t.size() << " characters";
    }
  }
  EXPECT_EQ(as, kLines);
  EXPECT_EQ(bs, kLines);
}

TEST_F(LogTest, FileIsCappedWithOneOlderGeneration) {
  const std::string filler(1000, 'x');
  // 2.5 MiB of distinct lines: the file is renamed twice.
  const int lines = 2600;
  for (int i = 0; i < lines; ++i) texts::Log(std::to_string(i) + filler, 0);
  const fs::path log = dir_ / "vorlick.err.txt";
  const fs::path older = dir_ / "vorlick.err.txt.1";
  ASSERT_TRUE(fs::exists(older));
  EXPECT_LE(fs::file_size(log), texts::kLogFileLimit);
  EXPECT_LE(fs::file_size(older), texts::kLogFileLimit);
  EXPECT_GT(fs::file_size(older), texts::kLogFileLimit - 2000);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
  // The newest lines are kept, in order, across both files.
  const auto texts = Texts(true);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), std::to_string(lines - 1) + filler);
  const int first = std::stoi(texts.front());
  EXPECT_GT(first, 0);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(texts[i], std::to_string(first + static_cast<int>(i)) + filler);
  }

  // One huge text is cut, so even it cannot take the file past the cap.
  texts::Log(std::string(5 << 20, 'y'), 0);
  EXPECT_LE(fs::file_size(log), texts::kLogFileLimit);
  const std::string text = LogText();
  const std::string end = std::string(100, 'y') + "... (" +
                          std::to_string((5 << 20) - texts::kMaxLogText) + " bytes cut)\n";
  ASSERT_GE(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

TEST_F(LogTest, ARepeatedLineIsWrittenOnceWithACount) {
  for (int i = 0; i < 10000; ++i) texts::Log("Update command received", 0);
  texts::Log("next", 0);
  texts::Log("next", 0);
  texts::FlushLog();
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "Update command received",
                         "(the line before came 9999 more times within a second)",
                         "next",
                         "(the line before came 1 more time within a second)",
                     }));
  // After the second the line is written again.
  fs::remove(dir_ / "vorlick.err.txt");
  texts::Log("again", 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  texts::Log("again", 0);
  EXPECT_EQ(Texts(), (std::vector<std::string>{"again", "again"}));
}

TEST_F(LogTest, OwnerOnlyFileAndStandardErrorWhenItCannotBeWritten) {
  texts::Log("private", 0);
  const auto perms = fs::status(dir_ / "vorlick.err.txt").permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

  // A program folder where nothing can be written (here: it is a file).
  std::ofstream(dir_ / "blocker") << "";
  platform::OverrideProgramFile((dir_ / "blocker" / "vorlick").string());
  testing::internal::CaptureStderr();
  texts::Log("Settings not stored: read-only", 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(std::regex_match(
      err, std::regex(
               R"(\d{4}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}\.\d{3}:Settings not stored: read-only\n)")))
      << err;
}

}  // namespace
