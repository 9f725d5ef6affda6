/*
 * Tests the settings core that reads the scanner setup from an ini file in the program folder,
 * falls back to the registry and then to defaults, writes both stores back, and applies
 * configuration barcodes. Each test seeds the registry or the file, builds a TSetupCore with
 * options such as ConfigMode, Protection or View, and calls ReadSetup before anything else. It
 * then checks FSetup and Sources, calls WriteSetup or ApplyConfigBarcode, and reads the result
 * back through a fresh core. The signed-code helpers in configcode and FindConfigSwitch are tested
 * here as well.
 */
#include <cstdio>

#include "platform/error.h"
#include "platform/tlspin.h"
#include "setup/settings/configcode.h"
#include "setup/settings/setupcore.h"
#include "support/settings_fixture.h"

namespace {

using platform::Registry;

// Adds registry seeding and a read-back helper to the fixture's file helpers (PutFile, GetFile,
// Prog, dir_ and the captured log_).
class SetupCoreTest : public SettingsFixture {
 protected:
  // Registry values under the settings key; a string or an integer each.
  void PutRegistry(std::initializer_list<std::pair<const char*, const char*>> strings,
                   std::initializer_list<std::pair<const char*, int32_t>> numbers) {
    // Passing true creates the settings key if it is absent; a failed ASSERT in this void helper
    // ends only the helper, not the calling test.
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kSetupRegistryKey, true));
    // Strings are written before integers, so a name given in both lists ends up as an integer.
    for (auto& [name, value] : strings) reg.WriteString(name, value);
    for (auto& [name, value] : numbers) reg.WriteInteger(name, value);
    ASSERT_TRUE(reg.CloseKey());
  }
  // Reads through a new core, so the result shows only what was stored, not the in-memory state of
  // the core under test.
  TVorlickSetup Load(bool configMode = false) {
    TSetupCore core({.ConfigMode = configMode});
    core.ReadSetup();
    return core.FSetup;
  }
};

// Runs with no ini file and an empty registry.
TEST_F(SetupCoreTest, FirstStartGivesDefaultsAndCreatesTheEmptyRegistryKey) {
  TSetupCore core;
  core.ReadSetup();
  // Comparing with a value-initialised TVorlickSetup ties the defaults to that struct's member
  // initialisers.
  EXPECT_EQ(core.FSetup, TVorlickSetup{});
  EXPECT_EQ(core.FSetup.Port, 4180);
  EXPECT_EQ(core.FSetup.Autodisconnect, 30);
  EXPECT_TRUE(core.FSetup.F5isEscape && core.FSetup.SendBIDClassification);
  EXPECT_EQ(core.ReaderInit(), "I:4-20,K:4-30,M:6-20");
  // Reading alone never creates the ini file.
  EXPECT_FALSE(std::filesystem::exists(Prog("vorlick.ini")));
  Registry reg;
  // Opening without create succeeds, so ReadSetup itself created the key, and it holds no values.
  ASSERT_TRUE(reg.OpenKey(kSetupRegistryKey, false));
  EXPECT_TRUE(reg.ValueNames().empty());
}

// Once the ini names an ID, every field comes from the ini or the defaults; even the registry port
// 5000 is not used.
TEST_F(SetupCoreTest, IniWithIdMakesTheRegistryIrrelevant) {
  PutRegistry({{"SCANNER-ID", "REG001"}, {"TCPIP-Server", "reghost"}}, {{"TCPIP-Port", 5000}});
  // The lowercase section and key still match, so lookups ignore case.
  PutFile("vorlick.ini", "[scanner]\nid=INI001\n[TCPIP]\nPort=0\n");
  TVorlickSetup s = Load();
  EXPECT_EQ(s.ID, "INI001");
  EXPECT_EQ(s.Server, "");
  // An ini port of 0 stays 0, while a zero read from the registry falls back to 4180 (see
  // RegistryZerosAndValuesOfAnotherKind).
  EXPECT_EQ(s.Port, 0);  // an ini port of 0 stays 0
  EXPECT_EQ(s.Autodisconnect, 30);
}

