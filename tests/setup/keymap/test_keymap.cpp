// The key map's lines: what each kind of line maps, and every kind of line
// that is refused as a whole.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QKeyEvent>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/progfile.h"
#include "setup/keymap/keymap.h"

namespace fs = std::filesystem;
using keymap::TKeyAction;
using Kind = keymap::TKeyAction::Kind;

namespace {

// Builds the expected action for a message line. Cases compare whole actions, so both kind and
// message must match what the parser made.
TKeyAction Message(const char* m) {
  TKeyAction a;
  a.kind = Kind::Message;
  a.message = m;
  return a;
}
// Builds the expected action for a kind without a message; character stays 0 except for
// Kind::Character.
TKeyAction Of(Kind kind, char16_t c = 0) {
  TKeyAction a;
  a.kind = kind;
  a.character = c;
  return a;
}

}  // namespace

TEST(KeyMapLine, EachKindOfActionAndKeyName) {
  struct Case {
    const char* line;
    const char* key;
    TKeyAction action;
    const char* text;  // the action as the map writes it back
  } cases[] = {
      {"F13=K#1", "F13", Message("K#1"), "K#1"},
      {"  ctrl+f1 =  k#12 ", "Ctrl+F1", Message("K#12"), "K#12"},
      {"Launch (0)=K#u", "Launch (0)", Message("K#U"), "K#U"},
      {"Tools=K#D", "Tools", Message("K#D"), "K#D"},
      {"Num+Enter=K#L", "Num+Enter", Message("K#L"), "K#L"},
      {"Escape=K#R", "Esc", Message("K#R"), "K#R"},
      {"Alt+Ctrl+X=K#C", "Ctrl+Alt+X", Message("K#C"), "K#C"},
      {"F14=enter", "F14", Of(Kind::Enter), "Enter"},
      {"F15=CLEAR", "F15", Of(Kind::Clear), "Clear"},
      {"F16=Backspace", "F16", Of(Kind::Backspace), "Backspace"},
      {"F17=Keyboard", "F17", Of(Kind::Keyboard), "Keyboard"},
      {"F18=Setup", "F18", Of(Kind::Setup), "Setup"},
      {"F19=", "F19", Of(Kind::Swallow), ""},
      {"F20=Char:x", "F20", Of(Kind::Character, u'x'), "Char:x"},
      // "=" and ";" as characters and as keys; a space by its code.
      {"F21=Char:=", "F21", Of(Kind::Character, u'='), "Char:="},
      {"F22=char:;", "F22", Of(Kind::Character, u';'), "Char:;"},
      {"F23=Char:U+0020", "F23", Of(Kind::Character, u' '), "Char:U+0020"},
      {"F24=Char:u+e9", "F24", Of(Kind::Character, u'\u00e9'), "Char:U+00E9"},
      {"==Enter", "=", Of(Kind::Enter), "Enter"},
      {"Ctrl+==Char:=", "Ctrl+=", Of(Kind::Character, u'='), "Char:="},
      {"+=K#2", "+", Message("K#2"), "K#2"},
      {"#=K#3", "#", Message("K#3"), "K#3"},
      {";=K#4", ";", Message("K#4"), "K#4"},
      {"a=K#5", "A", Message("K#5"), "K#5"},
  };
  // Each case checks the key name as the map normalizes it ("Alt+Ctrl+X" becomes "Ctrl+Alt+X",
  // "Escape" becomes "Esc"), the parsed action, and the text written back, where "u+e9" comes back
  // as "U+00E9".
  for (const auto& c : cases) {
    auto parsed = keymap::ParseKeyMapLine(c.line);
    // ParseKeyMapLine returns a variant. get_if yields null unless an entry was parsed, and the
    // ASSERT ends the test before that null is used.
    const auto* entry = std::get_if<keymap::TKeyMapEntry>(&parsed);
    ASSERT_NE(entry, nullptr) << c.line;
    EXPECT_EQ(entry->key, c.key) << c.line;
    EXPECT_EQ(entry->action, c.action) << c.line;
    EXPECT_EQ(entry->action.Text(), c.text) << c.line;
  }
  // Blank lines and lines opened by "#" or ";" parse to nothing. "#=K#3" and ";=K#4" above are
  // still keys, because there "=" follows the sign directly.
  for (const char* nothing : {"", "   \t", "# F13=K#1", "; comment", "#", ";;"}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(keymap::ParseKeyMapLine(nothing)))
        << nothing;
  }
}

