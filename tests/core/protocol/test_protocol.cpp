#include <gtest/gtest.h>

#include "core/protocol/protocol.h"
#include "platform/error.h"
#include "platform/loghook.h"

using namespace protocol;
using platform::EConvertError;

TEST(Scrambler, RotateByteUsesTruncatingModulo) {
  EXPECT_EQ(RotateByte(0x01, 11), 0x20);   // right by 3
  EXPECT_EQ(RotateByte(0x01, -11), 0x08);  // left by 3
  EXPECT_EQ(RotateByte(0x80, 8), 0x80);
  EXPECT_EQ(RotateByte(0x81, 1), 0xC0);
  EXPECT_EQ(RotateByte(0x81, -1), 0x03);
  EXPECT_EQ(RotateByte(0xA5, INT32_MIN), 0xA5);  // -2^31 mod 8 is 0
}

TEST(Scrambler, HandWorkedVectors) {
  // Key "AB": S = 131; 'a' right by (131+65)%8 = 4, 'b' left by (131+66)%8 = 5.
  EXPECT_EQ(TextToHex(ScrambleText("ab", "AB", true)), "164C");
  // Empty key: the amount is the position itself.
  EXPECT_EQ(TextToHex(ScrambleText("ab", "", true)), "B089");
  EXPECT_EQ(TextToHex(""), "");
}

TEST(Scrambler, DecodingUndoesEncodingForAnyBytesAndKeys) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  for (std::string key : {"", "A", "Vk#4180z", "\xff\xfe\x01"}) {
    std::string enc = ScrambleText(all, key, true);
    EXPECT_EQ(enc.size(), all.size());
    EXPECT_EQ(ScrambleText(enc, key, false), all);
    auto back = HexToText(TextToHex(enc));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, enc);
  }
  EXPECT_FALSE(HexToText("ABC").has_value());
  EXPECT_FALSE(HexToText("G0").has_value());
}

