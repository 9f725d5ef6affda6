// docs/host-protocol.md against the terminal: every table the document marks
// as checked is read from the file and each example is run through the
// terminal's own protocol and interpreter code.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/protocol/keynames.h"
#include "core/protocol/protocol.h"
#include "core/screen/formlayout.h"
#include "core/screen/screen.h"
#include "support/recording.h"

using testing_screen::RecordingCanvases;
using testing_screen::TRecordingEffects;

namespace {

using Row = std::vector<std::string>;

// The file is read in binary so its line ends stay as written. A missing file gives an empty
// string, and Table then reports "no table".
std::string Doc() {
  std::ifstream in(std::string(VORLICK_SOURCE_DIR) + "/docs/host-protocol.md", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Only spaces are trimmed, not tabs. A cell of spaces alone gives "".
std::string Trim(std::string s) {
  size_t a = s.find_first_not_of(' ');
  size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Backticks around a whole cell removed.
std::string Code(const std::string& cell) {
  // Only backticks around the whole cell are removed: "`a` b" is returned unchanged.
  if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`') {
    return cell.substr(1, cell.size() - 2);
  }
  return cell;
}

// The rows of the table whose header line starts with header (the header
// and the separator line skipped).
std::vector<Row> Table(const std::string& header) {
  std::string doc = Doc();
  // The header is searched for after a newline, so it must start a line; the first match in the
  // document is used.
  size_t at = doc.find("\n" + header);
  EXPECT_NE(at, std::string::npos) << "no table " << header;
  std::vector<Row> rows;
  if (at == std::string::npos) return rows;
  std::istringstream in(doc.substr(at + 1));
  std::string line;
  std::getline(in, line);  // header
  std::getline(in, line);  // |---|
  // The table ends at the first empty line or the first line that does not start with "|".
  while (std::getline(in, line) && !line.empty() && line[0] == '|') {
    Row row;
    // Starting at 1 skips the leading bar. Text after the last bar is dropped, because a cell only
    // ends at a bar. For example "| `a|b` | x |" gives "`a|b`" and "x".
    size_t pos = 1;
    // Cells end at a "|" that is not inside backticks.
    std::string cell;
    bool quoted = false;
    for (; pos < line.size(); ++pos) {
      char c = line[pos];
      // The backtick is flipped before the bar test and is still appended, so quoted cells keep
      // their backticks for Code to strip.
      if (c == '`') quoted = !quoted;
      if (c == '|' && !quoted) {
        row.push_back(Trim(cell));
        cell.clear();
      } else {
        cell += c;
      }
    }
    rows.push_back(row);
  }
  return rows;
}

const std::string kKey = "Vk#4180z";

std::string NoLf(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

}  // namespace

TEST(HostProtocolDoc, MessagesAreWhatTheTerminalSends) {
  std::map<std::string, std::string> sent = {
      {"Identification", protocol::IdentificationMessage("AB12CD", "vorlick", 10203)},
      {"Key", *protocol::KeyMessage(protocol::VK_F1 + 3, true)},
      {"Input line", protocol::InputLineMessage("Lot 42", kKey)},
      {"Barcode", protocol::BarcodeMessage("4006381333931", kKey)},
      {"Classified barcode", protocol::BarcodeMessage("K134006381333931", kKey)},
      {"Signature", protocol::SignatureMessage("Qk0+AAAAAAAAAD4AAAAoAAAA")},
      {"Cancel", protocol::CancelMessage()},
  };
  std::set<std::string> documented;
  for (const Row& row : Table("| Message |")) {
    ASSERT_GE(row.size(), 3u);
    documented.insert(row[0]);
    ASSERT_TRUE(sent.count(row[0])) << "a message the test does not know: " << row[0];
    // The third column holds the example line, compared without the LF the builders add.
    EXPECT_EQ(Code(row[2]), NoLf(sent[row[0]])) << row[0];
  }
  EXPECT_EQ(documented.size(), sent.size());
  // The descrambled texts the document names.
  EXPECT_EQ(protocol::DescribeMessage("S26DBD1104391", kKey).text, "Lot 42");
  EXPECT_EQ(protocol::InputLineMessage("", kKey), "S\n");
}

TEST(HostProtocolDoc, KeyNamesAreTheOnesTheTerminalSends) {
  std::set<std::string> terminal;
  // Every name the terminal can send is gathered over all 256 key codes and both F5 settings.
  // substr(2) drops "K#" and NoLf drops the LF, so "K#C\n" becomes "C".
  for (int vk = 0; vk < 256; ++vk) {
    for (bool f5IsEscape : {false, true}) {
      if (auto m = protocol::KeyMessage(vk, f5IsEscape)) terminal.insert(NoLf(m->substr(2)));
    }
  }
  std::set<std::string> documented;
  for (const Row& row : Table("| Key name |")) {
    ASSERT_GE(row.size(), 2u);
    std::string name = Code(row[0]);
    documented.insert(name);
    EXPECT_EQ(protocol::KeyMeaning(name), row[1]) << name;
  }
  // Three sets must agree: the document's key table, what KeyMessage produces, and the KeyNames
  // table.
  EXPECT_EQ(documented, terminal);
  std::set<std::string> table;
  for (const auto& k : protocol::KeyNames()) table.insert(std::string(k.name));
  EXPECT_EQ(table, terminal);
  // A number outside the table still gets a meaning, as a host button.
  EXPECT_EQ(protocol::KeyMeaning("40"), "host button 40");
}

TEST(HostProtocolDoc, WorkedScramblingExample) {
  // The key's byte sum is the base of every position's rotation amount.
  int sum = 0;
  for (unsigned char c : kKey) sum += c;
  EXPECT_EQ(sum, 555);
  std::string text, hex;
  // Each row has eight columns: position, character, its hex, key character, amount, amount mod 8,
  // direction and result, one row for each character of "Lot 42".
  auto rows = Table("| i | char |");
  ASSERT_EQ(rows.size(), 6u);
  for (const Row& row : rows) {
    ASSERT_EQ(row.size(), 8u);
    size_t i = std::stoul(row[0]);
    // A trimmed cell cannot hold a space, so the document writes "(space)".
    char c = row[1] == "(space)" ? ' ' : row[1][0];
    text += c;
    EXPECT_EQ(std::stoi(row[2], nullptr, 16), static_cast<unsigned char>(c));
    // Positions count from 1, and the key repeats every eight characters.
    EXPECT_EQ(row[3][0], kKey[(i - 1) % kKey.size()]);
    // For i = 1 the key character is 'V' (86), so n = 555 + 86 = 641 and 641 % 8 = 1: right by 1.
    // Odd positions rotate right, even ones left, shown by the sign passed to RotateByte.
    int n = sum + static_cast<unsigned char>(kKey[(i - 1) % kKey.size()]);
    EXPECT_EQ(std::stoi(row[4]), n);
    EXPECT_EQ(std::stoi(row[5]), n % 8);
    EXPECT_EQ(row[6], std::string(i % 2 ? "right " : "left ") + std::to_string(n % 8));
    EXPECT_EQ(protocol::RotateByte(static_cast<uint8_t>(c), i % 2 ? n : -n),
              std::stoi(row[7], nullptr, 16));
    hex += row[7];
  }
  EXPECT_EQ(text, "Lot 42");
  // The joined result column must equal ScrambleText's whole output, which ties the per-byte rule
  // to the real encoder.
  EXPECT_EQ(protocol::TextToHex(protocol::ScrambleText(text, kKey, true)), hex);
}

TEST(HostProtocolDoc, HostUnitsToPixels) {
  TRecordingEffects effects;
  std::vector<std::string> trace;
  screen::TScreen scr(RecordingCanvases(trace), effects);
  // Cells read "x,y"; stoi skips leading spaces, so "10, 20" also parses.
  auto point = [](const std::string& cell) {
    size_t comma = cell.find(',');
    return screen::TPoint{std::stoi(cell.substr(0, comma)), std::stoi(cell.substr(comma + 1))};
  };
  auto rows = Table("| Host x, y |");
  ASSERT_GE(rows.size(), 4u);
  for (const Row& row : rows) {
    screen::TPoint host = point(row[0]);
    // The second and third columns give the pixel for a 240-wide and a 480-wide screen, so each
    // row maps the same host point at both widths.
    scr.CreateScreenBitmap(240);
    EXPECT_EQ(scr.CellToPixel(host.X, host.Y), point(row[1])) << row[0];
    scr.CreateScreenBitmap(480);
    EXPECT_EQ(scr.CellToPixel(host.X, host.Y), point(row[2])) << row[0];
  }
}

// Each command's example, run on the terminal's interpreter, does what the
// document says (what is checked is in the table below).
TEST(HostProtocolDoc, EveryCommandExampleRuns) {
  struct Check {
    // The F, S and H examples show their effect only on a later line, so those lines are run in
    // the same batch.
    std::vector<std::string> after;  // lines run after the example, same batch
    std::string drawn;               // expected among the drawing calls ("" none)
    std::string effect;              // expected among the effects ("" none)
  };
  // Each expected string is matched as a prefix of one recorded call; an empty string means the
  // example must record no call of that kind.
  const std::map<std::string, Check> checks = {
      {"P", {{}, "text 8,18 'Hello' Courier New 10 font 0 brush 808080", ""}},
      {"1", {{}, "text 15,32 'Hello'", ""}},
      {"2", {{}, "line 0,85 240,85 pen 0 w1", ""}},
      {"3", {{}, "rect 20,21 220,63 r3 pen 0 w1 brush 808080", ""}},
      {"4", {{}, "triangle 120,21 40,106 200,106", ""}},
      {"5", {{}, "ellipse 80,42 160,106 pen 0 w2", ""}},
      {"6", {{}, "", "button 1 4,172,76,194 Back"}},
      {"7", {{}, "", ""}},
      {"8", {{}, "pixel 120,85 FF", ""}},
      {"A", {{}, "", ""}},
      {"B", {{}, "", "beep 1"}},
      {"C", {{}, "fill 0,0 240,170 808080", ""}},  // not connected: grey
      {"F", {{"P N 1 1 x"}, "text 0,0 'x' Courier New 10 font 803000", ""}},
      {"H", {{"C"}, "fill 0,0 240,170 FFFFFF", ""}},
      {"I", {{}, "", "inputmode 2"}},
      {"S", {{"P N 1 1 x"}, "text 0,0 'x' Courier New 11 bold aa", ""}},
      {"U", {{}, "", "update ftp.example.net;update;secret"}},
      {"X", {{}, "", "signature"}},
  };
  std::set<std::string> documented;
  for (const Row& row : Table("| Code | Command |")) {
    ASSERT_EQ(row.size(), 4u);
    std::string code = Code(row[0]);
    std::string example = Code(row[3]);
    documented.insert(code);
    ASSERT_TRUE(checks.count(code)) << "a command the test does not know: " << code;
    ASSERT_EQ(example.substr(0, code.size()), code) << example;
    const Check& check = checks.at(code);

    TRecordingEffects effects;
    std::vector<std::string> trace;
    screen::TScreen scr(RecordingCanvases(trace), effects);
    // The LED is set before the trace is cleared, so its own drawing is not counted. Because it is
    // set to no connection, C fills grey rather than white.
    scr.SetLedColor(screen::kLedNoConnection);
    trace.clear();
    std::vector<std::string> batch{example};
    batch.insert(batch.end(), check.after.begin(), check.after.end());
    scr.ReceiveBatch(batch);
    auto has = [](const std::vector<std::string>& calls, const std::string& want) {
      for (const auto& c : calls) {
        if (c.rfind(want, 0) == 0) return true;
      }
      return false;
    };
    if (check.drawn.empty()) {
      // An example that should draw nothing fails on any drawing call, and the first one is shown.
      EXPECT_TRUE(trace.empty()) << example << ": " << (trace.empty() ? "" : trace[0]);
    } else {
      EXPECT_TRUE(has(trace, check.drawn))
          << example << " drew " << ::testing::PrintToString(trace);
    }
    std::vector<std::string> calls;
    for (const auto& c : effects.calls) {
      if (c != "inputmode 0") calls.push_back(c);
    }
    if (check.effect.empty()) {
      EXPECT_TRUE(calls.empty()) << example;
    } else {
      EXPECT_TRUE(has(calls, check.effect)) << example << ": " << ::testing::PrintToString(calls);
    }
  }
  EXPECT_EQ(documented.size(), checks.size());
}

TEST(HostProtocolDoc, StatementsAboutColoursAndTheForm) {
  // "0xff8000 reads as 0x008000"
  EXPECT_EQ(protocol::ColorFromHex("0xff8000"), protocol::ColorFromHex("0x008000"));
  // The first hex pair in the text is red and lands in the low byte: 0xFF8000 gives 0x0080FF.
  EXPECT_EQ(protocol::ColorFromHex("0xFF8000"), 0x0080FFu);
  // "12x00 reads 1200, abc reads 0"
  EXPECT_EQ(protocol::NumberFromToken("12x00"), 1200);
  EXPECT_EQ(protocol::NumberFromToken("abc"), 0);
  // The form at its design size has its display area from y = 22 to
  // y = 196 and stretches the picture over it; the example button lies over
  // its bottom strip. Kept in proportion, the picture runs from y = 22 to
  // y = 192 pixel for pixel.
  auto form = screen::MainFormLayout(240, 339);
  // At the 240 by 339 design size the display area is 174 pixels high, and the 170-row picture is
  // stretched to fill it.
  EXPECT_EQ(form.display, (screen::TRect{0, 22, 240, 196}));
  EXPECT_EQ(form.picture, form.display);
  // The bottom strip of the picture maps to form rows that start at or above 172, the top of the
  // example button from the "6" check, and end at the display's bottom.
  screen::TRect strip = form.PictureToForm({0, 144, 240, 170}, 240, 170);
  EXPECT_LE(strip.Top, 172);
  EXPECT_EQ(strip.Bottom, 196);
  auto kept = screen::MainFormLayout(240, 339, true, false, screen::TFormLayout::kMenuBarHeight, 0,
                                     screen::TPictureLayout::Proportional);
  // Kept in proportion, the 240-wide picture is not scaled, so its 170 rows run from 22 to 192.
  EXPECT_EQ(kept.picture, (screen::TRect{0, 22, 240, 192}));
  // A factor-4 host's button lands at the form pixels its coordinates give.
  EXPECT_EQ(screen::MainFormLayout(480, 640).HostButtonToForm({0, 424, 96, 448}, 4),
            (screen::TRect{0, 424, 96, 448}));
}