TEST(KeyMapLine, EveryKindOfBadLineIsRefusedWithItsReason) {
  struct Case {
    const char* line;
    const char* brief;
    const char* says;  // part of the reason
  } cases[] = {
      {"F13", "names no key", "no \"=\""},
      {"[KeyMap]", "names no key", "no \"=\""},
      {"=K#1", "names no key", "nothing before"},
      {"Frobnicate=K#1", "names no key", "unknown key \"Frobnicate\""},
      {"Ctrl+=", "names no key", "unknown key \"Ctrl+\""},
      {"F36=K#1", "names no key", "unknown key \"F36\""},
      {"F1, F2=K#1", "names no key", "more than one key"},
      {"F13=K#13", "names no action", "unknown message \"K#13\""},
      {"F13=K#0", "names no action", "unknown message"},
      {"F13=K#", "names no action", "unknown message"},
      {"F13=Return", "names no action", "unknown action \"Return\""},
      {"F13=K#1 K#2", "names no action", "unknown message"},
      {"F13=Char:", "names no action", "one character"},
      {"F13=Char:ab", "names no action", "one character"},
      {"F13=Char:U+00G1", "names no action", "one character"},
      {"F13=Char:U+12345", "names no action", "one character"},
      {"F13=Char:U+0007", "names no action", "control code"},
      {"F13=Char:U+4E2D", "names no action", "code page"},
  };
  // Every refusal carries one of two briefs, "names no key" or "names no action", plus a reason of
  // which only a part is checked. For example, "F13=K#1 K#2" is read as one unknown message, not
  // two.
  for (const auto& c : cases) {
    auto parsed = keymap::ParseKeyMapLine(c.line);
    const auto* problem = std::get_if<keymap::TKeyMapProblem>(&parsed);
    ASSERT_NE(problem, nullptr) << c.line;
    EXPECT_EQ(problem->brief, c.brief) << c.line;
    EXPECT_NE(problem->reason.find(c.says), std::string::npos) << c.line << ": " << problem->reason;
  }
}

TEST(KeyMap, RefusedLinesChangeNothingAndProtectedLinesWin) {
  keymap::TKeyMap map;
  const auto problems = map.AddText(
      "\xEF\xBB\xBF# device X\r\nF13=K#1\r\nF14=K#13\r\nF13=K#2\r\nF15=Enter\r\nF16=\r\nF17=K#D");
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].line, 3);
  EXPECT_EQ(problems[0].brief, "names no action");
  EXPECT_EQ(problems[1].line, 4);
  EXPECT_EQ(problems[1].brief, "maps a key twice");
  EXPECT_NE(problems[1].reason.find("line 2"), std::string::npos) << problems[1].reason;
  // Four keys remain: F13, F15, F16 (empty action, swallowed) and F17. F14 and the second F13
  // added nothing.
  EXPECT_EQ(map.Size(), 4u);
  EXPECT_EQ(map.Find("F13")->action, Message("K#1"));  // the later line changed nothing
  EXPECT_EQ(map.Find("F13")->Source(), "keymap.ini line 2");
  EXPECT_EQ(map.Find("F14"), nullptr);

  // Protected lines carry the caller's numbers. F13=K#9 replaces the ini's F13, F15=Nonsense is
  // refused and leaves the ini's Enter, and F18 is new. That makes five keys, two of them
  // protected.
  const auto refused = map.AddProtected({{4, "F13=K#9"}, {5, "F15=Nonsense"}, {6, "F18=Setup"}});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].line, 5);
  EXPECT_EQ(map.Find("F13")->action, Message("K#9"));
  EXPECT_TRUE(map.Find("F13")->fromProtected);
  EXPECT_EQ(map.Find("F15")->action, Of(Kind::Enter));  // the refused line replaced nothing
  EXPECT_EQ(map.Find("F16")->action, Of(Kind::Swallow));
  EXPECT_EQ(map.Size(), 5u);
  EXPECT_EQ(map.CountProtected(), 2u);
}

