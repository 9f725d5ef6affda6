// vorlickctl as an administrator runs it: real process, real files.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

struct Result {
  int status = -1;
  std::string out, err;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Dir() {
  return testing::TempDir();
}

Result Ctl(const std::string& args) {
  // CTest runs the cases of this file as separate processes at once: each
  // process has output files of its own.
  std::string tag = std::to_string(::getpid());
  std::string out = Dir() + "ctl-" + tag + ".out", err = Dir() + "ctl-" + tag + ".err";
  std::string cmd = std::string(VORLICKCTL) + " " + args + " >" + out + " 2>" + err;
  int raw = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  r.out = Slurp(out);
  r.err = Slurp(err);
  return r;
}

std::string Write(const std::string& name, const std::string& bytes) {
  std::string path = Dir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

}  // namespace

TEST(Replay, RendersEventsAndPrintsEffects) {
  std::string a =
      Write("a.stream", "C\nI PWD\n6 1000 2000 3000 4000 7 OK\nB 3\nU ftp.site;upd;hunter2\n");
  std::string b = Write("b.stream", "X\nP N 1 1 Hi\n");
  std::string png = Dir() + "out.png";
  Result r = Ctl("replay --led 32768 " + a + " " + b + " " + png);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "inputmode 1\nbutton 7 10 10 20 11 OK\nbeep 3\nupdate ftp.site;upd;***\n"
            "inputmode 0\nsignature\n" +
                png + "\n");
  EXPECT_EQ(r.out.find("hunter2"), std::string::npos);
  QImage img(QString::fromStdString(png));
  EXPECT_EQ(img.size(), QSize(240, 170));
  EXPECT_EQ(img.pixel(100, 100), qRgb(255, 255, 255));

  r = Ctl("replay --factor 4 " + a + " " + png);
  EXPECT_EQ(r.status, 0) << r.err;
  img = QImage(QString::fromStdString(png));
  EXPECT_EQ(img.size(), QSize(960, 680));
  EXPECT_EQ(img.pixel(100, 100), qRgb(128, 128, 128));  // --led 0: no connection shown yet
}

TEST(Replay, ConversionErrorIsReportedAndTheNextEventRuns) {
  std::string bad = Write("bad.stream", "H 0x0000FF\nC\n2 1-2 0 0 0 1\nH 0x00FF00\nC\n");
  std::string good = Write("good.stream", "B 1\n");
  std::string png = Dir() + "err.png";
  Result r = Ctl("replay " + bad + " " + good + " " + png);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("EConvertError: '1-2' is not a valid integer value"), std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("beep 1"), std::string::npos);
  EXPECT_EQ(QImage(QString::fromStdString(png)).pixel(5, 5), qRgb(0, 0, 255));
}