TEST_F(SetupCoreTest, IniWithoutIdTakesSixValuesFromTheRegistry) {
  // The registry has seven values; SendBIDClassification=1 is the one that loses to the ini.
  PutRegistry({{"SCANNER-ID", "REG001"}, {"TCPIP-Server", "reghost"}},
              {{"TCPIP-Port", 5000},
               {"Scanner-VirtKB", 7},
               {"Scanner-Autodisconnect", 90},
               {"Scanner-HideTopPanel", 1},
               {"Scanner-SendBIDClassification", 1}});
  // CRLF line endings; the ini sets all six scanner and TCPIP values, yet only F5isEscape and
  // SendBIDClassification are taken from it.
  PutFile(
      "vorlick.ini",
      "[TCPIP]\r\nServer=inihost\r\nPort=1234\r\n[Scanner]\r\nF5isEscape=0\r\n"
      "Autodisconnect=15\r\nSendBIDClassification=0\r\nVirtKB=0\r\n[Reader]\r\nCdParam=I:4-20\r\n");
  TSetupCore core;
  core.ReadSetup();
  // VirtKB is true although the ini says 0, because the registry value 7 wins; Server and Port
  // also come from the registry, not the ini.
  TVorlickSetup expected{.Server = "reghost",
                         .Port = 5000,
                         .ID = "REG001",
                         .F5isEscape = false,
                         .Autodisconnect = 90,
                         .VirtKB = true,
                         .HideTopPanel = true,
                         .SendBIDClassification = false};
  EXPECT_EQ(core.FSetup, expected);
  // The reader string comes from the ini's [Reader] CdParam, even without configuration mode.
  EXPECT_EQ(core.ReaderInit(), "I:4-20");
  using S = TSetupSource;
  // One source per field, in the order of the designated initialisers above: Server, Port, ID,
  // F5isEscape, Autodisconnect, VirtKB, HideTopPanel, SendBIDClassification.
  EXPECT_EQ(core.Sources().Fields,
            (std::array<S, 8>{S::Registry, S::Registry, S::Registry, S::Ini, S::Registry,
                              S::Registry, S::Registry, S::Ini}));
}

// Values of the wrong registry type read as empty or 0.
TEST_F(SetupCoreTest, RegistryZerosAndValuesOfAnotherKind) {
  // Port and autodisconnect stored as text, the ID as a number: all read as
  // empty or 0, and the zeros fall back to the defaults.
  PutRegistry({{"TCPIP-Port", "5000"}, {"Scanner-VirtKB", "1"}},
              {{"SCANNER-ID", 123456}, {"Scanner-Autodisconnect", 0}});
  TSetupCore core;
  core.ReadSetup();
  EXPECT_EQ(core.FSetup.ID, "");
  // The text "5000" reads as 0, and a zero port falls back to 4180, so the port's source is
  // Default.
  EXPECT_EQ(core.FSetup.Port, 4180);
  EXPECT_EQ(core.FSetup.Autodisconnect, 30);
  // VirtKB stored as the string "1" does not read as set.
  EXPECT_FALSE(core.FSetup.VirtKB);
  EXPECT_EQ(core.Sources().Fields[1], TSetupSource::Default);
}

// Out-of-range values such as port -1 and autodisconnect 0 are written as they are and are not
// replaced by defaults, so the read-back must match exactly.
TEST_F(SetupCoreTest, WrittenFileHasTheKnownLayoutAndReadsBackIdentically) {
  TSetupCore core;
  core.ReadSetup();
  core.FSetup = {.Server = "10.0.0.1",
                 .Port = -1,
                 .ID = "AB12CD",
                 .F5isEscape = false,
                 .Autodisconnect = 0,
                 .VirtKB = true,
                 .HideTopPanel = true,
                 .SendBIDClassification = false};
  ASSERT_TRUE(core.WriteSetup());
  // FSavedSetup records what was last stored.
  EXPECT_EQ(core.FSavedSetup, core.FSetup);
  // A new file gets [SCANNER] first, LF endings and no [Reader] section, because configuration
  // mode is off.
  EXPECT_EQ(GetFile("vorlick.ini"),
            "[SCANNER]\nID=AB12CD\nVirtKB=1\nF5isEscape=0\nAutodisconnect=0\nHidetoppanel=1\n"
            "SendBIDClassification=0\n[TCPIP]\nServer=10.0.0.1\nPort=-1\n");
  EXPECT_EQ(Load(), core.FSetup);

  Registry reg;
  ASSERT_TRUE(reg.OpenKey(kSetupRegistryKey, false));
  // Seven registry values in this order; F5isEscape has no registry value.
  EXPECT_EQ(reg.ValueNames(),
            (std::vector<std::string>{"SCANNER-ID", "TCPIP-Server", "TCPIP-Port", "Scanner-VirtKB",
                                      "Scanner-Autodisconnect", "Scanner-HideTopPanel",
                                      "Scanner-SendBIDClassification"}));
  // The port is written as an integer, so -1 survives.
  EXPECT_EQ(reg.ReadInteger("TCPIP-Port"), -1);
  EXPECT_EQ(reg.GetDataType("SCANNER-ID"), platform::RegKind::String);
}

// The existing lines, the blank lines, the comment, the CRLF endings and the spellings "[Scanner]"
// and "id" are kept. Missing keys are inserted after the section's last key, before its blank
// line, and the absent [TCPIP] section is appended at the end.
TEST_F(SetupCoreTest, StoringKeepsTheRestOfASharedFile) {
  // The program's own sections (log switch, language) live in the same file.
  PutFile("vorlick.ini",
          "[DEBUG]\r\nLOGVERBOSE=1\r\n\r\n; operator settings\r\n[Scanner]\r\nVirtKB=1\r\n"
          "id=OLD001\r\n\r\n[LANGUAGE]\r\nMSGFILE=de.MSG\r\n");
  TSetupCore core;
  core.ReadSetup();
  core.FSetup.ID = "AB12CD";
  ASSERT_TRUE(core.WriteSetup());
  EXPECT_EQ(GetFile("vorlick.ini"),
            "[DEBUG]\r\nLOGVERBOSE=1\r\n\r\n; operator settings\r\n[Scanner]\r\nVirtKB=1\r\n"
            "id=AB12CD\r\nF5isEscape=1\r\nAutodisconnect=30\r\nHidetoppanel=0\r\n"
            "SendBIDClassification=1\r\n\r\n[LANGUAGE]\r\nMSGFILE=de.MSG\r\n[TCPIP]\r\nServer=\r\n"
            "Port=4180\r\n");
}