TEST(KeyMap, PressedKeysAreFoundByTheNameTheMapWrites) {
  keymap::TKeyMap map;
  ASSERT_TRUE(map.AddText("ctrl+f1=K#1\nLaunch (0)=K#2\nClear=K#3\nNum+5=K#4\nShift=\n").empty());
  // Builds a key press with the given modifiers and native key code and looks it up. "-" stands
  // for no entry, while a found Swallow entry yields its empty message.
  auto find = [&](int key, Qt::KeyboardModifiers mods, quint32 native = 0) {
    QKeyEvent e(QEvent::KeyPress, key, mods, 0, native, 0);
    const keymap::TKeyMapEntry* entry = map.Find(e);
    return entry ? entry->action.message : std::string("-");
  };
  EXPECT_EQ(find(Qt::Key_F1, Qt::ControlModifier), "K#1");
  EXPECT_EQ(find(Qt::Key_F1, Qt::NoModifier), "-");
  // Modifiers must match exactly: an extra Shift misses Ctrl+F1.
  EXPECT_EQ(find(Qt::Key_F1, Qt::ControlModifier | Qt::ShiftModifier), "-");
  EXPECT_EQ(find(Qt::Key_Launch0, Qt::NoModifier), "K#2");
  // The Delete key with this native code is looked up as Clear. Without the code it is looked up
  // as Delete, which is not mapped.
  EXPECT_EQ(find(Qt::Key_Delete, Qt::NoModifier, 0xFF0B), "K#3");  // X11's Clear
  EXPECT_EQ(find(Qt::Key_Delete, Qt::NoModifier), "-");
  EXPECT_EQ(find(Qt::Key_5, Qt::KeypadModifier), "K#4");
  EXPECT_EQ(find(Qt::Key_5, Qt::NoModifier), "-");
  EXPECT_EQ(find(Qt::Key_Shift, Qt::ShiftModifier), "");  // found, swallowed
  EXPECT_EQ(keymap::KeyName(Qt::Key_unknown, Qt::ControlModifier), "");
}

