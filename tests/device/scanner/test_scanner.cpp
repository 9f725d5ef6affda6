#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "device/scanner/barcodereader.h"
#include "device/scanner/beeps.h"
#include "platform/dynlib.h"
#include "platform/protectedconfig.h"
#include "platform/qt/systemsound.h"
#include "program_folder.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

TEST(DynLib, LibraryFileNameTurnsDllIntoSo) {
  const std::pair<const char*, const char*> cases[] = {
      {"readersymbol.dll", "readersymbol.so"},
      {"BHTLib.DLL", "BHTLib.so"},
      {"BHTLib", "BHTLib.so"},
      {"libx.so", "libx.so"},
      {"dir.d/name", "dir.d/name.so"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(platform::LibraryFileName(name), file) << name;
}

TEST(DynLib, OpensOnlyFullPathsAndNamesWhatFailed) {
  platform::DynLib lib;
  EXPECT_FALSE(lib.Open("BHTLib.so"));  // would search the loader's path
  EXPECT_THAT(lib.ErrorText(), ::testing::HasSubstr("not a full path"));

  EXPECT_FALSE(lib.Open("/nonexistent/readersymbol.so"));
  EXPECT_THAT(lib.ErrorText(), ::testing::HasSubstr("/nonexistent/readersymbol.so"));

  ASSERT_TRUE(lib.Open(LIB_BHTLIB)) << lib.ErrorText();
  EXPECT_NE(lib.Symbol("BHT_StartBeep"), nullptr);
  EXPECT_EQ(lib.Symbol("InitScanner"), nullptr);
  EXPECT_THAT(lib.ErrorText(), ::testing::HasSubstr("InitScanner"));
  lib.Close();
  EXPECT_FALSE(lib.IsOpen());
  EXPECT_EQ(lib.Symbol("BHT_StartBeep"), nullptr);
}

// Stands for a file in the adapter's place that is not a library at all.
constexpr const char* kNotALibrary = "(text file)";

// The adapter is chosen by the device library, loaded only with all three
// entries, started in the documented order, and every way of going on without
// a scanner leaves the line the administrator looks for.
struct AdapterCase {
  const char* name;
  std::map<std::string, std::string> files;  // name in the program folder -> built library
  bool loaded;
  std::vector<std::string> calls;  // recorded by the adapter, StopScanner included
  std::vector<std::string> lines;  // "Reader dll not loaded" / "OpenScanner Failed"
};

TEST(BarcodeReader, ChoosesLoadsAndStartsTheAdapter) {
  const std::vector<std::string> started = {"InitScanner", "RegisterCallBack", "FinishScanner"};
  const std::vector<std::string> not_loaded = {"Reader dll not loaded"};
  const AdapterCase cases[] = {
      {"no adapter", {}, false, {}, not_loaded},
      {"symbol adapter", {{"readersymbol.so", LIB_FAKE_ADAPTER}}, true, started, {}},
      {"missing export", {{"readersymbol.so", LIB_FAKE_ADAPTER_NOEXPORT}}, false, {}, not_loaded},
      {"init fails",
       {{"readersymbol.so", LIB_FAKE_ADAPTER_INITFAILS}},
       true,
       {"InitScanner", "FinishScanner"},
       {"OpenScanner Failed"}},
      {"not a library", {{"readersymbol.so", kNotALibrary}}, false, {}, not_loaded},
      {"line adapter without its configuration",
       {{"readersymbol.so", LIB_READERSYMBOL}},
       true,
       {},
       {"OpenScanner Failed"}},
      {"denso adapter on another device",
       {{"readerdenso.so", LIB_FAKE_ADAPTER}},
       false,
       {},
       not_loaded},
      {"denso device",
       {{"BHTLib.so", LIB_BHTLIB},
        {"readerdenso.so", LIB_FAKE_ADAPTER},
        {"readersymbol.so", LIB_FAKE_ADAPTER_NOEXPORT}},
       true,
       started,
       {}},
      {"denso device without its adapter",
       {{"BHTLib.so", LIB_BHTLIB}, {"readersymbol.so", LIB_FAKE_ADAPTER}},
       false,
       {},
       not_loaded},
  };
  for (const AdapterCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempProgramFolder folder;
    for (const auto& [name, source] : c.files) {
      if (source == kNotALibrary) {
        std::ofstream(folder.Path(name)) << "not a shared object\n";
      } else {
        folder.AddLibrary(source, name);
      }
    }
    const std::string trace = folder.Path("adapter.trace").string();
    ::setenv("VORLICK_ADAPTER_TRACE", trace.c_str(), 1);

    device::LoadDeviceLibrary();
    device::StartScanner();
    EXPECT_EQ(device::ReaderLoaded(), c.loaded);
    device::StopScanner();
    device::FinalizeReader();
    EXPECT_FALSE(device::ReaderLoaded());
    device::FreeDeviceLibrary();

    EXPECT_THAT(FileLines(trace), ElementsAreArray(c.calls));
    std::vector<std::string> lines;
    for (const std::string& text : folder.LogTexts()) {
      if (text == "Reader dll not loaded" || text == "OpenScanner Failed") lines.push_back(text);
    }
    EXPECT_THAT(lines, ElementsAreArray(c.lines));
    EXPECT_EQ(folder.LogTexts().back(), "finalization barcodereader");
  }
  ::unsetenv("VORLICK_ADAPTER_TRACE");
}

TEST(BarcodeReader, FinalizationFinishesAStartedAdapter) {
  TempProgramFolder folder;
  folder.AddLibrary(LIB_FAKE_ADAPTER, "readersymbol.so");
  const std::string trace = folder.Path("adapter.trace").string();
  ::setenv("VORLICK_ADAPTER_TRACE", trace.c_str(), 1);
  device::StartScanner();
  device::FinalizeReader();  // the form never stopped it
  device::FinalizeReader();  // runs once
  ::unsetenv("VORLICK_ADAPTER_TRACE");
  EXPECT_THAT(FileLines(trace), ElementsAre("InitScanner", "RegisterCallBack", "FinishScanner"));
  const auto log = folder.LogTexts();
  EXPECT_EQ(std::count(log.begin(), log.end(), "finalization barcodereader"), 1);
}

// What a scan leaves in the log, with and without verbose logging. (The typed
// characters are covered with a window in test_scanner_fifo.)
TEST(BarcodeReader, ScanCallbackLogs) {
  const std::string long_code(60, '7');
  const std::string long_kind(30, 'k');
  const std::string long_error(60, 'e');
  const std::string password = platform::Protected().AdminPasswordOrDefault();
  struct Case {
    bool verbose;
    const char* code;
    const char* kind;
    const char* error;
    std::vector<std::string> lines;
  } cases[] = {
      {true, "4711", "EAN8", "", {"CallBack Barcode, ReadCode:4711, Kind:EAN8, ErrMsg:"}},
      {true,
       "",
       "",
       "no decode",
       {"CallBack Barcode, ReadCode:, Kind:, ErrMsg:no decode", "Barcodereader error:no decode"}},
      {false, "4711", "", "jam", {"Barcodereader error:jam"}},
      {false, "4711", "", "", {}},
      {true, nullptr, nullptr, nullptr, {"CallBack Barcode, ReadCode:, Kind:, ErrMsg:"}},
      // Secrets are recognised first and logged as their kind only.
      {true,
       password.c_str(),
       "LINE",
       "",
       {"CallBack Barcode, ReadCode:<administrator password>, Kind:LINE, ErrMsg:"}},
      {true,
       "%L%Iwms.example",
       "",
       "",
       {"CallBack Barcode, ReadCode:<configuration code>, Kind:, ErrMsg:"}},
      {true,
       long_code.c_str(),
       long_kind.c_str(),
       long_error.c_str(),
       {"CallBack Barcode, ReadCode:" + long_code.substr(0, 51) +
            ", Kind:" + long_kind.substr(0, 21) + ", ErrMsg:" + long_error.substr(0, 51),
        "Barcodereader error:" + long_error.substr(0, 51)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code != nullptr ? c.code : "(null)");
    TempProgramFolder folder(c.verbose);
    device::ScanCallback(c.code, c.kind, c.error);
    EXPECT_THAT(folder.LogTexts(), ElementsAreArray(c.lines));
  }
}

// Records the device library's calls and the system sounds of a pattern, in
// the order they happen, in one file.
class Beeps : public ::testing::Test {
 protected:
  void SetUp() override {
    trace_ = folder_.Path("bht.trace").string();
    ::setenv("VORLICK_BHT_TRACE", trace_.c_str(), 1);
    platform::SetSystemSoundPlayer([path = trace_](unsigned type) {
      std::ofstream(path, std::ios::app) << "MessageBeep " << type << '\n';
    });
  }
  void TearDown() override {
    device::FreeDeviceLibrary();
    platform::SetSystemSoundPlayer(nullptr);
    ::unsetenv("VORLICK_BHT_TRACE");
  }

  TempProgramFolder folder_;
  std::string trace_;
};

TEST_F(Beeps, PatternsPerModeAndLibrary) {
  const std::vector<std::string> three_exclamations(3, "MessageBeep 48");
  struct Case {
    const char* library;  // built library put in as BHTLib.so, or none
    int mode;
    std::vector<std::string> calls;
  } cases[] = {
      {nullptr, 0, {"MessageBeep 48"}},
      {nullptr, 1, {"MessageBeep 32"}},
      {nullptr, 2, {"MessageBeep 16"}},
      {nullptr, 3, three_exclamations},
      {nullptr, -1, {}},
      {LIB_BHTLIB, 0, {"BHT_StartBeep 2 1 1 800"}},
      {LIB_BHTLIB, 1, {"BHT_StartBeep 2 1 1 1600", "MessageBeep 32"}},
      {LIB_BHTLIB, 2, {"BHT_StartBeep 1 1 1 3200"}},
      {LIB_BHTLIB, 3, {"BHT_StartVibrationOnly 2 1 1", "BHT_StartBeep 1 1 3 800"}},
      {LIB_BHTLIB, 4, {}},
      {LIB_BHTLIB, -1, {}},
      {LIB_BHT_BEEP_ONLY, 3, {"BHT_StartBeep 1 1 3 800"}},
      {LIB_BHT_VIBRATION_ONLY, 0, {"MessageBeep 48"}},
      {LIB_BHT_VIBRATION_ONLY, 3, three_exclamations},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.library != nullptr ? c.library : "no library") + ", mode " +
                 std::to_string(c.mode));
    std::filesystem::remove(folder_.Path("BHTLib.so"));
    if (c.library != nullptr) folder_.AddLibrary(c.library, "BHTLib.so");
    device::LoadDeviceLibrary();
    EXPECT_EQ(device::DeviceLibraryLoaded(), c.library != nullptr);
    std::filesystem::remove(trace_);

    device::PlayBeep(c.mode);
    device::WaitForBeeps();
    EXPECT_THAT(FileLines(trace_), ElementsAreArray(c.calls));
  }
}

TEST_F(Beeps, PatternsPlayInTurnAndReturnAtOnce) {
  device::LoadDeviceLibrary();  // none: the three-sound pattern with its pauses
  device::PlayBeep(3);
  // The caller (the main thread) never waits for the pauses: when PlayBeep
  // returns, the pattern is still playing.
  EXPECT_GT(device::BeepsRunning(), 0);
  EXPECT_LT(FileLines(trace_).size(), 3u);
  device::PlayBeep(3);
  device::WaitForBeeps();
  EXPECT_THAT(FileLines(trace_), ElementsAreArray(std::vector<std::string>(6, "MessageBeep 48")));
}

// Threads of this process.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(Beeps, AFloodOfPatternsUsesOneWorkerAndDropsWhatCannotWait) {
  device::LoadDeviceLibrary();  // none: the error pattern takes about a second
  const size_t before = ThreadCount();
  for (int i = 0; i < 2000; ++i) device::PlayBeep(3);
  EXPECT_LE(ThreadCount(), before + 1);
  EXPECT_LE(device::BeepsRunning(), static_cast<int>(1 + device::kMaxWaitingBeeps));
  EXPECT_GE(device::BeepsRunning(), 1);
  // The end of the library drops what waits and cuts the playing pattern.
  device::FreeDeviceLibrary();
  EXPECT_EQ(device::BeepsRunning(), 0);
  EXPECT_LE(FileLines(trace_).size(), 3u);
  // The worker starts again for the next pattern.
  device::PlayBeep(0);
  device::WaitForBeeps();
  EXPECT_EQ(FileLines(trace_).back(), "MessageBeep 48");
}

