/*
 * Tests Registry, which keeps keys and typed values in one ini file per root. The file lives in
 * the folder named by kRegistryDirEnv, or under XDG_CONFIG_HOME or HOME, with a fixed system
 * folder for LocalMachine. Each fixture test points that variable at a fresh folder. The tests
 * cover creating keys only on request, paths and names matched without regard to case, value
 * kinds, exact round trips of awkward texts, and CloseKey merging with what others wrote
 * meanwhile. They also cover two processes writing at once, hand-edited entries, refused names and
 * where the files live.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace fs = std::filesystem;
using platform::Registry;
using platform::RegKind;
using platform::RegRoot;

namespace {

// The key path uses backslash separators. Case and surrounding separators do not matter when it is
// matched, as the KeyExists check shows.
constexpr const char* kKey = "Software\\Kestro\\Vorlick";

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("registry-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Overwriting the variable redirects every Registry in this process, and in forked children,
    // to the test folder.
    setenv(platform::kRegistryDirEnv, dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv(platform::kRegistryDirEnv);
    fs::remove_all(dir_);
  }
  std::string FileText() const {
    std::ifstream in(dir_ / "hkcu.ini", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(RegistryTest, OpeningCreatesTheKeyOnlyWhenAllowed) {
  Registry reg;
  // Without the create flag, a missing key fails and no store file is written.
  EXPECT_FALSE(reg.OpenKey(kKey, false));
  EXPECT_FALSE(fs::exists(dir_ / "hkcu.ini"));
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  EXPECT_TRUE(reg.ValueNames().empty());
  EXPECT_TRUE(reg.CloseKey());
  EXPECT_TRUE(reg.KeyExists("\\software\\KESTRO\\vorlick\\"));
  // LocalMachine has its own store, so the same path does not exist there.
  EXPECT_FALSE(Registry(RegRoot::LocalMachine).KeyExists(kKey));
  EXPECT_TRUE(reg.OpenKey(kKey, false));
}

TEST_F(RegistryTest, ValuesKeepTheirKind) {
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    EXPECT_TRUE(reg.WriteString("Text", "4180"));
    EXPECT_TRUE(reg.WriteInteger("Number", -7));
    EXPECT_TRUE(reg.WriteBool("Flag", true));
    EXPECT_TRUE(reg.WriteString("Number", "replaced by text"));
    // Writing a name again replaces both its value and its kind, so the last write leaves Number
    // an Integer.
    EXPECT_TRUE(reg.WriteInteger("Number", 42));
    ASSERT_TRUE(reg.CloseKey());
  }
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  EXPECT_EQ(reg.GetDataType("TEXT"), RegKind::String);
  EXPECT_EQ(reg.GetDataType("number"), RegKind::Integer);
  EXPECT_EQ(reg.GetDataType("missing"), RegKind::None);
  EXPECT_EQ(reg.ReadString("Text"), "4180");
  EXPECT_EQ(reg.ReadInteger("Text"), 0);  // a text is no number, however it looks
  EXPECT_FALSE(reg.ReadBool("Text"));
  EXPECT_EQ(reg.ReadInteger("Number"), 42);
  // An integer reads as empty text, because reads never convert between kinds.
  EXPECT_EQ(reg.ReadString("Number"), "");
  EXPECT_TRUE(reg.ReadBool("Flag"));
  // Names keep the order and spelling of their first write; rewriting Number did not move it.
  EXPECT_EQ(reg.ValueNames(), (std::vector<std::string>{"Text", "Number", "Flag"}));
  EXPECT_TRUE(reg.DeleteValue("flag"));
  EXPECT_FALSE(reg.ValueExists("Flag"));
}

TEST_F(RegistryTest, TextsSurviveTheFileExactly) {
  // These texts would be altered by a naive ini line: empty, backslashes, a line break, spaces at
  // either end, an escape-like sequence, ini syntax characters, a byte above 0x7F, and a NUL kept
  // by the explicit length 8.
  const std::string texts[] = {
      "",         "C:\\dir\\x",  "two\r\nlines",  "trailing  ",
      " leading", "\\x41 stays", "caf\xe9 =;#[]", std::string("nul\0byte", 8)};
  {
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, true));
    for (size_t i = 0; i < std::size(texts); ++i)
      reg.WriteString("v" + std::to_string(i), texts[i]);
  }
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  for (size_t i = 0; i < std::size(texts); ++i) {
    EXPECT_EQ(reg.ReadString("v" + std::to_string(i)), texts[i]) << i;
  }
}

TEST_F(RegistryTest, ClosingMergesWithWhatOthersWroteMeanwhile) {
  Registry a, b;
  // Both a and b hold the key open with their own view. b's CloseKey must merge a's value, which
  // was stored in between, instead of writing back its older view.
  ASSERT_TRUE(a.OpenKey(kKey, true));
  ASSERT_TRUE(b.OpenKey(kKey, true));
  a.WriteInteger("FromA", 1);
  b.WriteInteger("FromB", 2);
  ASSERT_TRUE(a.CloseKey());
  ASSERT_TRUE(b.CloseKey());
  ASSERT_TRUE(a.OpenKey(kKey, false));
  EXPECT_EQ(a.ReadInteger("FromA"), 1);
  EXPECT_EQ(a.ReadInteger("FromB"), 2);
  // No temporary file is left; the lock file stays beside the store.
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(dir_)) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  // Only the temporary file is gone; the lock file remains.
  EXPECT_EQ(files, (std::vector<std::string>{"hkcu.ini", "hkcu.ini.lock"}));
}

// Two programs storing settings at the same moment, each value on its own
// (as the terminal and vorlickctl do): neither loses a write.
TEST_F(RegistryTest, TwoProgramsWritingAtOnceLoseNothing) {
  // Each child opens, writes one value and closes 200 times, so the two processes interleave many
  // read-merge-write cycles on the same file.
  constexpr int kValues = 200;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t children[2];
  for (int p = 0; p < 2; ++p) {
    children[p] = fork();
    ASSERT_GE(children[p], 0);
    if (children[p] == 0) {
      char c;
      // Both children block on the pipe until the parent writes two bytes, one for each child, so
      // they start together.
      if (read(go[0], &c, 1) != 1) _exit(1);  // both start together
      const std::string key = p == 0 ? "Software\\A" : "Software\\B";
      for (int i = 0; i < kValues; ++i) {
        Registry r;
        if (!r.OpenKey(key, true)) _exit(2);
        r.WriteInteger("V" + std::to_string(i), i + 1);
        if (!r.CloseKey()) _exit(3);
      }
      _exit(0);
    }
  }
  ASSERT_EQ(write(go[1], "xx", 2), 2);
  for (pid_t c : children) {
    int status = 0;
    ASSERT_EQ(waitpid(c, &status, 0), c);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  close(go[0]);
  close(go[1]);
  int lost = 0;
  for (const char* key : {"Software\\A", "Software\\B"}) {
    Registry r;
    ASSERT_TRUE(r.OpenKey(key, false)) << key;
    // A value that is missing or wrong adds 1 to lost.
    for (int i = 0; i < kValues; ++i) lost += r.ReadInteger("V" + std::to_string(i)) != i + 1;
  }
  EXPECT_EQ(lost, 0);
}

TEST_F(RegistryTest, HandEditedValuesOfNoKnownKindReadAsAbsent) {
  // A non-digit after "dword:", a value with no kind prefix, and a dword beyond 32 bits all read
  // as kind None with empty results. A "sz:" value is text, found here by a lower-case name.
  std::ofstream(dir_ / "hkcu.ini") << "[Software\\Kestro\\Vorlick]\nA=dword:12x\nB=4180\n"
                                      "C=dword:99999999999\nD=sz:ok\n";
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, false));
  for (const char* name : {"A", "B", "C"}) {
    EXPECT_EQ(reg.GetDataType(name), RegKind::None) << name;
    EXPECT_EQ(reg.ReadInteger(name), 0) << name;
    EXPECT_EQ(reg.ReadString(name), "") << name;
  }
  EXPECT_EQ(reg.ReadString("d"), "ok");
}

TEST_F(RegistryTest, RefusesBadNamesAndReportsAStoreThatCannotBeWritten) {
  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kKey, true));
  // Each of these names is refused: empty, containing '=' or a line break, or starting with '[', a
  // space or ';'.
  for (const char* bad : {"", "a=b", "[x]", " lead", "two\nlines", ";comment"}) {
    EXPECT_FALSE(reg.WriteString(bad, "v")) << bad;
  }
  // A '[' in a key path is refused too. The failed open leaves no key open, even though one was
  // open before, so the next write fails.
  EXPECT_FALSE(reg.OpenKey("Soft[ware", true));
  EXPECT_FALSE(reg.WriteString("Name", "v"));  // no key open

  // A plain file where the store folder should be makes OpenKey with create fail and fills
  // LastError.
  std::ofstream(dir_ / "not-a-folder") << "x";
  setenv(platform::kRegistryDirEnv, (dir_ / "not-a-folder").c_str(), 1);
  EXPECT_FALSE(reg.OpenKey(kKey, true));
  EXPECT_FALSE(reg.LastError().empty());
}

// Sets variables for one test and gives back what was there before.
class ScopedEnvironment {
 public:
  // For each name, the constructor records whether it was set and its value. The destructor
  // restores the set ones and unsets the ones that were absent.
  explicit ScopedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value != nullptr, value != nullptr ? value : ""});
    }
  }
  ~ScopedEnvironment() {
    for (const auto& s : saved_) {
      if (s.set) {
        setenv(s.name, s.value.c_str(), 1);
      } else {
        unsetenv(s.name);
      }
    }
  }

 private:
  struct Saved {
    const char* name;
    bool set;
    std::string value;
  };
  std::vector<Saved> saved_;
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // "(unset)" marks absence, so an unset variable and an empty one compare as different.
  return value != nullptr ? value : "(unset)";
}

void ExpectLocationsFollowTheEnvironment() {
  // The order of these checks matters. kRegistryDirEnv overrides both roots. Without it,
  // CurrentUser uses XDG_CONFIG_HOME, falling back to HOME/.config, while LocalMachine uses a
  // fixed system folder.
  unsetenv(platform::kRegistryDirEnv);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(platform::RegistryFilePath(RegRoot::CurrentUser), "/cfg/vorlick/hkcu.ini");
  EXPECT_EQ(platform::RegistryFilePath(RegRoot::LocalMachine), "/var/lib/vorlick/hklm.ini");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/op", 1);
  EXPECT_EQ(platform::RegistryFilePath(RegRoot::CurrentUser), "/home/op/.config/vorlick/hkcu.ini");
  setenv(platform::kRegistryDirEnv, "/reg", 1);
  EXPECT_EQ(platform::RegistryFilePath(RegRoot::LocalMachine), "/reg/hklm.ini");
  unsetenv(platform::kRegistryDirEnv);
}

TEST(RegistryLocation, FollowsTheEnvironment) {
  const char* names[] = {"HOME", "XDG_CONFIG_HOME", platform::kRegistryDirEnv};
  std::vector<std::string> before;
  // This snapshot is taken independently of ScopedEnvironment, so the check afterwards can tell
  // whether that class restored everything.
  for (const char* n : names) before.push_back(Env(n));
  {
    ScopedEnvironment env({"HOME", "XDG_CONFIG_HOME", platform::kRegistryDirEnv});
    ExpectLocationsFollowTheEnvironment();
  }
  // Later tests find the environment they started with.
  for (size_t i = 0; i < std::size(names); ++i) EXPECT_EQ(Env(names[i]), before[i]) << names[i];
}

}  // namespace