TEST(KeyMap, LoadLogsEachRefusedLineWithItsNumberButNoProtectedText) {
  // The folder name carries the process id, so concurrent test processes do not share it. It is
  // removed first in case an earlier run left files behind.
  const fs::path dir = fs::path(testing::TempDir()) / ("keymap-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // Pointing the program file into the folder makes the load write its log there as
  // vorlick.err.txt, which the test reads below. The override is cleared at the end.
  platform::OverrideProgramFile((dir / "vorlick").string());
  std::ofstream(dir / "keymap.ini") << "F13=K#1\nF14=Jump\n";
  platform::ProtectedConfig protection;
  protection.KeyMapLines = {{7, "F15=SecretWord"}, {8, "F16=K#2"}};
  const keymap::TKeyMap map = keymap::LoadKeyMap(dir.string() + "/", protection);
  EXPECT_EQ(map.Size(), 2u);
  std::ifstream in(dir / "vorlick.err.txt");
  std::stringstream log;
  log << in.rdbuf();
  const std::string text = log.str();
  EXPECT_NE(text.find("Key map: keymap.ini line 2 refused: names no action: unknown action "
                      "\"Jump\""),
            std::string::npos)
      << text;
  // A refused protected line is logged with its number and brief only, and the log line ends right
  // after the brief, so the line's text never reaches the log.
  EXPECT_NE(text.find("Key map: protected configuration [KeyMap] line 7 refused: names no "
                      "action\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("SecretWord"), std::string::npos) << text;
  EXPECT_NE(text.find("Key map: 2 keys mapped (keymap.ini 1, protected configuration 1)"),
            std::string::npos)
      << text;
  platform::OverrideProgramFile("");
  fs::remove_all(dir);
}

// A map far larger than any device needs is read up to the bound only: the
// start is not delayed by it, it takes little memory, and the log gets a few
// lines, not one per refused line.
TEST(KeyMap, BigMapsAreReadUpToTheBoundWithBoundedLog) {
  const fs::path dir = fs::path(testing::TempDir()) / ("keymap-big-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  platform::OverrideProgramFile((dir / "vorlick").string());
  // 48 MiB: a key, 1,000 refused lines, a line with many "=" that names no
  // key, then comment lines of 1 MiB each.
  {
    std::ofstream out(dir / "keymap.ini", std::ios::binary);
    out << "F13=K#1\n";
    for (int i = 0; i < 1000; ++i) out << "Nokey" << i << "=K#2\n";
    out << "Bogus" << std::string(20000, '=') << "K#3\n";
    const std::string comment = "#" + std::string(1 << 20, 'x') + "\n";
    for (int i = 0; i < 48; ++i) out << comment;
    out << "F14=K#4\n";
  }
  std::string protectedText = "AdminPassword=x\n[KeyMap]\nF15=K#5\n";
  // 20,000 lines of 8 bytes each make 160,000 bytes, so F17 after them lies past the section's
  // bound.
  for (int i = 0; i < 20000; ++i) protectedText += "F16=K#6\n";
  protectedText += "F17=K#7\n";
  std::ofstream(dir / "protected.ini") << protectedText;
  const platform::ProtectedConfig protection =
      platform::LoadProtectedConfig((dir / "protected.ini").string());
  size_t sectionBytes = 0;
  // Each kept line is counted with its newline (for example, 8 bytes for "F16=K#6"), and the sum
  // must stay within the bound.
  for (const auto& [number, line] : protection.KeyMapLines) sectionBytes += line.size() + 1;
  EXPECT_LE(sectionBytes, platform::kMaxKeyMapSectionBytes);
  EXPECT_EQ(protection.KeyMapCutAt, 3 + int(protection.KeyMapLines.size()));

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const keymap::TKeyMap map = keymap::LoadKeyMap(dir.string() + "/", protection);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // ru_maxrss counts KiB on Linux, so the peak may grow by less than 8 MiB while the file holds 48
  // MiB; holding the whole file would fail this check.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 8 * 1024) << "KiB more at the peak";
  EXPECT_NE(map.Find("F13"), nullptr);
  EXPECT_NE(map.Find("F15"), nullptr);
  EXPECT_EQ(map.Find("F14"), nullptr) << "past the bound";
  EXPECT_EQ(map.Find("F17"), nullptr) << "past the bound";

  std::ifstream in(dir / "vorlick.err.txt");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  auto count = [&](const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(part) != std::string::npos;
    });
  };
  // keymap.ini has 1,001 refused lines: the thousand Nokey lines and the Bogus line. Ten get a log
  // line each, and the other 991 share one summary.
  EXPECT_EQ(count("Key map: keymap.ini line "), 10);
  EXPECT_EQ(count("Key map: keymap.ini: 991 more lines refused"), 1);
  EXPECT_EQ(count("Key map: keymap.ini: lines from line 1003 on are not read: a map is read up "
                  "to 65536 bytes"),
            1);
  EXPECT_EQ(count("Key map: protected configuration [KeyMap] line "), 10);
  EXPECT_EQ(count("Key map: protected configuration [KeyMap]: lines from line " +
                  std::to_string(protection.KeyMapCutAt) + " on are not read"),
            1);
  // Well over a thousand refusals still leave fewer than 30 log lines in all.
  EXPECT_LT(lines.size(), 30u);
  platform::OverrideProgramFile("");
  fs::remove_all(dir);
}
