/*
 * Runs the vorlickctl tool as a child process through the shell and checks what it prints and its
 * exit status. Its settings command lists each setting with its source, shows secrets only as set
 * or default, warns about unusable or exposed protected values, and creates nothing. Its
 * configcode command prints plain or key-signed configuration codes, PNG pictures and printable
 * sheets. These are checked by applying them to a TSetupCore or by scanning the rendered pages
 * back with external tools. Its tls-pin command prints a certificate's pin, which signed codes
 * then carry into a terminal's setup.
 */
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "setup/settings/configcode.h"
#include "setup/settings/setupcore.h"
#include "support/settings_fixture.h"
#include "support/tlscerts.h"

namespace {

// Runs CMD through the shell; what it prints on stdout.
std::string Shell(const std::string& cmd, int& status) {
  // popen hands the command to /bin/sh, so callers can add redirections and variable assignments.
  // stdout is read in 512-byte chunks until fread returns 0.
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose returns the wait status, not the exit code. Callers compare it with 0 for success or
  // take WEXITSTATUS for other codes.
  status = pclose(p);
  return out;
}

// Runs "vorlickctl ARGS" through the shell (ARGS may redirect), with ENV
// before it; what it prints on stdout.
std::string Ctl(const std::string& args, int& status, const std::string& env = "") {
  // ENV is pasted before the program path as shell text. A "NAME=value " assignment therefore
  // holds for this one command only, and a wrapper such as setpriv can run the command as another
  // user.
  return Shell(env + std::string(VORLICK_BINARY_DIR) + "/tools/vorlickctl " + args, status);
}

class SettingsCommandTest : public SettingsFixture {
 protected:
  // Runs "vorlickctl settings ARGS" with the fixture's registry; stdout and
  // stderr together.
  std::string Run(const std::string& args, int& status) {
    // VORLICK_PROTECTED is set empty for the child, so a value in the test process's environment
    // is not passed on.
    return Ctl("settings " + args + " 2>&1", status, "VORLICK_PROTECTED= ");
  }
};

TEST_F(SettingsCommandTest, ShowsValuesWithSourcesAndOnlyWhetherSecretsAreSet) {
  {
    // The Registry object lives only in this block, so it is gone before the command reads the
    // same key.
    platform::Registry reg;
    ASSERT_TRUE(reg.OpenKey(kSetupRegistryKey, true));
    reg.WriteString("SCANNER-ID", "REG001");
    reg.WriteInteger("TCPIP-Port", 0);
  }
  // The expected output shows three things. Server is empty from the registry although the ini
  // names inihost. Port is 4180 by default although the registry holds 0. F5isEscape is read from
  // the ini even though its headings are written [tcpip] and [Scanner].
  PutFile("vorlick.ini", "[tcpip]\nServer=inihost\n[Scanner]\nF5isEscape=0\n");
  PutFile("vorlick-protected.ini", "AdminPassword=Top$ecret\nUpdatePublicKey=" +
                                       std::string(64, 'a') + "\nUnlockSequence=\n");
  // The owner-only mode keeps the output free of the warning that every user can read the file,
  // which the next test draws with mode 0644.
  std::filesystem::permissions(
      Prog("vorlick-protected.ini"),
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  int status = 0;
  std::string out = Run("--dir " + (dir_ / "prog").string(), status);
  EXPECT_EQ(status, 0);
  // Secrets appear only as set or default. The empty UnlockSequence and the missing ScrambleKey
  // get the published-default note, while AdminPassword and the 64-digit UpdatePublicKey show just
  // "set".
  EXPECT_EQ(out,
            "Server= (registry)\nPort=4180 (default)\nID=REG001 (registry)\nF5isEscape=0 (ini)\n"
            "Autodisconnect=30 (default)\nVirtKB=0 (registry)\nHideTopPanel=0 (registry)\n"
            "SendBIDClassification=1 (default)\nCdParam=I:4-20,K:4-30,M:6-20 (default)\n"
            "PictureLayout=Stretch (default)\nFullScreen=0 (default)\nScreenDPI=0 (default)\n"
            "TouchPanels=0 (default)\n"
            "Delivery=Plain (default)\nDeliveryHold=600 (default)\n"
            "ScrambleKey=default (the published default: set your own in " +
                Prog("vorlick-protected.ini") +
                ")\nAdminPassword=set\nUnlockSequence=default (the published default: set your "
                "own in " +
                Prog("vorlick-protected.ini") +
                ")\nUpdatePublicKey=set\nConfigCodeKey=default\n"
                "UpdateMaxBytes=default (268435456 bytes unpacked at most)\n"
                "UpdateAllowDowngrade=default (only newer versions are installed)\n");
  // The update's limits are no secrets: set values are shown.
  PutFile("vorlick-protected.ini", "UpdateMaxBytes=1000000\nUpdateAllowDowngrade=1\n");
  out = Run("--dir " + (dir_ / "prog").string(), status);
  EXPECT_NE(out.find("\nUpdateMaxBytes=set (1000000 bytes unpacked at most)\n"
                     "UpdateAllowDowngrade=set (older versions are installed too)\n"),
            std::string::npos)
      << out;
}

// What an administrator must hear about the protected file, one case each.
TEST_F(SettingsCommandTest, WarnsAboutUnusableOrExposedProtectedValues) {
  struct Case {
    std::string text;
    bool othersRead;
    const char* says;
  } cases[] = {
      {"UnlockSequence=123\n", false, "UnlockSequence is not six digits from 1 to 8"},
      {"UnlockSequence=574289\n", false, "UnlockSequence is not six digits from 1 to 8"},
      {"UpdatePublicKey=00ff\n", false, "UpdatePublicKey is not 64 hex digits"},
      {"ConfigCodeKey=short-key\n", false, "ConfigCodeKey is shorter than 16 characters"},
      {"UpdateMaxBytes=256M\n", false,
       "UpdateMaxBytes is not a number of bytes; the default 268435456 is used"},
      {"AdminPassword=x\n", true, "can be read by every user; chmod o-rwx"},
  };
  // Each case rewrites the file and its mode. The command still exits 0, so a warning never fails
  // it. "574289" is refused for its 9 and "123" for having three digits.
  for (const auto& c : cases) {
    PutFile("vorlick-protected.ini", c.text);
    std::filesystem::permissions(Prog("vorlick-protected.ini"), c.othersRead
                                                                    ? std::filesystem::perms(0644)
                                                                    : std::filesystem::perms(0600));
    int status = 0;
    std::string out = Run("--dir " + (dir_ / "prog").string(), status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.text;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.text << out;
  }
  // A sound file says nothing of the kind.
  PutFile("vorlick-protected.ini", "UnlockSequence=123456\nAdminPassword=x\n");
  // Mode 0640 lets the group read but not other users, which draws no warning, and 123456 is six
  // digits from 1 to 8.
  std::filesystem::permissions(Prog("vorlick-protected.ini"), std::filesystem::perms(0640));
  int status = 0;
  std::string out = Run("--dir " + (dir_ / "prog").string(), status);
  EXPECT_EQ(out.find("vorlickctl settings:"), std::string::npos) << out;
}

// A protected file this user may not read: its values are unknown, not the
// published defaults. The suite runs as root in CI, where a mode keeps
// nobody out: the command then runs as "nobody".
TEST_F(SettingsCommandTest, ProtectedValuesItCannotReadAreUnknown) {
  PutFile("vorlick.ini", "[SCANNER]\nID=AB12CD\n");
  PutFile("vorlick-protected.ini", "AdminPassword=x\n");
  // Running as root, a file mode keeps nobody out, so root gives the file mode 0600 and runs the
  // command as user 65534. Other users give the file mode 0, which shuts out even its owner.
  const bool root = ::geteuid() == 0;
  // The folders and vorlick.ini are opened to all, so the command can still reach vorlick.ini when
  // it runs as another user.
  std::filesystem::permissions(dir_, std::filesystem::perms(0755));
  std::filesystem::permissions(Prog(""), std::filesystem::perms(0755));
  std::filesystem::permissions(Prog("vorlick.ini"), std::filesystem::perms(0644));
  std::filesystem::permissions(Prog("vorlick-protected.ini"),
                               std::filesystem::perms(root ? 0600 : 0));
  int status = 0;
  const std::string out =
      Ctl("settings --dir " + Prog("") + " 2>&1", status,
          std::string("VORLICK_PROTECTED= ") +
              (root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : ""));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("ID=AB12CD (ini)\n"), std::string::npos) << out;
  EXPECT_NE(
      out.find("\nAdminPassword=unknown (" + Prog("vorlick-protected.ini") + " cannot be read)\n"),
      std::string::npos)
      << out;
  EXPECT_NE(out.find("cannot read " + Prog("vorlick-protected.ini") +
                     " (no read access for this user); run it as the terminal's user"),
            std::string::npos)
      << out;
  // Nothing is reported as a published default, unlike the missing values in the first test.
  EXPECT_EQ(out.find("published default"), std::string::npos) << out;
}

TEST_F(SettingsCommandTest, LooksWithoutCreatingAnything) {
  int status = 0;
  std::string out = Run("--dir " + (dir_ / "prog").string(), status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("ID= (default)\n"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "registry"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "prog"));
}

TEST_F(SettingsCommandTest, BadArgumentsShowUsage) {
  struct Case {
    std::string args;
    int exitCode;
    const char* says;
  } cases[] = {
      {"--dir /no/such/folder", 1, "give the folder that holds the terminal program"},
      {"--dir", 2, "usage: vorlickctl settings [--dir PROGRAMDIR]"},
      {"--verbose", 2, "usage: vorlickctl settings [--dir PROGRAMDIR]"},
      {"extra", 2, "unexpected argument 'extra'"},
  };
  // Exit code 1 marks a folder that holds no terminal program. Exit code 2 marks a usage error: a
  // missing value after --dir, an unknown option or an extra argument.
  for (const auto& c : cases) {
    int status = 0;
    std::string out = Run(c.args, status);
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << c.args;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
  }
}

// "vorlickctl configcode": the codes a site prints, signed or plain.
TEST_F(SettingsCommandTest, ConfigCodesSignedWithTheSiteKeyAndAsPictures) {
  // Unlike Run, this passes no environment and captures only stdout unless the arguments redirect
  // stderr.
  auto run = [](const std::string& args, int& status) { return Ctl("configcode " + args, status); };
  const std::string key = (dir_ / "site.key").string();
  std::ofstream(key) << "site-key-0123456789\n";
  int status = -1;
  // The key file's trailing newline is not part of the key, setting names match in any case
  // ("port"), and each setting prints as its own code line in the order given.
  EXPECT_EQ(run("--key " + key + " Server=wms.example port=4711", status),
            configcode::Sign("site-key-0123456789", "%L%Iwms.example") + "\n" +
                configcode::Sign("site-key-0123456789", "%L%P4711") + "\n");
  EXPECT_EQ(status, 0);
  // Every signed code is applied by a terminal with that key.
  platform::ProtectedConfig keyed;
  keyed.ConfigCodeKey = "site-key-0123456789";
  TSetupCore core({.Protection = &keyed});
  core.ReadSetup();
  const std::string id = run("--key " + key + " ID=QX4711", status);
  // The output's final newline is stripped before the code is applied.
  EXPECT_EQ(core.ApplyConfigBarcode(id.substr(0, id.size() - 1)), TConfigCodeResult::Stored);
  EXPECT_EQ(core.FSetup.ID, "QX4711");

  // Without --key the codes are printed unsigned, and a terminal without a key stores them.
  EXPECT_EQ(run("Server=wms.example", status), "%L%Iwms.example\n");
  const std::string layout = run("PictureLayout=Proportional", status);
  EXPECT_EQ(layout, "%L%LProportional\n");
  const platform::ProtectedConfig unkeyed;
  TSetupCore plain({.Protection = &unkeyed});
  plain.ReadSetup();
  EXPECT_EQ(plain.ApplyConfigBarcode(layout.substr(0, layout.size() - 1)),
            TConfigCodeResult::Stored);
  EXPECT_TRUE(plain.FSetup.ProportionalPicture);
  const std::string png = (dir_ / "code.png").string();
  // Given two settings, --png writes code.png and code-2.png, and each must start with the
  // eight-byte PNG signature.
  run("--key " + key + " --png " + png + " ID=QX4711 Port=5000 2>/dev/null", status);
  EXPECT_EQ(status, 0);
  for (const char* name : {"code.png", "code-2.png"}) {
    std::ifstream in(dir_ / name, std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    EXPECT_EQ(std::string(magic, 8), "\x89PNG\r\n\x1a\n") << name;
  }

  // Bad settings are usage errors, in the words of the setup rule where it
  // refuses the value; a short key or a code too long to scan fail.
  const struct {
    const char* args;
    const char* says;
  } bad[] = {
      {"", "give at least one SETTING=VALUE"},
      {"ID=T01", "Scanner ID \"T01\" has 3 characters; it needs exactly 6"},
      {"ID=", "Scanner ID is missing"},
      {"ID=AB*12C", "ID needs six characters without blanks, control characters or '*'"},
      {"Port=0", "Port is missing"},
      {"Port=70000", "Port 70000 is outside 1 to 65535"},
      {"Port=-1", "Port needs a number from 1 to 65535"},
      {"Server=", "Server is missing"},
      {"Server=a*b", "Server needs a host name or address without blanks, control characters"},
      // Bytes no code can carry: a line end would split the printed code.
      {"\"Server=$(printf 'wms\\nexample')\"", "Server needs a host name or address without"},
      {"\"Server=$(printf 'wms\\rexample')\"", "Server needs a host name or address without"},
      {"\"Server=$(printf 'wms\\001example')\"", "Server needs a host name or address without"},
      {"\"Server=$(printf 'wms\\177example')\"", "Server needs a host name or address without"},
      {"\"Server=$(printf 'wms\\377example')\"", "Server needs a host name or address without"},
      {"\"ID=$(printf 'AB\\n12C')\"", "ID needs six characters without blanks, control"},
      {"Colour=red", "unknown setting 'Colour'"},
      {"Server", "'Server' is not SETTING=VALUE"},
      {"PictureLayout=Square", "PictureLayout needs Stretch or Proportional"},
  };
  // Each bad input exits with 2. The printf substitutions are quoted so the shell keeps each as
  // one argument; they put a line feed, a carriage return, another control byte, DEL or a byte
  // above 127 into the value.
  for (const auto& c : bad) {
    const std::string said = run(std::string(c.args) + " 2>&1", status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << c.args;
    EXPECT_NE(said.find(c.says), std::string::npos) << c.args << ": " << said;
  }
  // The help names every setting; one code is "1 code".
  EXPECT_NE(run("--help", status).find("PictureLayout="), std::string::npos);
  const std::string one = run("--sheet " + (dir_ / "one.png").string() + " ID=QX4711 2>&1", status);
  EXPECT_NE(one.find("Sheet of 1 code written to"), std::string::npos) << one;
  // A five-character key and a 60-character server value are not usage errors: both exit with 1.
  std::ofstream(key) << "short\n";
  run("--key " + key + " ID=QX4711 2>/dev/null", status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  run("Server=" + std::string(60, 'h') + " 2>/dev/null", status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A printable sheet: every code on it scans back to the code printed, and
// the labels stand in the order given. Read back as a person's scanner
// would, from the rendered pages (poppler's pdftoppm, zbar's zbarimg).
TEST_F(SettingsCommandTest, ConfigurationSheetsScanBackToTheirCodes) {
  if (std::system("command -v pdftoppm >/dev/null && command -v zbarimg >/dev/null && "
                  "command -v pdftotext >/dev/null") != 0) {
    GTEST_SKIP() << "pdftoppm, pdftotext or zbarimg missing (packages poppler-utils, zbar-tools)";
  }
  int status = -1;
  // Drops empty lines and sorts the rest, so printed and scanned codes are compared whatever order
  // zbarimg reports them in. The order on the sheet is checked through pdftotext instead.
  auto lines = [](std::string text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string key = (dir_ / "site.key").string();
  std::ofstream(key) << "site-key-0123456789\n";
  struct Case {
    std::string args;
    std::string sheet;
    std::string pages;  // the files zbarimg reads
  } cases[] = {
      {"--key " + key + " --title 'Hall 3' Server=wms.example Port=4711 ID=QX4711 TLS=1",
       "sheet.pdf", ""},
      {"ID=AA0001 ID=AA0002 ID=AA0003 ID=AA0004 ID=AA0005 ID=AA0006 ID=AA0007 ID=AA0008 "
       "ID=AA0009 ID=AA0010 ID=AA0011 ID=AA0012",
       "sheet.png", "sheet.png sheet-2.png"},
  };
  for (const auto& c : cases) {
    const std::string sheet = (dir_ / c.sheet).string();
    const std::string printed = Ctl("configcode --sheet " + sheet + " " + c.args, status);
    ASSERT_EQ(status, 0) << c.args;
    // An empty pages field marks the PDF case, whose page is rendered at 150 dpi to page-1.png.
    // Its text must hold the title and then each numbered label and value in the order given. The
    // PNG case's twelve IDs spill over into sheet-2.png, and both pictures are scanned.
    std::string pages = c.pages;
    if (pages.empty()) {
      ASSERT_EQ(
          std::system(("pdftoppm -r 150 -png " + sheet + " " + (dir_ / "page").string()).c_str()),
          0);
      pages = "page-1.png";
      const std::string text = Shell("pdftotext -layout " + sheet + " -", status);
      size_t at = text.find("Hall 3");
      for (const char* label :
           {"1. Server", "wms.example", "2. Port", "4711", "3. ID", "QX4711", "4. TLS"}) {
        const size_t next = text.find(label, at);
        ASSERT_NE(next, std::string::npos) << label << " after " << at << " in:\n" << text;
        at = next;
      }
    }
    std::string paths;
    // Turns each name in the list into a full path under dir_.
    for (std::istringstream in(pages); in >> pages;) paths += " " + (dir_ / pages).string();
    const std::string scanned = Shell("zbarimg --raw -q" + paths + " 2>/dev/null", status);
    EXPECT_EQ(lines(scanned), lines(printed)) << c.args;
  }
}

}  // namespace

// "vorlickctl tls-pin" and the pin codes of "vorlickctl configcode": what
// they print is what a terminal then accepts for that certificate.
TEST_F(SettingsCommandTest, TlsPinOfACertificateGoesIntoSignedPinCodes) {
  auto run = [](const std::string& args, int& status) { return Ctl(args, status); };
  auto cert = testing_tls::MakeCert("host");
  cert->Save(dir_, "host");
  unsigned char* der = nullptr;
  // i2d_X509 allocates the DER buffer when der is null and returns its length. OPENSSL_free
  // releases the buffer after the bytes are written.
  int size = i2d_X509(cert->cert, &der);
  ASSERT_GT(size, 0);
  std::ofstream(dir_ / "host.der", std::ios::binary).write(reinterpret_cast<char*>(der), size);
  OPENSSL_free(der);
  int status = -1;
  // The PEM file and its DER copy give the same pin. A key file or a missing file exits with 1,
  // and no argument exits with 2.
  EXPECT_EQ(run("tls-pin " + cert->certFile, status), cert->pin + "\n");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(run("tls-pin " + (dir_ / "host.der").string(), status), cert->pin + "\n");
  run("tls-pin " + cert->keyFile + " 2>/dev/null", status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  run("tls-pin " + (dir_ / "missing.pem").string() + " 2>/dev/null", status);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  run("tls-pin 2>/dev/null", status);
  EXPECT_EQ(WEXITSTATUS(status), 2);

  const std::string key = (dir_ / "site.key").string();
  std::ofstream(key) << "site-key-0123456789\n";
  std::string codes = run("configcode --key " + key + " TLS=1 Pin=" + cert->pin, status);
  ASSERT_EQ(status, 0) << codes;
  platform::ProtectedConfig keyed;
  keyed.ConfigCodeKey = "site-key-0123456789";
  TSetupCore core({.Protection = &keyed});
  core.ReadSetup();
  std::istringstream lines(codes);
  // Each printed line is one code. Every code must fit in 51 characters and be stored by a
  // terminal holding the same site key.
  for (std::string code; std::getline(lines, code);) {
    EXPECT_LE(code.size(), 51u) << code;
    EXPECT_EQ(core.ApplyConfigBarcode(code), TConfigCodeResult::Stored) << code;
  }
  EXPECT_TRUE(core.FSetup.Tls);
  EXPECT_TRUE(platform::PinMatches(core.TlsPinsInForce(), cert->pin));
  // Invalid TLS and pin values are usage errors and exit with 2.
  for (const char* bad : {"TLS=yes", "Pin=", "Pin=abc", "NextPin=%%%%%%%%%%%%%%%%%%%%%%%%"}) {
    run(std::string("configcode ") + bad + " 2>/dev/null", status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << bad;
  }
}

// TLS lines appear once an installation uses TLS; an unusable protected pin
// is named.
TEST_F(SettingsCommandTest, ShowsTlsOnceUsed) {
  const std::string pin = "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=";
  PutFile("vorlick.ini", "[SCANNER]\nID=AB12CD\n[TCPIP]\nTLS=1\nTLSPin=" + pin + "\n");
  PutFile("vorlick-protected.ini", "TLSPin=not-a-pin\n");
  std::filesystem::permissions(Prog("vorlick-protected.ini"), std::filesystem::perms(0600));
  int status = 0;
  std::string out = Run("--dir " + (dir_ / "prog").string(), status);
  EXPECT_EQ(status, 0);
  // TLS settings are listed in this order, with TLSCAFile empty when none is set. The protected
  // TLSPin still shows as set in place of the ini's, with a separate warning that it is unusable.
  EXPECT_NE(out.find("\nTLS=1\nTLSPin=" + pin + "\nTLSCAFile=\n"), std::string::npos) << out;
  EXPECT_NE(out.find("TLSPin=set (in place of the one in vorlick.ini)"), std::string::npos) << out;
  EXPECT_NE(out.find("TLSPin of the protected configuration is unusable"), std::string::npos)
      << out;
}