TEST(Replay, BadArgumentsGiveUsage) {
  std::string a = Write("c.stream", "C\n");
  for (const std::string& args :
       std::vector<std::string>{"", "out.png", "--factor 3 " + a + " x.png",
                                "--led red " + a + " x.png", "--bogus " + a + " x.png"}) {
    Result r = Ctl("replay " + args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_FALSE(r.err.empty()) << args;
  }
  // A file that cannot be read is a failure, as in every command.
  Result missing = Ctl("replay " + Dir() + "missing.stream " + Dir() + "x.png");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  EXPECT_EQ(Ctl("replay " + a + " /nonexistent/dir/x.png").status, 1);
  EXPECT_EQ(Ctl("no-such-command").status, 2);
  EXPECT_EQ(Ctl("--help").status, 0);
}

TEST(Scramble, RoundTripsAndDecodes) {
  Result s = Ctl("scramble --key Vk#4180z 'Lot 42/A'");
  ASSERT_EQ(s.status, 0);
  std::string hex = s.out.substr(0, s.out.size() - 1);
  EXPECT_EQ(hex.size(), 16u);
  EXPECT_EQ(Ctl("descramble --key Vk#4180z " + hex).out, "Lot 42/A\n");
  EXPECT_NE(Ctl("descramble --key other " + hex).out, "Lot 42/A\n");
  EXPECT_EQ(Ctl("decode --key Vk#4180z B" + hex).out, "barcode: Lot 42/A\n");
  EXPECT_EQ(Ctl("decode 'KCE(ABC123#vorlick#10000'").out,
            "identification: scanner ABC123, program vorlick, version 10000\n");
  // Key names with the meanings the host tool prints, from the same table.
  EXPECT_EQ(Ctl("decode K#10").out, "key 10 (F10)\n");
  EXPECT_EQ(Ctl("decode K#5").out, "key 5 (F5)\n");
  EXPECT_EQ(Ctl("decode K#L").out, "key L (Left)\n");
  EXPECT_EQ(Ctl("decode K#13").out, "key 13 (host button 13)\n");
  EXPECT_EQ(Ctl("decode K#X").out, "key X (not a key name the terminal sends)\n");
  EXPECT_EQ(Ctl("decode K#C").out,
            "key C (Clear or Escape; also the answer to a cancelled signature)\n");
  // The terminal never sends a closing parenthesis.
  Result ident = Ctl("decode 'KCE(ABC123#vorlick#10000)'");
  EXPECT_EQ(ident.status, 1);
  EXPECT_EQ(ident.out.find("version 10000)"), std::string::npos) << ident.out;
  EXPECT_NE(ident.out.find("malformed"), std::string::npos) << ident.out;
  // A wrong key gives control bytes: escaped, never raw.
  Result wrong = Ctl("decode --key other B" + hex);
  EXPECT_EQ(wrong.status, 0);
  for (char c : wrong.out.substr(0, wrong.out.size() - 1)) {
    EXPECT_TRUE(c >= 32 && c < 127) << static_cast<int>(static_cast<unsigned char>(c));
  }
  EXPECT_EQ(Ctl("descramble XYZ").status, 1);
  EXPECT_EQ(Ctl("scramble").status, 2);
}

TEST(CommandLine, EveryCommandFollowsTheUsualConventions) {
  for (const char* name : {"replay", "scramble", "descramble", "decode", "settings", "sysinfo",
                           "unzip", "ftpget", "support"}) {
    for (const char* flag : {"-h", "--help"}) {
      Result r = Ctl(std::string(name) + " " + flag);
      EXPECT_EQ(r.status, 0) << name << " " << flag;
      EXPECT_EQ(r.out.rfind(std::string("usage: vorlickctl ") + name + " ", 0), 0u) << r.out;
      EXPECT_EQ(r.out.back(), '\n') << name;
      EXPECT_EQ(r.err, "") << name;
    }
    Result r = Ctl(std::string(name) + " --no-such-option x");
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_NE(r.err.find("no-such-option"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.back(), '\n') << name;
  }
}

TEST(CommandLine, SupportRefusesWhatItCannotUse) {
  struct Case {
    std::string args;
    int status;
    const char* says;
  } cases[] = {
      {"support extra", 2, "unexpected argument"},
      {"support --timeout 0", 2, "--timeout needs milliseconds"},
      {"support --timeout soon", 2, "--timeout needs milliseconds"},
      {"support --dir " + Dir() + "no-such-folder", 1, "give the folder that holds the terminal"},
  };
  for (const auto& c : cases) {
    Result r = Ctl(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
}

TEST(CommandLine, DoubleDashEndsTheOptions) {
  Result dashed = Ctl("scramble --key K -- --text");
  ASSERT_EQ(dashed.status, 0) << dashed.err;
  Result back = Ctl("descramble --key K " + dashed.out.substr(0, dashed.out.size() - 1));
  EXPECT_EQ(back.out, "--text\n");
  // Options after the first argument are still options.
  Result later = Ctl("descramble " + dashed.out.substr(0, dashed.out.size() - 1) + " --key K");
  EXPECT_EQ(later.out, "--text\n");
}

TEST(CommandLine, DrawingToolsPrintNoQtWarningsWithoutASession) {
  std::string a = Write("quiet.stream", "H 0xFFFFFF\nC\nP N 1 1 Hi\n");
  Result r = Ctl("replay " + a + " " + Dir() + "quiet.png");
  // Ctl runs through a shell: clear the session folder for this one call.
  std::string cmd = "env -u XDG_RUNTIME_DIR " + std::string(VORLICKCTL) + " replay " + a + " " +
                    Dir() + "quiet.png 2>&1 >/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string err;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) err.append(buf, n);
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Unzip, AFailedEntryMakesTheExitStatusOne) {
  const std::string data = std::string(VORLICK_TESTDATA_DIR) + "/zip/";
  struct Case {
    const char* archive;
    int status;
    const char* line;  // expected in the output
  } cases[] = {
      {"zip2_files_and_dirs.zip", 0, "unzip_completed"},
      {"sharpcompress_Zip.bzip2.zip", 1, "file_Failure -6"},  // method not supported
      {"sharpcompress_zipcrypto.zip", 1, "file_Failure -7"},  // encrypted
  };
  for (const Case& c : cases) {
    const std::string out = Dir() + "unzip-" + std::to_string(::getpid());
    Result r = Ctl("unzip " + data + c.archive + " " + out);
    EXPECT_EQ(r.status, c.status) << c.archive << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find(c.line), std::string::npos) << c.archive << "\n" << r.out;
    EXPECT_EQ(r.err.empty(), c.status == 0) << c.archive << "\n" << r.err;
  }
}

// Each pitfall of docs/host-protocol.md in a stream made for it: lint names
// it (with the file, line and event) and fails; the corrected stream passes.
TEST(Lint, FindsEachPitfall) {
  const std::string ok = "H 0xFFFFFF\nC\n";
  struct Case {
    const char* name;
    std::string stream;
    std::string warning;  // expected in the one line of findings
    int line;
  } cases[] = {
      {"lower-case hex", ok + "F 0xff8000\n",
       "has lower-case hex digits, which count as 0 (reads as 0x008000)", 3},
      {"conversion error", ok + "2 1-2 0 0 0 1\nB 1\n",
       "a number does not convert ('1-2' is not a valid integer value): the terminal stops this "
       "batch here and skips lines 4 to 4",
       3},
      {"past the last column", ok + "P N 25 3 Too long here\n", "runs to column 37, past column 30",
       3},
      {"past the last row", ok + "P N 1 19 Low\n", "is in row 19, outside rows 1 to 18", 3},
      {"free text past the edge", ok + "F 0x000000\n1 23000 8000 Wide\n",
       "runs past the edge of the picture", 4},
      {"UTF-8", ok + "P N 1 1 Caf\xC3\xA9\n",
       "holds UTF-8 (\"\xC3\xA9\" as the bytes C3 A9), which the terminal shows as "
       "\"\xC3\x83\xC2\xA9\"",
       3},
      {"undefined byte", ok + "P N 1 1 a\x81z\n",
       "holds the byte \\x81, which is no character of Windows-1252", 3},
      {"CR line ends", "H 0xFFFFFF\r\nC\r\nP N 1 1 Hi\r\n", "holds the control character \\x0D", 3},
      {"button over text", ok + "P N 3 14 SCAN ITEM\n6 400 28000 7600 31600 1 Back\n",
       "host button 1 \"Back\" covers the text \"SCAN ITEM\" (event 1, line 3)", 4},
      {"caption with a space", ok + "6 400 32377 7600 36518 1 Go back\n",
       "holds a space: the caption ends there and shows as \"Go\"", 3},
      {"draws before it clears", "H 0xFFFFFF\nP N 1 1 x\nC\n",
       "C clears the picture after line 2 of this batch drew on it", 3},
      {"clears before a background", "C\nP N 1 1 x\n", "C clears with the batch's start background",
       1},
      {"lower-case input mode", ok + "I pwd\n", "changes nothing: only PWD and NUM", 3},
      {"unknown command", ok + "p N 1 1 x\n", "unknown command \"p\"", 3},
      {"broken delivery line", ok + "Y ACK x\n", "is no acknowledged-delivery line", 3},
      {"unfinished last line", ok + "P N 1 1 x",
       "the stream ends inside a line (\"P N 1 1 x\" has no LF after it)", 3},
  };
  for (const Case& c : cases) {
    std::string path = Write("lint.stream", c.stream);
    Result r = Ctl("lint " + path);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    std::string prefix = path + ":" + std::to_string(c.line) + ": event 1: ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.warning), std::string::npos) << c.name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
  }
  std::string clean = Write("clean.stream", ok + "F 0x000000\nP I 1 1  TITLE\nP N 1 3 Hello\n"
                                                 "1 2400 8000 Free text\nS 1\nP N 1 5 Big\n"
                                                 "6 400 32377 7600 36518 1 Back\nI NUM\nB 1\n"
                                                 "Y HELLO 1 0123456789abcdef0123456789abcdef\n"
                                                 "Y ACK 12\n");
  Result r = Ctl("lint " + clean);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
}

TEST(Lint, ButtonsStayOverLaterEventsAndKeepTheirPlaceAtFactorFour) {
  // A button of the first event hides text of the second; the same button
  // sent again is kept once.
  std::string first = Write("first.stream", "H 0xFFFFFF\nC\n6 400 28000 7600 31600 1 Back\n");
  std::string second =
      Write("second.stream", "H 0xFFFFFF\nC\nP N 1 15 Type it\n6 400 28000 7600 31600 1 Back\n");
  Result r = Ctl("lint " + first + " " + second);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, second +
                       ":3: event 2: text \"Type it\" lies under host button 1 \"Back\" "
                       "(event 1, line 3): the button hides it\n");
  // Kept in proportion, a button on a wide form keeps its place over the
  // picture; one below the design form stays outside the wide one too.
  // Stretched (the default), the factor enters the button's pixels twice:
  // the design form's button lies below the wide form.
  std::string button = Write("wide.stream", "H 0xFFFFFF\nC\n6 400 32377 7600 36518 1 Back\n");
  EXPECT_EQ(Ctl("lint " + button).status, 0);
  r = Ctl("lint --factor 4 --proportional " + button);
  EXPECT_EQ(r.status, 0) << r.err;
  r = Ctl("lint --factor 4 " + button);
  EXPECT_NE(r.err.find("reaches outside the form (480 x 640)"), std::string::npos) << r.err;
  std::string below = Write("below.stream", "H 0xFFFFFF\nC\n6 400 60000 7600 64000 1 Far\n");
  r = Ctl("lint " + below);
  EXPECT_NE(r.err.find("reaches outside the form (240 x 339)"), std::string::npos) << r.err;
  r = Ctl("lint --factor 4 " + below);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("reaches outside the form (480 x 640)"), std::string::npos) << r.err;
  EXPECT_EQ(Ctl("lint").status, 2);
  EXPECT_EQ(Ctl("lint " + Dir() + "missing.stream").status, 1);
}

// A line longer than the terminal keeps is dropped whole there: lint says
// so, also when the line comes in several parts of the file, and a line of
// exactly the limit is no finding.
TEST(Lint, ReportsALineTheTerminalDropsAsTooLong) {
  const size_t limit = 1024 * 1024;
  const std::string head = "H 0xFFFFFF\nC\n";
  std::string over = Write("over.stream", head + "7 " + std::string(2 * limit, 'x') + "\nB 1\n");
  Result r = Ctl("lint " + over);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(over + ":3: event 1: a line of " + std::to_string(2 * limit + 2) +
                       " bytes (\"7 xxx"),
            std::string::npos)
      << r.err.substr(0, 400);
  EXPECT_NE(r.err.find("is longer than the terminal keeps of a line (1048576 bytes): it drops "
                       "the line whole"),
            std::string::npos)
      << r.err.substr(0, 400);
  std::string exact = Write("exact.stream", head + "7 " + std::string(limit - 2, 'x') + "\n");
  r = Ctl("lint " + exact);
  EXPECT_EQ(r.err.find("longer than the terminal keeps"), std::string::npos)
      << r.err.substr(0, 400);
}

