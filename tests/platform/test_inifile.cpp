/*
 * Exercises IniFile against real files in a temporary folder per test. Reading treats section and
 * key names without regard to case, and typed reads fall back to defaults. Edits keep the file's
 * layout, spelling, comments and line ends, and damaged input is read as far as possible. Saving
 * goes through a temporary file and must leave the old content, its permissions and no stray file
 * behind when it fails. Each test writes raw input with Put, opens IniFile on the path and
 * compares the saved bytes with Get.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/inifile.h"

namespace fs = std::filesystem;
using platform::IniFile;

namespace {

class IniFileTest : public testing::Test {
 protected:
  void SetUp() override {
    // The folder name joins the process id and the test name, so concurrent runs and different
    // tests never share files. Leftovers from an earlier run are removed first.
    dir_ = fs::path(testing::TempDir()) /
           ("inifile-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "test.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void Put(const std::string& data) { std::ofstream(path_, std::ios::binary) << data; }
  std::string Get() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  size_t FilesInDir() const {
    // A count of 1 after Save shows that no temporary or backup file was left beside the ini file.
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
  std::string path_;
};

TEST_F(IniFileTest, ReadsNamesWithoutRegardToCaseFromLfAndCrLfFiles) {
  // The same content is checked with both line ends. Put writes in binary mode, so "\r\n" reaches
  // the file unchanged.
  for (std::string eol : {"\n", "\r\n"}) {
    Put("[SCANNER]" + eol + "ID = AB12CD " + eol + "[tcpip]" + eol + "server=host.local" + eol +
        "PORT=0" + eol + "[Scanner]" + eol + "VirtKB=1" + eol);
    IniFile ini(path_);
    EXPECT_EQ(ini.ReadString("scanner", "id", "x"), "AB12CD") << "eol size " << eol.size();
    EXPECT_EQ(ini.ReadString("TCPIP", "Server", ""), "host.local");
    EXPECT_EQ(ini.ReadInteger("TcpIp", "Port", 4180), 0);
    // A second header that differs only in case continues the same section.
    EXPECT_TRUE(ini.ReadBool("SCANNER", "virtkb", false));
    // Names are listed in their first-seen spelling, and the repeated [Scanner] header adds no
    // second section.
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"SCANNER", "tcpip"}));
    EXPECT_EQ(ini.Keys("scanner"), (std::vector<std::string>{"ID", "VirtKB"}));
  }
}

TEST_F(IniFileTest, BooleanAndIntegerValues) {
  // Per the table, only an empty value makes ReadBool return its default. " 1x" and "10" read as
  // true, while "true", "-5" and the too-large number read as false. ReadInteger returns 7 unless
  // the whole value is an int32.
  struct Case {
    const char* value;
    bool asBoolDefTrue;
    bool asBoolDefFalse;
    int32_t asInt;  // default 7
  } cases[] = {
      {"1", true, true, 1},
      {"0", false, false, 0},
      {"10", true, true, 10},
      {"true", false, false, 7},
      {"", true, false, 7},
      {"-5", false, false, -5},
      {"2147483648", false, false, 7},
      {" 1x", true, true, 7},
  };
  for (const auto& c : cases) {
    Put(std::string("[S]\nk=") + c.value + "\n");
    IniFile ini(path_);
    EXPECT_EQ(ini.ReadBool("S", "K", true), c.asBoolDefTrue) << '"' << c.value << '"';
    EXPECT_EQ(ini.ReadBool("S", "K", false), c.asBoolDefFalse) << '"' << c.value << '"';
    EXPECT_EQ(ini.ReadInteger("S", "K", 7), c.asInt) << '"' << c.value << '"';
  }
  IniFile ini(path_);
  EXPECT_TRUE(ini.ReadBool("S", "absent", true));
  EXPECT_EQ(ini.ReadString("Absent", "k", "dflt"), "dflt");
}

TEST_F(IniFileTest, ChangesKeepLayoutCaseAndLineEnds) {
  Put("; site settings\r\n[Scanner]\r\nVIRTKB = 0\r\n\r\n[TCPIP]\r\nServer=old\r\n"
      "# trailing comment\r\n[scanner]\r\nF5isEscape=1");
  IniFile ini(path_);
  ini.WriteBool("scanner", "VirtKB", true);           // rewritten in place, key as spelt
  ini.WriteInteger("SCANNER", "Autodisconnect", 30);  // new key: end of the first block
  ini.WriteString("tcpip", "Port", "4180");           // new key after the last key
  ini.WriteString("Reader", "CdParam", "I:4-20");     // new section: end of file
  ASSERT_TRUE(ini.Save());
  // The edited key loses its spaces around '=' but keeps the spelling VIRTKB. A new key goes after
  // the last key of the first matching block, before its blank line. A new section is appended
  // with the file's "\r\n", and the missing final line end is added.
  EXPECT_EQ(Get(),
            "; site settings\r\n[Scanner]\r\nVIRTKB=1\r\nAutodisconnect=30\r\n\r\n[TCPIP]\r\n"
            "Server=old\r\nPort=4180\r\n# trailing comment\r\n[scanner]\r\nF5isEscape=1\r\n"
            "[Reader]\r\nCdParam=I:4-20\r\n");
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(IniFileTest, NewFileUsesLfAndWrittenValuesReadBack) {
  IniFile ini(path_);
  // Spaces at both ends of a written value are trimmed, while inner '=' and ';' are kept.
  ini.WriteString("A", "text", "  spaced = and ; kept  ");
  // Each '\r' and '\n' inside a value becomes one space, so "\r\n" gives two spaces and the value
  // cannot open a section of its own.
  ini.WriteString("A", "broken", "line1\r\n[Injected]\nk=v");
  // INT32_MIN is written as -2147483647 - 1 because 2147483648 alone does not fit an int.
  ini.WriteInteger("B", "n", -2147483647 - 1);
  ini.WriteBool("a", "flag", false);
  ini.EnsureSection("Empty");
  ASSERT_TRUE(ini.Save());
  // A new file uses "\n". The key "flag" written to section "a" joins the existing [A], and
  // EnsureSection writes an empty header.
  EXPECT_EQ(Get(),
            "[A]\ntext=spaced = and ; kept\nbroken=line1  [Injected] k=v\nflag=0\n[B]\n"
            "n=-2147483648\n[Empty]\n");
  IniFile back(path_);
  EXPECT_EQ(back.ReadString("a", "TEXT", ""), "spaced = and ; kept");
  EXPECT_FALSE(back.SectionExists("Injected"));
  EXPECT_EQ(back.ReadInteger("b", "N", 0), INT32_MIN);
  EXPECT_FALSE(back.ReadBool("A", "flag", true));
  EXPECT_TRUE(back.SectionExists("EMPTY"));
}

TEST_F(IniFileTest, DamagedFileIsReadAsFarAsPossibleAndKeptOnSave) {
  // These 13 bytes include NULs, so the length is given explicitly.
  std::string junk("\x00\xff\x01garbage\x00=\x7f", 13);
  std::string longLine(1 << 20, 'x');
  std::string damaged = "orphan=1\n" + junk + "\n[S]\n" + longLine + "\nk=first\nk=second\n[" +
                        "\nnoequals\n=novalue\n[T\n[S]\nlast=" + longLine + "\n";
  Put(damaged);
  IniFile ini(path_);
  // Damaged content is not a load error; LoadError reports only a file that cannot be read.
  EXPECT_TRUE(ini.LoadError().empty());
  EXPECT_EQ(ini.ReadString("S", "k", ""), "first");  // duplicate: the first one counts
  EXPECT_EQ(ini.ReadString("S", "last", ""), longLine);
  EXPECT_FALSE(ini.ValueExists("", "orphan"));  // keys before any section belong to none
  // An empty key name finds nothing, not even the "=novalue" line, and yields the default.
  EXPECT_EQ(ini.ReadString("S", "", "d"), "d");
  ini.WriteString("s", "K", "changed");
  ASSERT_TRUE(ini.Save());
  std::string expected = damaged;
  // Only the first "k=" line is rewritten. Everything else, including the junk bytes, the 1 MiB
  // lines and the lone '[' lines, must be saved byte for byte.
  expected.replace(expected.find("k=first"), 7, "k=changed");
  EXPECT_EQ(Get(), expected);
}

TEST_F(IniFileTest, DeleteKeyRemovesEveryOccurrence) {
  Put("[S]\nk=1\nother=2\nK=3\n[T]\nk=4\n");
  IniFile ini(path_);
  // Names match without regard to case only within the given section, so [T]'s k stays. A second
  // call finds nothing left and returns false.
  EXPECT_TRUE(ini.DeleteKey("s", "k"));
  EXPECT_FALSE(ini.DeleteKey("s", "k"));
  EXPECT_EQ(ini.Text(), "[S]\nother=2\n[T]\nk=4\n");
}

TEST_F(IniFileTest, FailedSaveLeavesOldFileAndNoTemporaryFile) {
  Put("[S]\nk=old\n");
  // Writing stops half-way: the file size limit cuts the temporary file.
  pid_t child = fork();
  // A forked child takes the 4-byte file-size limit, so the test process keeps its own limits.
  // SIGXFSZ is ignored so that an over-limit write fails with an error instead of killing the
  // child.
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    IniFile ini(path_);
    ini.WriteString("S", "k", std::string(1000, 'n'));
    std::string error;
    bool ok = ini.Save(&error);
    // The exit status carries the result back: 0 only if Save failed and its message contains
    // "cannot write".
    _exit(!ok && error.find("cannot write") != std::string::npos ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Back in the parent, the old content must be intact and the temporary file gone.
  EXPECT_EQ(Get(), "[S]\nk=old\n");
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(IniFileTest, SaveReportsAMissingFolderAndAnUnreadableFile) {
  IniFile missing((dir_ / "no-such-folder" / "x.ini").string());
  missing.WriteString("S", "k", "v");
  std::string error;
  EXPECT_FALSE(missing.Save(&error));
  // The error text must name the missing folder.
  EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;

  // An existing file that cannot be read is never replaced by what little we know.
  fs::create_directory(dir_ / "folder.ini");
  IniFile unreadable((dir_ / "folder.ini").string());
  EXPECT_FALSE(unreadable.LoadError().empty());
  unreadable.WriteString("S", "k", "v");
  EXPECT_FALSE(unreadable.Save(&error));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.ini"));
}

TEST_F(IniFileTest, SaveKeepsPermissions) {
  Put("[S]\n");
  // This sets mode 0640, and Save must give the replacement file the same mode.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  IniFile ini(path_);
  ini.WriteString("S", "k", "v");
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