TEST(ReceiveDecoder, SplitsAtLineFeedsAndKeepsCarriageReturns) {
  TReceiveDecoder d;
  auto lines = d.Decode("C\nP N 1 1 Hello\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "C");
  EXPECT_EQ(SplitCommandLine(lines[1]).Params, "N 1 1 Hello");
  EXPECT_EQ(d.Decode("P N 1 1 Hi\r\n"), std::vector<std::string>{"P N 1 1 Hi\r"});
  EXPECT_EQ(d.Decode("\n\n"), (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(d.Decode("").empty());
}

TEST(ReceiveDecoder, CompletesALineSplitAcrossEvents) {
  TReceiveDecoder d;
  EXPECT_TRUE(d.Decode("C").empty());  // nothing runs without its LF
  EXPECT_EQ(d.Pending(), 1u);
  EXPECT_EQ(d.Decode("\nP N 1 1 Hel"), std::vector<std::string>{"C"});
  EXPECT_EQ(d.Decode("lo\n"), std::vector<std::string>{"P N 1 1 Hello"});
  EXPECT_EQ(d.Pending(), 0u);
}

TEST(ReceiveDecoder, DropsAnOverlongLineWholeUpToItsLineEndWithOneLogLine) {
  // A host line of more than the bound, ending in what would start an
  // update run: nothing of it runs, however the events cut it; the next
  // line does.
  const std::string line = "P N 1 1 " + std::string(3 * 1024 * 1024, 'U') + ";upd;pw\n";
  for (size_t piece : {line.size(), size_t{65536}, TReceiveDecoder::kMaxCarry, size_t{4096 + 7}}) {
    SCOPED_TRACE(piece);
    std::vector<std::string> logged;
    platform::SetLogSink([&](int, std::string_view t) { logged.emplace_back(t); });
    TReceiveDecoder d;
    std::vector<std::string> lines;
    const std::string stream = "C\n" + line + "P N 1 1 after\n";
    for (size_t at = 0; at < stream.size(); at += piece) {
      for (auto& l : d.Decode(std::string_view(stream).substr(at, piece))) {
        lines.push_back(l.size() > 40 ? l.substr(0, 40) + "..." : l);
      }
    }
    platform::SetLogSink({});
    EXPECT_EQ(lines, (std::vector<std::string>{"C", "P N 1 1 after"}));
    EXPECT_EQ(d.Pending(), 0u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("dropped up to its line end"), std::string::npos) << logged[0];
  }
  // A line of exactly the bound still runs.
  TReceiveDecoder d;
  const std::string most(TReceiveDecoder::kMaxCarry, 'x');
  EXPECT_TRUE(d.Decode(most).empty());
  EXPECT_EQ(d.Decode("\n"), std::vector<std::string>{most});
}

TEST(ReceiveDecoder, RecognisesUtf16ByZeroBytes) {
  TReceiveDecoder d;
  using namespace std::string_literals;
  EXPECT_EQ(d.Decode("C\0\n\0"s), std::vector<std::string>{"C"});
  // An odd last byte is dropped; U+20AC becomes the code page's euro sign.
  EXPECT_EQ(d.Decode("P\0 \0\xAC\x20\n\0x"s), std::vector<std::string>{"P \x80"});
  // One zero byte among the first six is not enough.
  EXPECT_EQ(d.Decode("1 100\0\n"s), std::vector<std::string>{"1 100\0"s});
  EXPECT_EQ(d.Decode("1 100 200 A\n"), std::vector<std::string>{"1 100 200 A"});
}

// An event read in parts gives the text of the whole, wherever it is cut:
// bytes or UTF-16 decided by the first six bytes, an odd byte or half a
// surrogate pair at a cut, an odd last byte dropped.
TEST(EventTextDecoder, PartsGiveTheTextOfTheWholeEventWhereverItIsCut) {
  using namespace std::string_literals;
  const std::string events[] = {
      "",
      "C\n",
      "P N 1 1 abc\nC\n1 100\0\n"s,
      "C\0\n\0P\0 \0\xAC\x20\n\0"s,  // UTF-16 with the euro sign
      "P\0\x3D\xD8\x00\xDE\n\0x"s,   // a surrogate pair and an odd last byte
      "a\0\0"s,                      // UTF-16 decided on fewer than six bytes
      "A\0\x3D\xD8"s,                // a pair's first half at the end
  };
  for (const std::string& event : events) {
    const std::string whole = DecodeEventText(event);
    for (size_t cut1 = 0; cut1 <= event.size(); ++cut1) {
      for (size_t cut2 = cut1; cut2 <= event.size(); ++cut2) {
        TEventTextDecoder d;
        std::string text = d.Next(std::string_view(event).substr(0, cut1));
        text += d.Next(std::string_view(event).substr(cut1, cut2 - cut1));
        text += d.Next(std::string_view(event).substr(cut2));
        text += d.Finish();
        ASSERT_EQ(text, whole) << "event of " << event.size() << " bytes cut at " << cut1 << ", "
                               << cut2;
      }
    }
  }
  // After Finish the next event decides afresh.
  TEventTextDecoder d;
  EXPECT_EQ(d.Next("C\0\n\0\0\0"s) + d.Finish(), "C\n\0"s);
  EXPECT_EQ(d.Next("C\nP N\n") + d.Finish(), "C\nP N\n");
}

TEST(CommandLine, SplitsCodeSeparatorAndParameters) {
  auto c = SplitCommandLine("P N 1 1 two  spaces ");
  EXPECT_EQ(c.Code, 'P');
  TParamReader r(c.Params);
  EXPECT_EQ(r.NextToken(), "N");
  EXPECT_EQ(r.NextNumber(), 1);
  EXPECT_EQ(r.NextNumber(), 1);
  EXPECT_EQ(r.Rest(), "two  spaces ");
  EXPECT_EQ(SplitCommandLine("").Code, ' ');
  EXPECT_EQ(SplitCommandLine("C").Params, "");
  EXPECT_EQ(SplitCommandLine("Cx").Params, "");
  TParamReader empty("1  3");
  EXPECT_EQ(empty.NextNumber(), 1);
  EXPECT_EQ(empty.NextToken(), "");  // two spaces: an empty token
  EXPECT_EQ(empty.NextNumber(), 3);
  EXPECT_EQ(empty.NextNumber(), 0);  // past the end
}

TEST(CommandLine, NumberTokens) {
  EXPECT_EQ(NumberFromToken("12x00"), 1200);
  EXPECT_EQ(NumberFromToken("abc"), 0);
  EXPECT_EQ(NumberFromToken("-40"), -40);
  for (const char* bad : {"1-2", "-", "x-", "4294967296", "--1"}) {
    EXPECT_THROW(NumberFromToken(bad), EConvertError) << bad;
  }
}

TEST(CommandLine, Colours) {
  struct Case {
    const char* text;
    TColor value;
  } cases[] = {
      {"0xFF8000", 255 + 256 * 128},
      {"0xff8000", 256 * 128},  // lower case is no digit
      {"zzFF8000", 255 + 256 * 128},
      {"0x0000FF", 255 * 65536},
      {"0xF", 15},                                   // red cut short: its one digit
      {"0xFF8", 255 + 256 * 8},                      // green cut short
      {"0xFF80F", 255 + 256 * 0x80 + 65536 * 0xF0},  // blue cut short: the high digit
      {"0x", 0},
      {"", 0},
      {"0xFFFFFFFFFF", 0xFFFFFF},
  };
  for (const auto& c : cases) EXPECT_EQ(ColorFromHex(c.text), c.value) << c.text;
}

TEST(Messages, KeysFollowTheKeyTable) {
  struct Case {
    int vk;
    bool f5IsEscape;
    const char* msg;
  } cases[] = {
      {12, false, "K#C\n"},   {27, false, "K#C\n"}, {37, false, "K#L\n"},  {38, false, "K#U\n"},
      {39, false, "K#R\n"},   {40, false, "K#D\n"}, {112, false, "K#1\n"}, {115, false, "K#4\n"},
      {116, false, "K#5\n"},  {116, true, "K#C\n"}, {117, true, "K#6\n"},  {121, false, "K#10\n"},
      {123, false, "K#12\n"},
  };
  for (const auto& c : cases) {
    auto m = KeyMessage(c.vk, c.f5IsEscape);
    ASSERT_TRUE(m.has_value()) << c.vk;
    EXPECT_EQ(*m, c.msg) << c.vk;
  }
  for (int vk : {0, 13, 65, 111, 124}) EXPECT_FALSE(KeyMessage(vk, false).has_value()) << vk;
}

TEST(Messages, TextMessagesAreScrambledHex) {
  const std::string key = "Vk#4180z";
  EXPECT_EQ(InputLineMessage("", key), "S\n");
  std::string line = InputLineMessage("ABC 123", key);
  EXPECT_EQ(line.size(), 1 + 2 * 7 + 1);
  EXPECT_EQ(DescribeMessage(line, key).text, "ABC 123");
  // A classification prefix ("K" + two digits) adds six hex digits.
  EXPECT_EQ(BarcodeMessage("K084006381", key).size() - BarcodeMessage("4006381", key).size(), 6u);
  for (char c : BarcodeMessage("\x01\xff\n", key)) {
    if (c != '\n') {
      EXPECT_TRUE(c >= 0x20 && c < 0x7F);
    }
  }
  EXPECT_EQ(IdentificationMessage("ABC123", "vorlick", 10203), "KCE(ABC123#vorlick#10203\n");
  EXPECT_EQ(SignatureMessage("Qk0="), "XQk0=\n");
  EXPECT_EQ(CancelMessage(), "K#C\n");
}

TEST(Messages, DescribeNamesEveryKind) {
  const std::string key = "k";
  auto id = DescribeMessage("KCE(ABC123#vorlick#10000", key);
  EXPECT_EQ(id.kind, TMessageInfo::Kind::Identification);
  EXPECT_EQ(id.scannerId, "ABC123");
  EXPECT_EQ(id.versionNumber, "10000");
  EXPECT_EQ(DescribeMessage("K#12", key).text, "12");
  auto bc = DescribeMessage(BarcodeMessage("4006381333931", key), key);
  EXPECT_EQ(bc.kind, TMessageInfo::Kind::Barcode);
  EXPECT_EQ(bc.text, "4006381333931");
  EXPECT_TRUE(DescribeMessage("BZZ", key).malformed);
  EXPECT_EQ(DescribeMessage("Xabc", key).kind, TMessageInfo::Kind::Signature);
  EXPECT_EQ(DescribeMessage("Q", key).kind, TMessageInfo::Kind::Unknown);
}