TEST(Replay, FormShowsHeadPictureAndHostButtons) {
  std::string a = Write("form.stream", "H 0xFF0000\nC\n6 400 28000 7600 31600 1 Back\n");
  std::string png = Dir() + "form.png";
  Result r = Ctl("replay --form --led 32768 " + a + " " + png);
  EXPECT_EQ(r.status, 0) << r.err;
  // The button hides nothing here: no warning.
  EXPECT_EQ(r.err, "");
  QImage img(QString::fromStdString(png));
  ASSERT_EQ(img.size(), QSize(240, 339));
  EXPECT_EQ(img.pixel(140, 12), qRgb(0, 0, 255));      // head strip
  EXPECT_EQ(img.pixel(168, 10), qRgb(0, 128, 0));      // indicator in the --led colour
  EXPECT_EQ(img.pixel(200, 100), qRgb(255, 0, 0));     // picture: the red background
  EXPECT_EQ(img.pixel(4, 160), qRgb(112, 112, 112));   // the button's left edge at form x 4
  EXPECT_EQ(img.pixel(20, 150), qRgb(225, 225, 225));  // inside it, over the picture
  EXPECT_EQ(img.pixel(200, 210), qRgb(35, 252, 46));   // input line below the display
  r = Ctl("replay --form --factor 4 " + a + " " + png);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(QImage(QString::fromStdString(png)).size(), QSize(480, 640));
}