// Checks that a third-party parser reads the written file; the test is skipped where python3 is
// absent.
TEST_F(SetupCoreTest, WrittenFileParsesWithPythonConfigparser) {
  const char* python = "/usr/bin/python3";
  if (access(python, X_OK) != 0) GTEST_SKIP() << python << " is not installed";
  // Configuration mode, so [Reader] CdParam is written too, as the expected output shows.
  TSetupCore core({.ConfigMode = true});
  core.ReadSetup();
  core.FSetup.Server = "wms.site";
  // The characters %, ; and # are chosen because ini parsers may read them as interpolation or
  // comment markers.
  core.FSetup.ID = "Z%9;#X";
  ASSERT_TRUE(core.WriteSetup());
  std::string script = (dir_ / "dump.py").string();
  // With interpolation off, % is literal; optionxform=str keeps the key case, so the keys must
  // appear exactly as written.
  std::ofstream(script) << "import configparser, sys\n"
                           "c = configparser.ConfigParser(interpolation=None)\n"
                           "c.optionxform = str\n"
                           "c.read(sys.argv[1])\n"
                           "for s in c.sections():\n"
                           "    for k, v in c[s].items(): print(f'{s}/{k}={v}')\n";
  // Stderr is merged into the output so a Python traceback shows up in the failure message.
  std::string cmd = std::string(python) + " " + script + " " + Prog("vorlick.ini") + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose returns the command's exit status; 0 means the script ran without error.
  EXPECT_EQ(pclose(p), 0) << out;
  EXPECT_EQ(out,
            "SCANNER/ID=Z%9;#X\nSCANNER/VirtKB=0\nSCANNER/F5isEscape=1\nSCANNER/Autodisconnect=30\n"
            "SCANNER/Hidetoppanel=0\nSCANNER/SendBIDClassification=1\nTCPIP/Server=wms.site\n"
            "TCPIP/Port=4180\nReader/CdParam=I:4-20,K:4-30,M:6-20\n");
}

// The reader string is read in both modes, but WriteSetup stores a changed value only in
// configuration mode.
TEST_F(SetupCoreTest, ReaderStringIsStoredOnlyInConfigurationMode) {
  PutFile("vorlick.ini", "[Reader]\nCdParam=I:4-20,K:4-30\n");
  PutRegistry({{"Reader-CdParam", "I:4-20,K:4-30"}}, {});
  // The non-configuration pass stores nothing new, so the configuration pass starts from the same
  // stored values.
  for (bool configMode : {false, true}) {
    TSetupCore core({.ConfigMode = configMode});
    core.ReadSetup();
    EXPECT_EQ(core.ReaderInit(), "I:4-20,K:4-30");
    core.SetReaderInit("changed");
    ASSERT_TRUE(core.WriteSetup());
    const char* expected = configMode ? "changed" : "I:4-20,K:4-30";
    // The read-back core is not in configuration mode yet sees "changed", so reading does not
    // depend on the mode.
    TSetupCore back;
    back.ReadSetup();
    EXPECT_EQ(back.ReaderInit(), expected) << configMode;
    Registry reg;
    ASSERT_TRUE(reg.OpenKey(kSetupRegistryKey, false));
    EXPECT_EQ(reg.ReadString("Reader-CdParam"), expected) << configMode;
  }
}

// The program file is placed beneath a regular file, so its folder can never be created or
// written.
TEST_F(SetupCoreTest, UnwritableProgramFolderKeepsSettingsInMemoryAndSaysWhy) {
  PutFile("blocker", "");
  platform::OverrideProgramFile(Prog("blocker") + "/vorlick");
  TSetupCore core;
  core.ReadSetup();
  // The barcode still takes effect in memory, and FSavedSetup follows it although nothing reached
  // the disk.
  core.ApplyConfigBarcode("%L%SAB12CD");
  EXPECT_EQ(core.FSetup.ID, "AB12CD");
  EXPECT_EQ(core.FSavedSetup.ID, "AB12CD");
  ASSERT_EQ(log_.size(), 1u);
  // Exactly one log line, at level 0, naming the reason and the path.
  EXPECT_EQ(log_[0].first, 0);
  EXPECT_NE(log_[0].second.find("Settings not stored"), std::string::npos) << log_[0].second;
  EXPECT_NE(log_[0].second.find("blocker"), std::string::npos) << log_[0].second;
}

