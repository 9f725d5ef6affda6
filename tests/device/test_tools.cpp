/*
 * Tests the device helpers and the platform calls beneath them. These cover switch lookup in a
 * parameter list, the list of local network addresses, mains and battery status read from a folder
 * of power-supply entries, starting a program from a split command line, error texts, and the
 * device's name and program folder. The power tests build a fake supply tree in a per-process temp
 * folder. The start tests let the child write to a file and read that file back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "device/tools.h"
#include "platform/netaddr.h"
#include "platform/power.h"
#include "platform/spawn.h"
#include "platform/sysinfo.h"

namespace fs = std::filesystem;

namespace {

fs::path TempDir(const char* name) {
  // The process id keeps concurrent runs apart, and removing first leaves an empty folder even
  // after a crashed run.
  auto dir = fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The first line a started child writes to PATH; waits for it with a generous
// bound that only guards against hanging.
std::string OutputOf(const fs::path& path) {
  std::string text;
  // 1000 polls of 10 ms give about 10 s; a child that never writes makes this return an empty
  // string after the full wait.
  for (int i = 0; i < 1000 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(path);
    std::getline(in, text);
  }
  return text;
}

TEST(FindSwitch, MatchesNameWithPrefixAndValue) {
  const std::vector<std::string> params = {
      "/opt/vorlick/vorlick", "restarted", "/CONFIG", "-config:1", "configure", "Config=2", "-x"};
  // first is the index the search starts at and expected is the index found, or -1. The cases show
  // that case and a leading / or - are ignored, that the name ends at : or =, that a longer word
  // such as configure is a different switch, and that a start past the end finds nothing.
  struct Case {
    const char* name;
    int first;
    int expected;
  } cases[] = {
      {"config", 1, 2},  // "/CONFIG"
      {"config", 3, 3},  // "-config:1"
      {"config", 4, 5},  // "configure" is another switch; "Config=2" is this one
      {"config", 6, -1},   {"configure", 0, 4}, {"x", 0, 6},
      {"restarted", 0, 1}, {"vorlick", 0, -1},  {"config", 7, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device::FindSwitch(c.name, c.first, params), c.expected)
        << c.name << " from " << c.first;
  }
  // ":" cuts before "=": "a=b:c" names the switch "a=b".
  EXPECT_EQ(device::FindSwitch("a=b", 0, {"p", "a=b:c"}), 1);
  EXPECT_EQ(device::FindSwitch("a", 0, {"p", "a=b:c"}), -1);
}

TEST(FindSwitch, ReadsTheOwnCommandLine) {
  // The parameters as the program was started, the same that main() saw.
  EXPECT_EQ(platform::CommandLineParameters(), ::testing::internal::GetArgvs());
  // Without a list, the search runs over the program's own parameters, and the test runner passes
  // no such switch.
  EXPECT_EQ(device::FindSwitch("no-such-switch", 0), -1);
}

TEST(LocalAddresses, OnlyAddressesThatReachTheNetwork) {
  using platform::InterfaceAddress;
  // The cases show each entry as a name, an address, an up flag and a loopback flag. Down or
  // loopback entries are dropped, any address starting 127. is dropped too, and the rest are
  // joined by single blanks in list order.
  struct Case {
    const char* what;
    std::vector<InterfaceAddress> list;
    const char* expected;
  } cases[] = {
      {"none", {}, ""},
      {"loopback only", {{"lo", "127.0.0.1", true, true}}, ""},
      {"two adapters in interface order",
       {{"lo", "127.0.0.1", true, true},
        {"wlan0", "192.168.1.7", true, false},
        {"eth0", "10.0.0.5", true, false}},
       "192.168.1.7 10.0.0.5"},
      {"adapter down",
       {{"eth0", "10.0.0.5", false, false}, {"eth1", "10.1.0.5", true, false}},
       "10.1.0.5"},
      {"127.0.1.1 on a non-loopback interface",
       {{"dummy0", "127.0.1.1", true, false}, {"eth0", "172.16.0.9", true, false}},
       "172.16.0.9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::JoinNetworkAddresses(c.list), c.expected) << c.what;
  }

  // This machine: what getifaddrs reports, never the resolver's 127.0.1.1.
  const std::string own = device::LocalAddresses();
  EXPECT_EQ(own.find("127."), std::string::npos) << own;
  EXPECT_EQ(own, platform::JoinNetworkAddresses(platform::ListInterfaceAddresses()));
}

// Each test gets an empty folder standing for the power-supply class. Supply makes one subfolder
// per supply and writes one file per attribute, each value ending in a newline.
class PowerTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = TempDir("vorlick-power"); }
  void TearDown() override { fs::remove_all(dir_); }

  void Supply(const std::string& name, std::map<std::string, std::string> files) {
    fs::create_directories(dir_ / name);
    for (const auto& [file, value] : files) std::ofstream(dir_ / name / file) << value << "\n";
  }

  fs::path dir_;
};

TEST_F(PowerTest, UnknownWithoutSupplies) {
  // 255 in every byte field and all ones in the lifetime come back both for a missing folder and
  // for an empty one.
  const auto none = platform::ReadPowerStatus((dir_ / "missing").string());
  EXPECT_EQ(none.ACLineStatus, 255);
  EXPECT_EQ(none.BatteryFlag, 255);
  EXPECT_EQ(none.BatteryLifePercent, 255);
  EXPECT_EQ(none.BatteryLifeTime, 0xFFFFFFFFu);
  EXPECT_EQ(platform::ReadPowerStatus(dir_.string()).BatteryLifePercent, 255);  // empty folder
}

TEST_F(PowerTest, MainsAndBattery) {
  Supply("AC", {{"type", "Mains"}, {"online", "1"}});
  Supply("BAT0", {{"type", "Battery"}, {"capacity", "57"}, {"status", "Charging"}});
  auto s = platform::ReadPowerStatus(dir_.string());
  EXPECT_EQ(s.ACLineStatus, 1);
  EXPECT_EQ(s.BatteryLifePercent, 57);
  EXPECT_EQ(s.BatteryFlag, platform::kBatteryCharging);
  EXPECT_EQ(s.BatteryLifeTime, 0xFFFFFFFFu);  // not discharging

  // Supply rewrites only the files it is given, so AC keeps its type Mains and BAT0 stays a
  // battery with the new values.
  Supply("AC", {{"online", "0"}});
  Supply("BAT0", {{"capacity", "3"}, {"status", "Discharging"}, {"time_to_empty_now", "600"}});
  s = platform::ReadPowerStatus(dir_.string());
  EXPECT_EQ(s.ACLineStatus, 0);
  EXPECT_EQ(s.BatteryLifePercent, 3);
  // At 3 % both the low and the critical flags are set. The 600 lifetime is reported only while
  // the status is Discharging.
  EXPECT_EQ(s.BatteryFlag, platform::kBatteryLow | platform::kBatteryCritical);
  EXPECT_EQ(s.BatteryLifeTime, 600u);
}

// The cases show that a supply with scope Device is ignored, that a battery with present 0 is
// skipped, and that BAT0 is taken over BAT1. At 50 % no flag is set, at 90 % the high flag is set,
// and a capacity that is not a number or lies above 100 leaves both fields at 255.
TEST_F(PowerTest, BatteryChoiceAndBadValues) {
  struct Case {
    const char* what;
    std::map<std::string, std::map<std::string, std::string>> supplies;
    uint8_t percent;
    uint8_t flag;
  } cases[] = {
      {"mains only", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, 255, platform::kNoBattery},
      {"a mouse's battery is not the device's",
       {{"hid-mouse", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "20"}}}},
       255,
       platform::kNoBattery},
      {"absent battery skipped",
       {{"BAT0", {{"type", "Battery"}, {"present", "0"}, {"capacity", "0"}}},
        {"BAT1", {{"type", "Battery"}, {"present", "1"}, {"capacity", "90"}}}},
       90,
       platform::kBatteryHigh},
      {"first battery counts",
       {{"BAT1", {{"type", "Battery"}, {"capacity", "10"}}},
        {"BAT0", {{"type", "Battery"}, {"capacity", "50"}}}},
       50,
       0},
      {"capacity no number", {{"BAT0", {{"type", "Battery"}, {"capacity", "abc"}}}}, 255, 255},
      {"capacity out of range", {{"BAT0", {{"type", "Battery"}, {"capacity", "140"}}}}, 255, 255},
      {"empty charge",
       {{"BAT0", {{"type", "Battery"}, {"capacity", "0"}}}},
       0,
       platform::kBatteryLow | platform::kBatteryCritical},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder so supplies from the previous case cannot leak in.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, files] : c.supplies) Supply(name, files);
    const auto s = platform::ReadPowerStatus(dir_.string());
    EXPECT_EQ(s.BatteryLifePercent, c.percent);
    EXPECT_EQ(s.BatteryFlag, c.flag);
  }
}

TEST(StartProgram, StartsWithoutAShellAndReportsFailures) {
  const auto dir = TempDir("vorlick-spawn");
  const auto out = dir / "out";
  device::TProcessInformation info;
  // Seeded with text so the check below shows that success clears it.
  std::string error = "stale";
  // Quotes group one argument; a ";" or "$" is no shell syntax here.
  const int rc = device::StartProgram(
      "/bin/sh", "-c \"printf '%s|' \\\"$0\\\" \\\"$1\\\" > " + out.string() + "\" a;b \"c d\"",
      info, error);
  ASSERT_EQ(rc, 0) << error;
  EXPECT_EQ(error, "");
  EXPECT_GT(info.ProcessId, 0);
  // sh gets a;b as $0 and c d as $1: the semicolon stays inside an argument, the quoted pair stays
  // one argument, and printf ends each with |.
  EXPECT_EQ(OutputOf(out), "a;b|c d|");

  // The command line is cut to 200 characters.
  const auto cut = dir / "cut";
  const std::string head = "-c \"printf %s \\\"$0\\\" > " + cut.string() + "\" ";
  ASSERT_EQ(device::StartProgram("/bin/sh", head + std::string(300, 'x'), info, error), 0);
  // The cut applies to the whole argument string, so only 200 minus the head's length of the 300
  // x's survive; a 60-character head, for example, would leave 140.
  EXPECT_EQ(OutputOf(cut), std::string(200 - head.size(), 'x'));

  info = {};
  // A failure returns the errno value and puts its text in error: ENOENT for a missing file,
  // EACCES for a folder given as the program.
  EXPECT_EQ(device::StartProgram((dir / "missing").string(), "", info, error), ENOENT);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_EQ(device::StartProgram(dir.string(), "x", info, error), EACCES);
  EXPECT_EQ(error, "Permission denied");
  fs::remove_all(dir);
}

// Splitting is on blanks and tabs. Double quotes group text and join onto neighbouring text, an
// empty pair gives an empty argument, backslash-quote gives a literal quote, and shell characters
// stay literal.
TEST(StartProgram, CommandLineIsSplitLikeTheDevice) {
  struct Case {
    const char* line;
    std::vector<std::string> args;
  } cases[] = {
      {"", {}},
      {"restarted", {"restarted"}},
      {"  a   b\tc ", {"a", "b", "c"}},
      {"\"two words\" x", {"two words", "x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"say \\\"hi\\\"", {"say", "\"hi\""}},
      {"$HOME `id` ;|&", {"$HOME", "`id`", ";|&"}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << c.line;
}

TEST(SysErrorText, KnownAndUnknownCodes) {
  EXPECT_EQ(device::SysErrorText(ENOENT), "No such file or directory");
  // Zero is a known code; codes outside the table, negative ones included, get the fixed prefix
  // followed by the number.
  EXPECT_EQ(device::SysErrorText(0), "Success");
  EXPECT_EQ(device::SysErrorText(99999), "Unknown error code: 99999");
  EXPECT_EQ(device::SysErrorText(-5), "Unknown error code: -5");
}

TEST(DeviceIdentity, NameAndFolder) {
  // The kernel's host name, read here by another way than the program's.
  std::string host;
  std::getline(std::ifstream("/proc/sys/kernel/hostname"), host);
  // An empty kernel host name makes the expected device name fall back to GUEST; the program
  // folder ends in a slash.
  EXPECT_EQ(device::DeviceName(), host.empty() ? "GUEST" : host);
  EXPECT_EQ(device::ProgramDir(), fs::canonical("/proc/self/exe").parent_path().string() + "/");
}

}  // namespace