// A host written for factor-4 devices: its button over the text of row 17,
// at the form pixels its coordinates give; the fill over the whole display
// area (22 to 496). Kept in proportion, the picture ends at 362 and the
// button lands elsewhere.
TEST(Replay, FormStretchesThePictureUnlessKeptInProportion) {
  std::string a = Write("factor4.stream",
                        "H 0xFF0000\nC\nP I 1 17 [SAVE] SAVE SAVE\n6 0 4989 600 5271 1 SAVE\n");
  std::string png = Dir() + "factor4.png";
  Result r = Ctl("replay --form --factor 4 " + a + " " + png);
  EXPECT_EQ(r.status, 0) << r.err;
  QImage img(QString::fromStdString(png));
  ASSERT_EQ(img.size(), QSize(480, 640));
  EXPECT_EQ(img.pixel(0, 430), qRgb(112, 112, 112));   // the button's left edge
  EXPECT_EQ(img.pixel(10, 428), qRgb(225, 225, 225));  // inside it
  EXPECT_EQ(img.pixel(95, 430), qRgb(112, 112, 112));  // its right edge at x 95
  EXPECT_EQ(img.pixel(150, 426), qRgb(0, 0, 0));       // the text cells beside it, row 17
  for (int y : {23, 300, 420, 495}) EXPECT_EQ(img.pixel(300, y), qRgb(255, 0, 0)) << y;
  r = Ctl("replay --form --factor 4 --proportional " + a + " " + png);
  EXPECT_EQ(r.status, 0) << r.err;
  img = QImage(QString::fromStdString(png));
  EXPECT_EQ(img.pixel(10, 428), qRgb(255, 0, 0));  // no button there
  EXPECT_EQ(img.pixel(150, 312), qRgb(0, 0, 0));   // row 17 kept in proportion
  EXPECT_EQ(img.pixel(150, 426), qRgb(255, 0, 0));
}