// A clock whose time stands still: a pattern stays at its pause until the
// program's end cuts it, however slow the test thread is.
class StoppedClock : public device::BeepClock {
 public:
  std::chrono::steady_clock::time_point Now() override { return {}; }
  void Sleep(std::chrono::steady_clock::duration) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST_F(Beeps, NoPatternOutlivesTheDeviceLibrary) {
  folder_.AddLibrary(LIB_BHTLIB, "BHTLib.so");
  StoppedClock clock;
  device::SetBeepClock(&clock);
  device::LoadDeviceLibrary();
  device::PlayBeep(1);  // device beep, a pause, then a system sound
  device::PlayBeep(1);  // waits for the first
  for (int i = 0; i < 500 && FileLines(trace_).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  device::FreeDeviceLibrary();
  device::SetBeepClock(nullptr);
  EXPECT_EQ(device::BeepsRunning(), 0);
  EXPECT_FALSE(device::DeviceLibraryLoaded());
  // Whatever was cut short at its pause never comes later.
  const auto at_free = FileLines(trace_);
  device::PlayBeep(0);  // after the end of the library: the system sound again
  device::WaitForBeeps();
  auto after = FileLines(trace_);
  ASSERT_EQ(after.size(), at_free.size() + 1);
  EXPECT_EQ(after.back(), "MessageBeep 48");
  after.pop_back();
  EXPECT_EQ(after, at_free);
  // The waiting pattern was dropped: one device beep only.
  EXPECT_EQ(std::count(at_free.begin(), at_free.end(), "BHT_StartBeep 2 1 1 1600"), 1);
}

}  // namespace