// A 16-byte prefix in unpadded base64url gives 22 characters instead of the padded 24.
TEST(ConfigCode, TagIsTheStartOfTheHmacInBase64Url) {
  // The HMAC-SHA256 test vector of RFC 4231 (case 2): its first 16 bytes.
  EXPECT_EQ(configcode::Tag("Jefe", "what do ya want for nothing?"), "W9zBRr9gdU5qBCQmCJV1xw");
  const std::string key = "site-key-0123456789";
  // Sign appends '*' and the tag to the text.
  EXPECT_EQ(configcode::Sign(key, "%L%Iwms.example"), "%L%Iwms.example*icdJt8ir50ZGSZdPMyd1aw");
  std::string text;
  // Verify splits at the star, checks the tag and hands back the text without it.
  EXPECT_TRUE(configcode::Verify(key, "%L%Iwms.example*icdJt8ir50ZGSZdPMyd1aw", text));
  EXPECT_EQ(text, "%L%Iwms.example");
}

// ConfigCodeKey in the protected configuration decides whether codes must carry a valid tag.
TEST_F(SetupCoreTest, WithASiteKeyOnlyCodesWithItsTagAreApplied) {
  const std::string key = "site-key-0123456789";
  platform::ProtectedConfig keyed;
  keyed.ConfigCodeKey = key;
  platform::ProtectedConfig shortKeyed;
  shortKeyed.ConfigCodeKey = "short-key";
  platform::ProtectedConfig none;
  PutFile("vorlick.ini", "[SCANNER]\nID=AB12CD\n[TCPIP]\nServer=wms.site\nPort=4180\n");
  // Replacing everything before the star pairs a genuine tag with a text it was not made for.
  const std::string good = configcode::Sign(key, "%L%Iwms.other");
  std::string otherTag = configcode::Sign(key, "%L%Iwms.evil");
  otherTag.replace(0, otherTag.find('*'), "%L%Iwms.other2");
  struct Case {
    const char* what;
    const platform::ProtectedConfig* protection;
    std::string code;
    TConfigCodeResult result;
    std::string server;
    // Null means the test checks no particular log text.
    const char* logged = nullptr;
  } cases[] = {
      {"no key: the plain code", nullptr, "%L%Iwms.plain", TConfigCodeResult::Stored, "wms.plain"},
      {"no key: signed", &none, good, TConfigCodeResult::Stored, "wms.other",
       "its tag was not checked"},
      {"no key: a star but no tag", &none, "%L%Iwms*x", TConfigCodeResult::Stored, "wms*x"},
      {"key too short", &shortKeyed, configcode::Sign("short-key", "%L%Iwms.other"),
       TConfigCodeResult::Refused, "wms.site", "ConfigCodeKey is shorter than 16 characters"},
      {"key: the plain code", &keyed, "%L%Iwms.plain", TConfigCodeResult::Refused, "wms.site"},
      {"key: signed", &keyed, good, TConfigCodeResult::Stored, "wms.other"},
      {"key: another code's tag", &keyed, otherTag, TConfigCodeResult::Refused, "wms.site"},
      {"key: another key's tag", &keyed, configcode::Sign("another-key-456789", "%L%Iwms.x"),
       TConfigCodeResult::Refused, "wms.site"},
      {"key: tag cut short", &keyed, good.substr(0, good.size() - 1), TConfigCodeResult::Refused,
       "wms.site"},
      {"key: signed port", &keyed, configcode::Sign(key, "%L%P4711"), TConfigCodeResult::Stored,
       "wms.site"},
      {"key: signed nothing", &keyed, configcode::Sign(key, "%L%"), TConfigCodeResult::Ignored,
       "wms.site"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared so that each case's log count is its own.
    log_.clear();
    // A null Protection and an empty ProtectedConfig both mean no key; only the second case, a
    // signed code without a key, is stored with its tag removed and logged as unchecked.
    TSetupCore core({.Protection = c.protection});
    core.ReadSetup();
    // Refused rejects a code, Stored means it took effect, and Ignored means it changed nothing; a
    // signed port code is Stored while the server stays wms.site.
    EXPECT_EQ(core.ApplyConfigBarcode(c.code), c.result);
    EXPECT_EQ(core.FSetup.Server, c.server);
    // Also checks the file, so a refused or ignored code leaves the stored server unchanged.
    EXPECT_EQ(Load().Server, c.server);
    // A refusal logs a single level-0 line; for the short key (9 characters against the 19 of the
    // site key), that same line carries the length message.
    if (c.result == TConfigCodeResult::Refused) {
      ASSERT_EQ(log_.size(), 1u);
      EXPECT_EQ(log_[0].first, 0);
      EXPECT_NE(log_[0].second.find("refused"), std::string::npos) << log_[0].second;
    }
    if (c.logged) {
      ASSERT_EQ(log_.size(), 1u);
      EXPECT_NE(log_[0].second.find(c.logged), std::string::npos) << log_[0].second;
    }
    // Restores the file, because stored cases change it.
    PutFile("vorlick.ini", "[SCANNER]\nID=AB12CD\n[TCPIP]\nServer=wms.site\nPort=4180\n");
  }
}

// A key before any section, binary junk, a duplicate key, a 200000-character line and non-numeric
// numbers must not stop the valid values from being read.
TEST_F(SetupCoreTest, DamagedIniReadsWhatItCan) {
  // The explicit length of 10 keeps the embedded NUL bytes, which a C-string constructor would cut
  // off.
  std::string junk("\x00\x01\xfe\xff[[=]]\x00", 10);
  PutFile("vorlick.ini", "ID=NOSECT\n" + junk + "\n[Scanner]\nID=GOOD01\nID=SECOND\n" +
                             std::string(200000, 'A') + "\nAutodisconnect=abc\n[TCPIP]\nPort=4x\n");
  TVorlickSetup s = Load();
  // The first of the duplicate ID lines wins.
  EXPECT_EQ(s.ID, "GOOD01");
  // "abc" and "4x" are not numbers, so their fields keep the defaults 30 and 4180.
  EXPECT_EQ(s.Autodisconnect, 30);
  EXPECT_EQ(s.Port, 4180);
}

// A directory at the ini path can be neither read nor written.
TEST_F(SetupCoreTest, UnreadableIniGivesDefaultsAndIsNeverReplaced) {
  std::filesystem::create_directory(Prog("vorlick.ini"));
  TSetupCore core;
  core.ReadSetup();
  EXPECT_EQ(core.FSetup, TVorlickSetup{});
  core.FSetup.ID = "AB12CD";
  // The write fails rather than removing the directory.
  EXPECT_FALSE(core.WriteSetup());
  EXPECT_TRUE(std::filesystem::is_directory(Prog("vorlick.ini")));
  // One line for the failed read and one for the failed write, in that order.
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_NE(log_[0].second.find("defaults used"), std::string::npos) << log_[0].second;
  EXPECT_NE(log_[1].second.find("Settings not stored"), std::string::npos) << log_[1].second;
}

// Appends each Show call to one string, so a test can compare both the calls and their order.
class RecordingView : public ISetupView {
 public:
  void ShowServer(const std::string& s) override { shown += "server:" + s + ";"; }
  void ShowPort(int32_t p) override { shown += "port:" + std::to_string(p) + ";"; }
  void ShowScannerID(const std::string& id) override { shown += "id:" + id + ";"; }
  std::string shown;
};

// Leading and trailing whitespace, including tab and CRLF, is trimmed while inner spaces stay.
// Values that are empty, zero, non-numeric, of the wrong length or under an unknown letter change
// nothing, as do codes without the exact "%L%" prefix.
TEST_F(SetupCoreTest, ConfigurationBarcodes) {
  struct Case {
    std::string barcode;
    std::string shown;  // empty: nothing changes, nothing is stored
  } cases[] = {
      {"%L%I 10.1.2.3\t ", "server:10.1.2.3;"},
      {"%L%Iwms host", "server:wms host;"},
      {"%L%I   ", ""},
      {"%L%I", ""},
      {"%L%P4181", "port:4181;"},
      {"%L%P12345678", "port:123456;"},  // only six characters count
      {"%L%Pp:-42", "port:-42;"},
      {"%L%P000", ""},
      {"%L%Pabc", ""},
      {"%L%SAB12CD", "id:AB12CD;"},
      {"%L%S AB12CD\r\n", "id:AB12CD;"},
      {"%L%SAB12C", ""},
      {"%L%SAB12CDE", ""},
      {"%L%XAB12CD", ""},
      {"%L%", ""},
      {"%L", ""},
      {"XL%SAB12CD", ""},
  };
  for (const auto& c : cases) {
    // Removing the file first lets the existence check show whether this barcode alone caused a
    // write.
    std::filesystem::remove(Prog("vorlick.ini"));
    RecordingView view;
    TSetupCore core({.View = &view});
    core.ReadSetup();
    core.ApplyConfigBarcode(c.barcode);
    EXPECT_EQ(view.shown, c.shown) << c.barcode;
    // The file is written exactly when a change was shown.
    EXPECT_EQ(std::filesystem::exists(Prog("vorlick.ini")), !c.shown.empty()) << c.barcode;
    if (!c.shown.empty()) {
      // What was stored reads back equal to memory.
      EXPECT_EQ(Load(), core.FSetup) << c.barcode;
    }
  }
}

// Unlike "abc", which is ignored, these port texts raise EConvertError out of ApplyConfigBarcode.
// The third one fails within its first six characters, "12-345".
TEST_F(SetupCoreTest, PortBarcodeWithNoValidNumberRaisesAndChangesNothing) {
  TSetupCore core;
  core.ReadSetup();
  for (const char* barcode : {"%L%P1-2", "%L%P--5", "%L%P12-3456789"}) {
    EXPECT_THROW(core.ApplyConfigBarcode(barcode), platform::EConvertError) << barcode;
  }
  // The exception leaves the port unchanged and writes no file.
  EXPECT_EQ(core.FSetup.Port, 4180);
  EXPECT_FALSE(std::filesystem::exists(Prog("vorlick.ini")));
}

TEST_F(SetupCoreTest, ServerIsMappedOnceAndStoredWhenItChanges) {
  // Columns are address, host and an optional port range; a line without ports matches any port.
  PutFile("vorlick-aliases.txt",
          "# address  host       ports\n"
          "10.0.0.5   first.site 4000-4099\n"
          "10.0.0.5   second.site 4100-4199\n"
          "10.0.0.9   only.site\n");
  PutFile("vorlick.ini", "[SCANNER]\nID=AB12CD\n[TCPIP]\nServer=10.0.0.5\nPort=4150\n");
  RecordingView view;
  TSetupCore core({.View = &view});
  core.ReadSetup();
  EXPECT_EQ(core.GetServer(), "second.site");
  EXPECT_EQ(view.shown, "server:second.site;");
  // The mapped name is shown on the view and stored during ReadSetup.
  EXPECT_EQ(Load().Server, "second.site");
  // Later changes are not mapped again in this run.
  core.ApplyConfigBarcode("%L%I10.0.0.9");
  // After the first mapping a barcode sets the raw address, and it is not mapped again.
  EXPECT_EQ(core.GetServer(), "10.0.0.9");

  TSetupCore next;
  next.ReadSetup();
  EXPECT_EQ(next.GetServer(), "only.site");
}

// An empty server has nothing to map; it still counts as mapped, and no file is written because
// nothing changed.
TEST_F(SetupCoreTest, UnmappedServerIsNotStored) {
  TSetupCore core;
  core.ReadSetup();
  EXPECT_EQ(core.GetServer(), "");
  EXPECT_TRUE(core.ServerMapped());
  EXPECT_FALSE(std::filesystem::exists(Prog("vorlick.ini")));
}

// The switch matches the whole word "config" in any case, with at most a single / or - before it.
TEST(ConfigSwitch, IsFoundWithOrWithoutPrefixIgnoringCase) {
  struct Case {
    std::vector<std::string> params;
    bool found;
  } cases[] = {
      {{}, false},           {{"config"}, true},    {{"restarted", "/CONFIG"}, true},
      {{"-Config"}, true},   {{"--config"}, false}, {{"configure"}, false},
      {{"\\config"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindConfigSwitch(c.params), c.found) << testing::PrintToString(c.params);
  }
  const char* argv[] = {"config", "x"};  // the program name is never a parameter
  // The argc/argv overload skips argv[0], so "config" in that place is not found.
  EXPECT_FALSE(FindConfigSwitch(2, argv));
}

}  // namespace

// TLS and host pins: read from [TCPIP], written only once used, set by
// configuration barcodes (signed ones when the site has a key), overridden
// by a pin in the protected configuration.
// The display settings are the ini file's: read with their defaults, written
// only once used, the picture layout also by configuration code.
TEST_F(SetupCoreTest, DisplaySettingsAndThePictureLayoutCode) {
  // The baseline file must stay byte for byte while codes are ignored.
  const std::string plain = "[SCANNER]\nID=AB12CD\n[TCPIP]\nServer=wms\nPort=4180\n";
  PutFile("vorlick.ini", plain);
  {
    TSetupCore core;
    core.ReadSetup();
    EXPECT_FALSE(core.FSetup.ProportionalPicture);
    EXPECT_FALSE(core.FSetup.FullScreen);
    EXPECT_EQ(core.FSetup.ScreenDPI, 0);
    EXPECT_FALSE(core.FSetup.TouchPanels);
    EXPECT_EQ(core.Sources().PictureLayout, TSetupSource::Default);
    // "Stretch" is ignored because the layout is already stretch; the other three are not accepted
    // words.
    for (const char* code : {"%L%LStretch", "%L%L", "%L%LProportionally", "%L%L1"}) {
      EXPECT_EQ(core.ApplyConfigBarcode(code), TConfigCodeResult::Ignored) << code;
    }
    EXPECT_EQ(GetFile("vorlick.ini"), plain);
    // A trailing space is trimmed, and the case of the word does not matter.
    EXPECT_EQ(core.ApplyConfigBarcode("%L%Lproportional "), TConfigCodeResult::Stored);
    EXPECT_TRUE(Load().ProportionalPicture);
    EXPECT_EQ(core.ApplyConfigBarcode("%L%LSTRETCH"), TConfigCodeResult::Stored);
    // Only the setting that was used is written; FullScreen and TouchPanels stay absent.
    EXPECT_NE(GetFile("vorlick.ini").find("PictureLayout=Stretch\n"), std::string::npos);
    EXPECT_EQ(GetFile("vorlick.ini").find("FullScreen"), std::string::npos);
    EXPECT_EQ(GetFile("vorlick.ini").find("TouchPanels"), std::string::npos);
  }
  // Each case rereads a file with some display keys. The invalid layout "Square" and the negative
  // DPI fall back to defaults with one log line, yet the layout's source is still Ini because its
  // key is present.
  struct Case {
    const char* lines;
    bool proportional, fullScreen;
    int32_t dpi;
    size_t logLines;
    bool touchPanels = false;
  } cases[] = {
      {"PictureLayout=Proportional\nFullScreen=1\nScreenDPI=294\nTouchPanels=1\n", true, true, 294,
       0, true},
      {"PictureLayout=stretch\nFullScreen=0\nScreenDPI=0\nTouchPanels=0\n", false, false, 0, 0},
      {"PictureLayout=Square\nScreenDPI=-5\n", false, false, 0, 1},
  };
  for (const auto& c : cases) {
    PutFile("vorlick.ini", std::string("[Scanner]\nID=AB12CD\n") + c.lines);
    log_.clear();
    TSetupCore core;
    core.ReadSetup();
    EXPECT_EQ(core.FSetup.ProportionalPicture, c.proportional) << c.lines;
    EXPECT_EQ(core.FSetup.FullScreen, c.fullScreen) << c.lines;
    EXPECT_EQ(core.FSetup.ScreenDPI, c.dpi) << c.lines;
    EXPECT_EQ(core.FSetup.TouchPanels, c.touchPanels) << c.lines;
    EXPECT_EQ(core.Sources().PictureLayout, TSetupSource::Ini) << c.lines;
    EXPECT_EQ(log_.size(), c.logLines) << c.lines;
    // Stored as read.
    ASSERT_TRUE(core.WriteSetup());
    EXPECT_EQ(Load(), core.FSetup) << c.lines;
  }
}

// Delivery: Plain unless the ini file or a configuration code says
// Acknowledged; written only once used, so a plain file keeps its bytes.
TEST_F(SetupCoreTest, DeliveryAndItsCode) {
  // Plain is the default, so "Plain" changes nothing and is ignored; "", "Ack" and "1" are not
  // accepted words. DeliveryHold defaults to 600.
  const std::string plain = "[SCANNER]\nID=AB12CD\n[TCPIP]\nServer=wms\nPort=4180\n";
  PutFile("vorlick.ini", plain);
  TSetupCore core;
  core.ReadSetup();
  EXPECT_FALSE(core.FSetup.AcknowledgedDelivery);
  EXPECT_EQ(core.FSetup.DeliveryHold, 600);
  for (const char* code : {"%L%DPlain", "%L%D", "%L%DAck", "%L%D1"}) {
    EXPECT_EQ(core.ApplyConfigBarcode(code), TConfigCodeResult::Ignored) << code;
  }
  ASSERT_TRUE(core.WriteSetup());
  // Writing without using delivery adds no Delivery key.
  EXPECT_EQ(GetFile("vorlick.ini").find("Delivery"), std::string::npos);
  EXPECT_EQ(core.ApplyConfigBarcode("%L%Dacknowledged "), TConfigCodeResult::Stored);
  EXPECT_NE(GetFile("vorlick.ini").find("Delivery=Acknowledged\n"), std::string::npos);
  EXPECT_TRUE(Load().AcknowledgedDelivery);

  struct Case {
    const char* lines;
    bool acknowledged;
    int32_t hold;
    size_t logLines;
  } cases[] = {
      {"Delivery=Acknowledged\nDeliveryHold=90\n", true, 90, 0},
      {"Delivery=plain\n", false, 600, 0},
      {"Delivery=Always\nDeliveryHold=-3\n", false, 600, 1},
  };
  for (const auto& c : cases) {
    // Delivery is read from [TCPIP]; "Always" and a hold of -3 fall back to Plain and 600 with one
    // log line.
    PutFile("vorlick.ini", std::string("[SCANNER]\nID=AB12CD\n[TCPIP]\n") + c.lines);
    log_.clear();
    TSetupCore read;
    read.ReadSetup();
    EXPECT_EQ(read.FSetup.AcknowledgedDelivery, c.acknowledged) << c.lines;
    EXPECT_EQ(read.FSetup.DeliveryHold, c.hold) << c.lines;
    EXPECT_EQ(read.Sources().Delivery, TSetupSource::Ini) << c.lines;
    EXPECT_EQ(log_.size(), c.logLines) << c.lines;
  }
}

// %L%T switches TLS, %L%K replaces the pin list with one pin, and %L%N appends the next pin;
// shortB, the first 22 characters of pinB, is accepted as a pin.
TEST_F(SetupCoreTest, TlsSettingsAndTheirBarcodes) {
  const std::string pinA = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
  const std::string pinB = "n4bQgYhMfWWaL+qgxVrQFaO/TxsrC4Is0V1sFbDwCgg=";
  const std::string shortB = pinB.substr(0, 22);
  PutFile("vorlick.ini", "[SCANNER]\nID=AB12CD\n[TCPIP]\nServer=wms\nPort=4180\n");
  {
    TSetupCore core;
    core.ReadSetup();
    EXPECT_FALSE(core.FSetup.Tls);
    EXPECT_TRUE(core.TlsPinsInForce().empty());
    // Codes that change nothing leave the file as it was.
    for (const char* code : {"%L%T0", "%L%T2", "%L%Kshort", "%L%K", "%L%N#bad#pin#bad#pin#bad#"}) {
      EXPECT_EQ(core.ApplyConfigBarcode(code), TConfigCodeResult::Ignored) << code;
    }
    EXPECT_EQ(GetFile("vorlick.ini"), "[SCANNER]\nID=AB12CD\n[TCPIP]\nServer=wms\nPort=4180\n");
    EXPECT_EQ(core.ApplyConfigBarcode("%L%T1"), TConfigCodeResult::Stored);
    EXPECT_EQ(core.ApplyConfigBarcode("%L%K" + pinA), TConfigCodeResult::Stored);
    // The next key beside the first, then the next key alone.
    EXPECT_EQ(core.ApplyConfigBarcode("%L%N" + shortB), TConfigCodeResult::Stored);
    EXPECT_EQ(core.TlsPinsInForce(), (std::vector<std::string>{pinA, shortB}));
    // The pins are stored in TLSPin, separated by commas.
    EXPECT_EQ(Load().TlsPins, pinA + "," + shortB);
    EXPECT_EQ(core.ApplyConfigBarcode("%L%K" + shortB), TConfigCodeResult::Stored);
    EXPECT_EQ(core.TlsPinsInForce(), std::vector<std::string>{shortB});
  }
  TVorlickSetup s = Load();
  EXPECT_TRUE(s.Tls);
  EXPECT_EQ(s.TlsPins, shortB);
  // TLS and TLSPin are written next to each other under [TCPIP].
  EXPECT_NE(GetFile("vorlick.ini").find("TLS=1\nTLSPin=" + shortB + "\n"), std::string::npos)
      << GetFile("vorlick.ini");

  // A malformed pin list in the file lets no host through, with a log line.
  PutFile("vorlick.ini", "[TCPIP]\nTLS=1\nTLSPin=" + pinA + ",nonsense\nTLSCAFile=/etc/ca.pem\n");
  log_.clear();
  {
    TSetupCore core;
    core.ReadSetup();
    // An unreadable entry turns the whole list into the single kUnusablePin, which matches no
    // host, not even the valid pinA, and one log line is written.
    EXPECT_EQ(core.TlsPinsInForce(), std::vector<std::string>{platform::kUnusablePin});
    EXPECT_FALSE(platform::PinMatches(core.TlsPinsInForce(), pinA));
    EXPECT_EQ(core.FSetup.TlsCaFile, "/etc/ca.pem");
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].second.find("TLSPin under [TCPIP] is unusable"), std::string::npos);
  }

  // A pin of the protected configuration wins, and codes do not change it.
  platform::ProtectedConfig fixed;
  // The protected pin replaces the file's pins for use, and a pin code is ignored and leaves the
  // file's TLSPin as it was.
  fixed.TlsPin = pinB;
  PutFile("vorlick.ini", "[TCPIP]\nTLS=1\nTLSPin=" + pinA + "\n");
  {
    TSetupCore core({.Protection = &fixed});
    core.ReadSetup();
    EXPECT_EQ(core.TlsPinsInForce(), std::vector<std::string>{pinB});
    EXPECT_EQ(core.ApplyConfigBarcode("%L%K" + shortB), TConfigCodeResult::Ignored);
    EXPECT_EQ(Load().TlsPins, pinA);
  }

  // With a site key only signed codes turn TLS off or change the pin; the
  // signed pin code fits the scanner's 51 characters.
  platform::ProtectedConfig keyed;
  // The key has 19 characters, above the 16-character minimum.
  keyed.ConfigCodeKey = "site-key-0123456789";
  {
    TSetupCore core({.Protection = &keyed});
    core.ReadSetup();
    // Unsigned codes that turn TLS off or change the pin are refused under a site key.
    EXPECT_EQ(core.ApplyConfigBarcode("%L%T0"), TConfigCodeResult::Refused);
    EXPECT_EQ(core.ApplyConfigBarcode("%L%K" + shortB), TConfigCodeResult::Refused);
    const std::string signedPin = configcode::Sign(*keyed.ConfigCodeKey, "%L%K" + shortB);
    // 4 prefix characters plus 22 pin characters, the star and a 22-character tag make 49, within
    // the 51.
    EXPECT_LE(signedPin.size(), 51u);
    EXPECT_EQ(core.ApplyConfigBarcode(signedPin), TConfigCodeResult::Stored);
    EXPECT_EQ(core.ApplyConfigBarcode(configcode::Sign(*keyed.ConfigCodeKey, "%L%T0")),
              TConfigCodeResult::Stored);
  }
  // Both signed codes were stored: TLS is off and the pin is shortB.
  s = Load();
  EXPECT_FALSE(s.Tls);
  EXPECT_EQ(s.TlsPins, shortB);
}