TEST(Lint, ScriptBlocksAreEventsWithTheFilesLineNumbers) {
  std::string script =
      Write("lint.host", "# first screen\r\nH 0xFFFFFF\r\nC\r\n\r\n  \n# second\nC\nP N 1 1 x\n");
  Result r = Ctl("lint --script " + script);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(script + ":7: event 2: C clears with the batch's start background", 0), 0u)
      << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(Ctl("lint --script " + Write("empty.host", "# nothing\n\n")).status, 1);
  // The same file read as one receive event: its comment lines are commands.
  r = Ctl("lint " + script);
  EXPECT_NE(r.err.find(script + ":1: event 1: unknown command \"#\""), std::string::npos) << r.err;
}

// A stream far larger than any batch is read, checked and drawn in parts:
// memory stays near what the program needs anyway, whatever the stream's
// size; the picture is the one the stream's last commands draw.
TEST(Replay, ALargeStreamIsReadInPartsInLittleMemory) {
  // Written piece by piece: the child's peak memory counts this process's
  // at the time it starts.
  const std::string path = Dir() + "large-" + std::to_string(::getpid()) + ".stream";
  {
    std::ofstream out(path, std::ios::binary);
    std::string piece;
    for (int i = 0; i < 95325; ++i) piece += "H 0x00FF00\n";
    for (int i = 0; i < 64; ++i) out << piece;
    out << "H 0xFF0000\nC\nP N 1 1 end\n";
  }
  const std::string png = Dir() + "large-" + std::to_string(::getpid()) + ".png";
  Result r = Ctl("replay " + path + " " + png);
  EXPECT_EQ(r.status, 0) << r.err;
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  EXPECT_LT(children.ru_maxrss, 128 * 1024) << "KiB at most, for a stream of 64 MiB";
  QImage img(QString::fromStdString(png));
  ASSERT_EQ(img.size(), QSize(240, 170));
  EXPECT_EQ(img.pixel(200, 100), qRgb(255, 0, 0));
  r = Ctl("lint " + path);
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
  std::remove(path.c_str());
  std::remove(png.c_str());
}

