// The support file written from what is on disk, and the memory of the
// host's last batches: bounded, begun anew with each picture, without the
// update password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>

#include "setup/support/support.h"
#include "support/settings_fixture.h"
#include "update/unzip.h"

namespace {

using support::THostBatches;

// Makes n identical lines of width characters: c followed by 'x'. Each counts width plus its
// newline, so Lines(4, 9) is 40 bytes.
std::vector<std::string> Lines(size_t n, size_t width, char c = 'P') {
  return std::vector<std::string>(n, std::string(1, c) + std::string(width - 1, 'x'));
}

TEST(HostBatches, KeepsTheNewestWithinTheBound) {
  // A bound of 100 bytes and 3 batches.
  THostBatches kept(100, 3);
  kept.Add(Lines(4, 9), {});  // 40 bytes
  kept.Add(Lines(4, 9), {.grey = true});
  EXPECT_EQ(kept.Batches().size(), 2u);
  // 40 + 40 + 30 = 110 exceeds 100, so the oldest batch goes, leaving the grey batch at the front
  // and 70 bytes.
  kept.Add(Lines(3, 9), {});  // 110 in all: the oldest goes
  ASSERT_EQ(kept.Batches().size(), 2u);
  EXPECT_TRUE(kept.Batches().front().start.grey);
  EXPECT_EQ(kept.DroppedBatches(), 1u);
  kept.Add({"C"}, {});
  // "C" is 2 bytes: 40 + 30 + 2 + 2 stays under 100, but four batches exceed three, so the grey
  // batch goes too.
  kept.Add({"C"}, {});  // four batches: past the count
  EXPECT_EQ(kept.Batches().size(), 3u);
  EXPECT_EQ(kept.DroppedBatches(), 2u);

  // A new picture empties the list and resets the dropped count.
  kept.NewPicture();
  EXPECT_TRUE(kept.Batches().empty());
  EXPECT_EQ(kept.DroppedBatches(), 0u);
}

TEST(HostBatches, ABatchLargerThanTheBoundIsOnlyMarked) {
  THostBatches kept(100);
  kept.Add({"C"}, {});
  // 20 lines of 11 bytes make 220, above the bound: the batch becomes a marker without bytes that
  // keeps its start flags, and the earlier "C" is dropped.
  kept.Add(Lines(20, 10), {.antiAlias = true});
  ASSERT_EQ(kept.Batches().size(), 1u);
  EXPECT_TRUE(kept.Batches().back().tooLarge);
  EXPECT_TRUE(kept.Batches().back().bytes.empty());
  EXPECT_TRUE(kept.Batches().back().start.antiAlias);
  EXPECT_EQ(kept.DroppedBatches(), 1u);
  // The screen no longer has it once the next batch came.
  kept.Add({"C"}, {});
  ASSERT_EQ(kept.Batches().size(), 1u);
  EXPECT_FALSE(kept.Batches().back().tooLarge);
  EXPECT_EQ(kept.DroppedBatches(), 2u);
}

TEST(HostBatches, UpdatePasswordIsNotKept) {
  struct Case {
    const char* line;
    const char* kept;
  } cases[] = {
      {"U ftp.example;user;Pa55word", "U ftp.example;user;***"},
      {"U ftp.example;user;Pa55;more", "U ftp.example;user;***"},
      {"U ftp.example;user", "U ftp.example;user"},
      {"P N 1 1 U a;b;c", "P N 1 1 U a;b;c"},
  };
  for (const auto& c : cases) {
    // In a line starting with "U ", everything after the second semicolon, later semicolons
    // included, becomes ***; a line with only one semicolon, or with U elsewhere, is unchanged.
    EXPECT_EQ(support::BatchBytes({c.line}), std::string(c.kept) + "\n") << c.line;
  }
  THostBatches kept;
  kept.Add({"C", "U host;me;Secret9"}, {});
  // Add applies the same masking to stored bytes.
  EXPECT_EQ(kept.Batches().back().bytes.find("Secret9"), std::string::npos);
}

class SupportFile : public SettingsFixture {
 protected:
  void SetUp() override {
    SettingsFixture::SetUp();
    // Cleared so that the runner's environment cannot change what the tests read.
    unsetenv("VORLICK_PROTECTED");
  }
  // Extracts every entry into the out folder, expects at least one, and returns the named file's
  // bytes, which are empty if it is absent.
  std::string Unpacked(const std::string& zip, const std::string& name) {
    const std::string out = (dir_ / "out").string() + "/";
    EXPECT_GT(unzip::ExtractZip(zip, out, "*.*"), 0);
    std::ifstream in(out + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(SupportFile, FromDiskHoldsNoSecretAndIsOwnerOnly) {
  PutFile("vorlick.ini", "[SCANNER]\nID=ABC123\n[TCPIP]\nServer=10.1.1.1\nPort=4180\n");
  PutFile("vorlick-protected.ini",
          "AdminPassword=Adm1nSecret\nConfigCodeKey=SiteKeyOf32CharactersSecretXYZ12\n"
          "ScrambleKey=Scr4mbleSecret\nUnlockSequence=123456\n");
  PutFile("vorlick.err.txt", "2026.01.01 10:00:00.000:Connected to 10.1.1.1\n");
  PutFile("vorlick.err.txt.1", "2025.12.31 10:00:00.000:older line\n");
  PutFile("autoupdate.ini", "[AUTOUPDATE]\nPASSWORT=FtpSecret\n");
  ::umask(0);  // whatever the umask, the file is the owner's alone
  std::string path, error;
  // A fixed time makes the file name predictable.
  const std::time_t when = 1767261600;
  const bool written = support::WriteSupportFile(Prog(""), nullptr, &path, &error, when);
  ::umask(022);
  ASSERT_TRUE(written) << error;
  EXPECT_EQ(path, Prog(support::SupportFileName(when)));
  EXPECT_TRUE(
      std::regex_match(support::SupportFileName(when), std::regex(R"(support-\d{8}-\d{6}\.zip)")));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The path is made relative to the program folder for GetFile.
  const std::string bytes = GetFile(path.substr(Prog("").size()));
  for (const char* secret : {"Adm1nSecret", "SiteKeyOf32", "Scr4mbleSecret", "FtpSecret"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
  const std::string settings = Unpacked(path, "settings.txt");
  EXPECT_NE(settings.find("ID=ABC123 (ini)"), std::string::npos) << settings;
  // Secrets appear only as "set", and each setting carries its source, such as (ini).
  EXPECT_NE(settings.find("AdminPassword=set\n"), std::string::npos) << settings;
  EXPECT_NE(settings.find("ConfigCodeKey=set"), std::string::npos) << settings;
  EXPECT_NE(settings.find("UnlockSequence=set\n"), std::string::npos) << settings;
  EXPECT_NE(Unpacked(path, "log/vorlick.err.txt").find("Connected to"), std::string::npos);
  EXPECT_NE(Unpacked(path, "log/vorlick.err.txt.1").find("older line"), std::string::npos);
  // Without a form the README explains that form.png is absent.
  EXPECT_NE(Unpacked(path, "README.txt").find("no form.png"), std::string::npos);
  EXPECT_FALSE(Unpacked(path, "system.txt").empty());
  EXPECT_NE(Unpacked(path, "version.txt").find(Prog("vorlick")), std::string::npos);

  // A second one in the same second keeps the first.
  std::string second;
  ASSERT_TRUE(support::WriteSupportFile(Prog(""), nullptr, &second, &error, when)) << error;
  // The name up to the time, "support-" plus 8 digits, a dash and 6 digits, is 23 characters; the
  // second file gets "-2" before ".zip".
  EXPECT_EQ(second, Prog(support::SupportFileName(when).substr(0, 23) + "-2.zip"));
}

TEST_F(SupportFile, UnwritableFolderSaysWhatToDo) {
  std::string path, error;
  // A folder that does not exist cannot be written; the error tells what to do, and no path is
  // returned.
  EXPECT_FALSE(support::WriteSupportFile(Prog("missing/"), nullptr, &path, &error));
  EXPECT_NE(error.find("writable"), std::string::npos) << error;
  EXPECT_TRUE(path.empty());
}

}  // namespace
