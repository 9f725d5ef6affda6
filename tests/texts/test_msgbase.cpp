/*
 * Tests the message manager DMMsg: reading a message file, even a damaged one, looking texts up by
 * form, line and sub-index, adding the texts asked for while auto-creation is on, and writing the
 * file back when the manager is freed. Each test gets a fresh program folder, so vorlick-uk.MSG,
 * vorlick.ini and vorlick.err.txt are found there. TearDown also clears the class registry that
 * RegisterMsgClass fills. An entry holds form, line times 1000 plus sub-index, kind with "*"
 * marking an added entry, and text, separated by TABs and ended with CR LF.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/progfile.h"
#include "texts/MsgBase.h"
#include "texts/log.h"

namespace fs = std::filesystem;
using texts::DMMsg;

namespace {

class MsgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    texts::FreeMsgManager();
    dir_ = fs::temp_directory_path() / ("vorlick-msg-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::OverrideProgramFile((dir_ / "vorlick").string());
  }
  void TearDown() override {
    texts::FreeMsgManager();
    texts::ClearMsgClasses();
    platform::OverrideProgramFile("");
    fs::remove_all(dir_);
  }

  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  // Each ini key used here belongs to the LANGUAGE section, so tests pass only the keys.
  void WriteIni(const std::string& text) { Write(dir_ / "vorlick.ini", "[LANGUAGE]\n" + text); }
  fs::path MsgFile() const { return dir_ / "vorlick-uk.MSG"; }

  fs::path dir_;
};

// A header is padded with '=' to a fixed width: "Base form" has 9 characters, and 51 more make 60.
const std::string kBaseHeader = "Base form" + std::string(51, '=');

TEST_F(MsgTest, FirstRunWritesTheAskedTextsSortedAndMarked) {
  // Asked in the opposite order of the file's: the file is sorted.
  EXPECT_EQ(DMMsg().GetText(100, 2, 0, 'F', u"DlgBaseCE"), u"DlgBaseCE");
  DMMsg().AddHeader(100, 1, u"Base form");
  EXPECT_TRUE(DMMsg().AutoCreate());
  EXPECT_FALSE(fs::exists(MsgFile()));  // written at program end only
  // Freeing the manager writes the file. No file existed before this run, so auto-creation was on
  // and both entries carry "*".
  texts::FreeMsgManager();
  EXPECT_EQ(Read(MsgFile()), "100\t0001000\t_*\t" + kBaseHeader +
                                 "\r\n"
                                 "100\t0002000\tF*\tDlgBaseCE\r\n");

  // Next run: the file exists, so nothing is added any more...
  auto& run2 = DMMsg();
  // Auto-creation is off now that the file exists, so form 102 gets its default back and is not
  // stored.
  EXPECT_FALSE(run2.AutoCreate());
  ASSERT_GE(run2.Lines().Count(), 2u);
  EXPECT_FALSE(run2.Lines()[0].Added);
  EXPECT_EQ(run2.Lines()[0].Kind, '_');
  // A text found in the file wins over the default passed in.
  EXPECT_EQ(run2.GetText(100, 2, 0, 'F', u"Other"), u"DlgBaseCE");
  EXPECT_EQ(run2.GetText(102, 2, 0, 'F', u"Signature input"), u"Signature input");
  texts::FreeMsgManager();
  EXPECT_EQ(Read(MsgFile()).find("102"), std::string::npos);

  // ...unless AUTOCREATE says so; the old lines lose their "*".
  WriteIni("AUTOCREATE=1\n");
  // With AUTOCREATE=1 the missing text is added even though the file exists.
  DMMsg().GetText(102, 2, 0, 'F', u"Signature input");
  texts::FreeMsgManager();
  const std::string text = Read(MsgFile());
  EXPECT_NE(text.find("100\t0001000\t_\t"), std::string::npos) << text;
  EXPECT_NE(text.find("100\t0002000\tF\tDlgBaseCE\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("102\t0002000\tF*\tSignature input\r\n"), std::string::npos) << text;
  // The standard texts were looked up when the file was read: block 900.
  EXPECT_NE(text.find("900\t0001000\t_*\tStandard Strings==="), std::string::npos) << text;
  EXPECT_NE(text.find("900\t0020000\tT*\tPassword changed\r\n"), std::string::npos) << text;
}

TEST_F(MsgTest, ReadsTheGoodLinesOfADamagedFile) {
  std::string junk = "\x01\x02\xff\t\x80\t\t";
  std::string longText(100000, 'x');
  Write(MsgFile(), "100\t0002000\tF\tCaption\r\n" +                // CR LF
                       junk + "\n" +                               // binary junk
                       "101\t3000\tB\tOK button\tignored\n" +      // text after a 4th TAB
                       "101\t3001\tB\tOK hint\n" +                 // hint, LF only
                       "101\t4000\n" +                             // missing fields
                       "101\t5000\tL\t\n" +                        // empty text
                       "0\t6000\tL\tform 0\n" +                    // form 0
                       "101\t0000001\tL\tline 0\n" +               // line 0
                       "1-2\t7000\tL\tbad number\n" +              // not an integer
                       "101\t7000-\tL\tbad number\n" +             // not an integer
                       "70000\t7000\tL\tform too large\n" +        // beyond 16 bits
                       "101\t99999000\tL\tline too large\n" +      // beyond 16 bits
                       "101\t8300\tL\tsub-index too large\n" +     // beyond 8 bits
                       "-101\t8000\tL\tnegative\n" +               // negative
                       "101\t9000\tL\t" + longText + "\n" +        // very long line
                       "0x101\t10000\t\tno kind\n" +               // digits kept: 0101
                       "102\t0005000\tL\tlast line without end");  // no line end
  // The file exists, so nothing looked up below is added, and each dropped entry answers with the
  // default.
  auto& msg = DMMsg();
  EXPECT_FALSE(msg.AutoCreate());
  struct Case {
    uint16_t form, line;
    uint8_t sub;
    std::u16string expected;
  } cases[] = {
      {100, 2, 0, u"Caption"},  {101, 3, 0, u"OK button"},
      {101, 3, 1, u"OK hint"},  {101, 4, 0, u"default"},
      {101, 5, 0, u"default"},  {101, 6, 0, u"default"},
      {101, 7, 0, u"default"},  {101, 8, 0, u"default"},
      {101, 10, 0, u"no kind"}, {102, 5, 0, u"last line without end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.form << "/" << c.line << "/" << int(c.sub));
    EXPECT_EQ(msg.GetText(c.form, c.line, c.sub, 'L', u"default"), c.expected);
  }
  // The 100000-character text comes back whole.
  EXPECT_EQ(msg.GetText(101, 9, 0, 'L', u"default").size(), longText.size());
  size_t position = 0;
  // Find also reports the entry's position. An empty kind field is stored as a blank.
  const auto* noKind = msg.Lines().Find(101, 10, 0, &position);
  ASSERT_NE(noKind, nullptr);
  EXPECT_EQ(noKind->Kind, ' ');
  // Caption, OK, hint, long text, no kind, last line; plus header and 19
  // standard texts asked for but not added (the file exists).
  EXPECT_EQ(msg.Lines().Count(), 6u);
}

// Sorting keeps equal keys in file order, so both 102/3 entries stay after the caption, and
// GetText returns the first of them.
TEST_F(MsgTest, EqualKeysKeepFileOrderAndTheFirstWins) {
  Write(MsgFile(),
        "102\t0003000\tB\tfirst\r\n"
        "100\t0002000\tF\tcaption\r\n"
        "102\t0003000\tL\tsecond\r\n");
  auto& msg = DMMsg();
  EXPECT_EQ(msg.Lines().Count(), 3u);
  EXPECT_EQ(msg.GetText(102, 3, 0, 'B', u"OK"), u"first");
  EXPECT_EQ(msg.Lines()[2].Text, u"second");
}

TEST_F(MsgTest, LinesShowsPositionsAndAddsNothing) {
  WriteIni("LINES=1\nAUTOCREATE=1\n");
  Write(MsgFile(),
        "100\t0001000\t_\theader\r\n"
        "100\t0002000\tF\tcaption\r\n"
        "102\t0003000\tB\tOK\r\n");
  auto& msg = DMMsg();
  // LINES=1 puts each found text's position in Lines() before it. With it on nothing is added even
  // though AUTOCREATE=1 is set, and Modified stays false.
  EXPECT_FALSE(msg.AutoCreate());
  EXPECT_EQ(msg.GetText(100, 1, 0, '_', u"x"), u" header");  // position 0 shows no number
  EXPECT_EQ(msg.GetText(100, 2, 0, 'F', u"x"), u"1 caption");
  EXPECT_EQ(msg.GetText(102, 3, 0, 'B', u"x"), u"2 OK");
  EXPECT_EQ(msg.GetText(102, 4, 0, 'B', u"Cancel"), u"Cancel");
  EXPECT_EQ(msg.Lines().Count(), 3u);
  EXPECT_FALSE(msg.Modified());
}

TEST_F(MsgTest, EmptyDefaultsAreNotAddedAndLineBreaksSplitTheFile) {
  auto& msg = DMMsg();
  // An empty default comes back as it is and is not added, so only the two texts below are
  // counted.
  EXPECT_EQ(msg.GetText(101, 3, 1, 'B', u""), u"");
  EXPECT_EQ(msg.GetText(101, 8, 0, 'T', u"one\r\ntwo\r\nthree"), u"one\r\ntwo\r\nthree");
  // Bare LF (a memo's text) is written as CR LF like the rest of the file.
  EXPECT_EQ(msg.GetText(101, 9, 0, 'T', u"four\nfive \n"), u"four\nfive \n");
  EXPECT_EQ(msg.Lines().Count(), 2u);
  texts::FreeMsgManager();
  // Texts are written as given, with each bare LF becoming CR LF. The trailing LF of the second
  // text therefore leaves an empty line at the end.
  EXPECT_EQ(Read(MsgFile()),
            "101\t0008000\tT*\tone\r\ntwo\r\nthree\r\n101\t0009000\tT*\tfour\r\nfive \r\n\r\n");
  // Read back: the continuation lines have no numbers and are skipped.
  EXPECT_EQ(DMMsg().GetText(101, 8, 0, 'T', u"default"), u"one");
  EXPECT_EQ(DMMsg().GetText(101, 9, 0, 'T', u"default"), u"four");
  EXPECT_EQ(DMMsg().Lines().Count(), 2u);
}

TEST_F(MsgTest, ConfiguredFileAndStandardTexts) {
  // MSGFILE names the file that is read in place of vorlick-uk.MSG, relative to the program
  // folder.
  WriteIni("MSGFILE=vorlick-de.MSG\n");
  Write(dir_ / "vorlick-de.MSG",
        "900\t0002000\tT\tJa\r\n"
        "900\t0015000\tT\t&Gut\r\n"
        "102\t0002000\tF\tUnterschrift\r\n");
  auto& msg = DMMsg();
  EXPECT_EQ(msg.FileName(), (dir_ / "vorlick-de.MSG").string());
  // StdText(n) is line n of block 900 in the file. Lines the file lacks fall back to built-in
  // texts, such as "No" for 3 and "Password changed" for 20.
  EXPECT_EQ(msg.StdText(2), u"Ja");
  EXPECT_EQ(msg.StdText(3), u"No");
  EXPECT_EQ(msg.StdText(15), u"&Gut");
  EXPECT_EQ(msg.StdText(20), u"Password changed");
  EXPECT_EQ(msg.GetText(102, 2, 0, 'F', u"Signature input"), u"Unterschrift");
}

TEST_F(MsgTest, TextsOutsideAsciiUseTheCodePage) {
  // Each byte above 127 is read as one character of the code page: 0xE4, 0xF6 and 0xFC become
  // U+00E4, U+00F6 and U+00FC.
  Write(MsgFile(), "102\t0002000\tF\tUnterschrift \xe4\xf6\xfc\r\n");
  EXPECT_EQ(DMMsg().GetText(102, 2, 0, 'F', u"x"), u"Unterschrift \u00e4\u00f6\u00fc");
  texts::FreeMsgManager();
  WriteIni("AUTOCREATE=1\n");
  // Writing maps back the same way: U+00DC is stored as the single byte 0xDC.
  DMMsg().GetText(102, 3, 0, 'B', u"\u00dcbernehmen");
  texts::FreeMsgManager();
  EXPECT_NE(Read(MsgFile()).find("102\t0003000\tB*\t\xdc"
                                 "bernehmen\r\n"),
            std::string::npos);
}

TEST_F(MsgTest, AFileThatCannotBeWrittenIsLogged) {
  WriteIni("MSGFILE=" + (dir_ / "missing" / "x.MSG").string() + "\n");
  // The folder "missing" does not exist, so Save fails, and the failure and its reason go to the
  // log beside the program.
  DMMsg().GetText(100, 2, 0, 'F', u"caption");
  EXPECT_FALSE(DMMsg().Save());
  EXPECT_TRUE(DMMsg().Modified());  // the next try writes it again
  const std::string log = Read(dir_ / "vorlick.err.txt");
  EXPECT_NE(log.find(":Unable to store messagefile " + (dir_ / "missing" / "x.MSG").string() +
                     "! Reason: "),
            std::string::npos)
      << log;
}

// ---- Class registry and MsgCreate ----

std::vector<std::string> g_created;

// Records that it was built and asks for one text, which shows that ApplyMessageTexts runs with
// auto-creation already on.
struct TWithTexts : texts::IMessageTexts {
  void ApplyMessageTexts() override {
    g_created.push_back("TWithTexts");
    DMMsg().GetText(500, 2, 0, 'F', u"with texts");
  }
};
// Its constructor throws, so MsgCreate has to report the failure and go on with the next class.
struct TFailing : texts::IMessageTexts {
  TFailing() { throw std::runtime_error("cannot be created"); }
  void ApplyMessageTexts() override {}
};
// Lacks the IMessageTexts interface, so RegisterMsgClass refuses it.
struct TWithout {};

TEST_F(MsgTest, MsgCreateRunsTheRegisteredClassesAndGoesOnAfterAFailure) {
  Write(MsgFile(), "100\t0002000\tF\tcaption\r\n");  // existing file: auto-creation off
  texts::RegisterMsgClass(texts::MsgClassOf<TWithout>("TWithout"));
  texts::RegisterMsgClass(texts::MsgClassOf<TFailing>("TFailing"));
  texts::RegisterMsgClass(texts::MsgClassOf<TWithTexts>("TWithTexts"));
  ASSERT_EQ(texts::MsgClasses().size(), 2u);  // the one without the interface is refused
  // The refused class takes no slot, so TFailing comes first.
  EXPECT_EQ(texts::MsgClasses()[0].Name, "TFailing");

  g_created.clear();
  std::vector<std::string> errors;
  auto& msg = DMMsg();
  EXPECT_FALSE(msg.AutoCreate());
  // MsgCreate switches auto-creation on, builds each registered class and calls its
  // ApplyMessageTexts. Each failure becomes a line in errors, laid out as class, exception type
  // and message, and is also written to the log.
  msg.MsgCreate(&errors);
  EXPECT_TRUE(msg.AutoCreate());
  EXPECT_EQ(g_created, std::vector<std::string>{"TWithTexts"});
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "ERROR - MsgCreate: TFailing - std::runtime_error - cannot be created");
  EXPECT_NE(Read(dir_ / "vorlick.err.txt")
                .find(":MsgCreate: TFailing - std::runtime_error - cannot be created\n"),
            std::string::npos);
  // The class's text and the standard texts were added while auto-creation was on, so both are
  // written when the manager is freed.
  texts::FreeMsgManager();
  const std::string text = Read(MsgFile());
  EXPECT_NE(text.find("500\t0002000\tF*\twith texts\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("900\t0019000\tT*\tSave as &HTML\r\n"), std::string::npos) << text;
}

TEST_F(MsgTest, MsgCreateWithoutClassesOnlySwitchesAutoCreationOn) {
  Write(MsgFile(), "100\t0002000\tF\tcaption\r\n");
  auto& msg = DMMsg();
  // With no class registered there is nothing to build, so the count stays at the single entry of
  // the file.
  msg.MsgCreate();
  EXPECT_TRUE(msg.AutoCreate());
  EXPECT_EQ(msg.Lines().Count(), 1u);  // no standard texts looked up
}

}  // namespace
