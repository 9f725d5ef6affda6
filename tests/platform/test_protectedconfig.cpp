/*
 * Checks LoadProtectedConfig. A missing file leaves the optionals unset, so the OrDefault
 * accessors return built-in values. Keys are matched without regard to case and stray lines are
 * skipped. The update size limit and the downgrade flag are parsed strictly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "platform/protectedconfig.h"

using namespace platform;

TEST(ProtectedConfig, MissingFileGivesDefaults) {
  auto cfg = LoadProtectedConfig("/nonexistent/vorlick-protected.ini");
  EXPECT_FALSE(cfg.ScrambleKey.has_value());
  EXPECT_EQ(cfg.ScrambleKeyOrDefault(), kDefaultScrambleKey);
  EXPECT_EQ(cfg.AdminPasswordOrDefault(), "*%QORVA$*");
  EXPECT_EQ(cfg.UnlockSequenceOrDefault(), "574281");
  EXPECT_FALSE(cfg.UpdatePublicKey.has_value());
}

TEST(ProtectedConfig, ReadsKeysWithoutRegardToCase) {
  std::string path = testing::TempDir() + "protected-test.ini";
  {
    std::ofstream out(path, std::ios::binary);
    out << "# site values\r\n[Protected]\r\nscramblekey = ABCDEFGH\r\nADMINPASSWORD=s3cret\r\n"
           "junk line\r\nUpdatePublicKey=00ff\r\n";
  }
  auto cfg = LoadProtectedConfig(path);
  EXPECT_EQ(cfg.ScrambleKeyOrDefault(), "ABCDEFGH");
  EXPECT_EQ(cfg.AdminPasswordOrDefault(), "s3cret");
  // A key absent from the file stays unset; only an explicit line fills an optional.
  EXPECT_FALSE(cfg.UnlockSequence.has_value());
  EXPECT_EQ(cfg.UpdatePublicKey.value_or(""), "00ff");
  std::remove(path.c_str());
}

TEST(ProtectedConfig, UpdateBoundAndRollBack) {
  const std::string path = testing::TempDir() + "protected-update.ini";
  struct Case {
    const char* text;
    std::optional<uint64_t> maxBytes;
    bool downgrade;
    // unusable defaults to false, so only the last two cases set it.
    bool unusable = false;
  } cases[] = {
      {"", std::nullopt, false},
      {"updatemaxbytes=1000000\nUpdateAllowDowngrade=1\n", 1000000, true},
      {"UpdateMaxBytes=12x\nUpdateAllowDowngrade=0\n", std::nullopt, false, true},
      {"UpdateMaxBytes=-5\nUpdateAllowDowngrade=yes\n", std::nullopt, false, true},
  };
  // These texts have no section header and are still read. An invalid UpdateMaxBytes leaves the
  // optional empty and sets UpdateMaxBytesUnusable, which distinguishes it from a missing key.
  // "yes" does not count as allowing a downgrade.
  for (const auto& c : cases) {
    std::ofstream(path, std::ios::binary) << c.text;
    const auto cfg = LoadProtectedConfig(path);
    EXPECT_EQ(cfg.UpdateMaxBytes, c.maxBytes) << c.text;
    EXPECT_EQ(cfg.UpdateAllowDowngrade, c.downgrade) << c.text;
    EXPECT_EQ(cfg.UpdateMaxBytesUnusable, c.unusable) << c.text;
  }
  std::remove(path.c_str());
}