TEST(Lint, ManyButtonsAndTextsTakeSecondsAndListEachKindOnce) {
  // 20,000 host buttons and 20,000 texts under them, and a last line without
  // its end longer than the terminal keeps.
  std::string stream = "H 0xFFFFFF\nC\n";
  for (int i = 0; i < 20000; ++i) {
    stream += "6 400 28000 7600 31600 " + std::to_string(100 + i) + " B\n";
    stream += "P N 2 " + std::to_string(14 + i % 2) + " T" + std::to_string(i) + "\n";
  }
  stream += "P N 1 1 " + std::string(1536 * 1024, 'x');
  const std::string path = Write("crowded.stream", stream);
  const auto start = std::chrono::steady_clock::now();
  Result r = Ctl("lint " + path);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 1);
  EXPECT_LT(seconds, 60.0) << "did not grow with buttons times texts";
  rusage children{};
  getrusage(RUSAGE_CHILDREN, &children);
  EXPECT_LT(children.ru_maxrss, 400 * 1024) << "KiB at most";
  EXPECT_LT(std::count(r.err.begin(), r.err.end(), '\n'), 100) << r.err.substr(0, 2000);
  for (const char* said :
       {"more than 256 host buttons: the terminal removes the oldest",
        "more findings like this one: text \"T", "more findings like this one: host button",
        "the stream ends inside a line of 1572872 bytes"}) {
    EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err.substr(0, 2000);
  }
}

// Every kind of line the terminal refuses, each reported with its line
// number; a good map passes; bad arguments give the usage.
TEST(KeymapCheck, ReportsEveryUnusableLineWithItsNumber) {
  const std::string bad = Write("bad-keymap.ini",
                                "# device X\n"
                                "F13=K#1\n"
                                "F14\n"                // 3: no "="
                                "=K#2\n"               // 4: no key
                                "Frobnicate=K#1\n"     // 5: unknown key
                                "F1, F2=K#1\n"         // 6: two keys
                                "F15=K#13\n"           // 7: unknown message
                                "F16=Jump\n"           // 8: unknown action
                                "F17=Char:ab\n"        // 9: not one character
                                "F13=K#2\n"            // 10: a key twice
                                "F18=\n"               // swallowed: fine
                                "Ctrl+==Char:=\r\n");  // fine
  Result r = Ctl("keymap check " + bad);
  EXPECT_EQ(r.status, 1) << r.err;
  const struct {
    int line;
    const char* says;
  } want[] = {{3, "names no key: no \"=\""},     {4, "names no key: nothing before"},
              {5, "unknown key \"Frobnicate\""}, {6, "more than one key"},
              {7, "unknown message \"K#13\""},   {8, "unknown action \"Jump\""},
              {9, "Char: takes one character"},  {10, "maps a key twice: F13 is mapped on line 2"}};
  std::istringstream lines(r.out);
  std::string line;
  for (const auto& w : want) {
    ASSERT_TRUE(std::getline(lines, line)) << r.out;
    EXPECT_EQ(line.rfind(bad + ":" + std::to_string(w.line) + ": ", 0), 0u) << line;
    EXPECT_NE(line.find(w.says), std::string::npos) << line;
  }
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, bad +
                      ": 8 lines the terminal cannot use (it leaves them out and logs them); 3 "
                      "keys mapped");
  EXPECT_FALSE(std::getline(lines, line)) << r.out;

  const std::string good = Write("good-keymap.ini", "; ok\nF13=K#1\nCtrl+F1=Setup\nF19=\n");
  r = Ctl("keymap check " + good);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, good + ": 3 keys mapped, every line usable\n");

  // The [KeyMap] section of a protected configuration, its settings apart.
  const std::string prot =
      Write("prot-keymap.ini", "AdminPassword=x\n[KeyMap]\nF13=K#1\nF14=Nope\n[Other]\nA=B\n");
  r = Ctl("keymap check --protected " + prot);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.rfind(prot + ":4: names no action", 0), 0u) << r.out;

  Result missing = Ctl("keymap check " + Dir() + "no-such-keymap.ini");
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  for (const std::string& args :
       std::vector<std::string>{"", "check", "verify " + good, "check " + good + " " + good}) {
    Result u = Ctl("keymap " + args);
    EXPECT_EQ(u.status, 2) << args;
    EXPECT_NE(u.err.find("usage: vorlickctl keymap check [--protected] FILE"), std::string::npos)
        << u.err;
  }
  Result help = Ctl("keymap --help");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: vorlickctl keymap check [--protected] FILE", 0), 0u) << help.out;
}
