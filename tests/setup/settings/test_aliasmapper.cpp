/*
 * Checks how a server address and port are turned into a host name from an alias table, and how
 * that table is read from a text file. MapServerAlias chooses among the rows that match the
 * server's address by port, either an exact port or a range that holds it, and otherwise takes the
 * first of those rows. An address with no row comes back unchanged. LoadAliasTable reads one row
 * per line and skips and logs each line that does not fit. The two-argument MapServerAlias then
 * answers from that file.
 */
#include "setup/settings/aliasmapper.h"
#include "support/settings_fixture.h"

namespace {

TEST(MapServerAlias, SelectsByAddressThenPort) {
  const TNameSwitchTable table = {
      {"a-low", "10.0.0.5", 4000, 4099, 0},
      {"a-exact", "10.0.0.5", 0, 0, 4180},
      {"a-high", "10.0.0.5", 4100, 4199, 0},
      {"b", "10.0.0.6", 1, 2, 0},
      {"C", "host", 0, 0, 0},
  };
  struct Case {
    const char* server;
    int32_t port;
    const char* expected;
  } cases[] = {
      {"10.0.0.5", 4000, "a-low"},
      {"10.0.0.5", 4099, "a-low"},
      {"10.0.0.5", 4180, "a-exact"},  // the exact row comes before the range holding it
      {"10.0.0.5", 4150, "a-high"},
      {"10.0.0.5", 5000, "a-low"},  // no row: the first one
      {"10.0.0.6", 9999, "b"},      // a single row ignores the port
      {"10.0.0.50", 4000, "10.0.0.50"},
      {"HOST", 0, "HOST"},  // exact address, with case
      {"", 4180, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MapServerAlias(table, c.server, c.port), c.expected) << c.server << ":" << c.port;
  }
}

class AliasFileTest : public SettingsFixture {};

TEST_F(AliasFileTest, ReadsRowsAndSkipsLinesThatDoNotFit) {
  PutFile("vorlick-aliases.txt",
          "# address host ports\r\n"
          "\r\n"
          "10.0.0.5\tfirst.site 4000-4099\r\n"
          "  10.0.0.5 second.site 4180 4100-4199  \r\n"
          "10.0.0.7 third.site\r\n"
          "lonely\r\n"
          "10.0.0.8 bad.site 40x0\r\n"
          "10.0.0.8 bad.site 1-2 3-4\r\n"
          "10.0.0.8 bad.site -5\r\n");
  TNameSwitchTable t = LoadAliasTable(AliasFilePath());
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].HostName, "first.site");
  EXPECT_EQ(t[0].LowPort, 4000);
  EXPECT_EQ(t[0].HighPort, 4099);
  // One line may give both an exact port and a range. Fields may be separated by tabs or spaces,
  // and blanks around the line are ignored.
  EXPECT_EQ(t[1].Address, "10.0.0.5");
  EXPECT_EQ(t[1].ExactPort, 4180);
  EXPECT_EQ(t[1].LowPort, 4100);
  EXPECT_EQ(t[2].HighPort + t[2].LowPort + t[2].ExactPort, 0);
  ASSERT_EQ(log_.size(), 4u);
  EXPECT_EQ(log_[0].first, 0);
  EXPECT_NE(log_[0].second.find("line 6"), std::string::npos) << log_[0].second;
  EXPECT_EQ(MapServerAlias("10.0.0.5", 4180), "second.site");
}

TEST_F(AliasFileTest, NoFileMeansNoRows) {
  EXPECT_TRUE(LoadAliasTable(AliasFilePath()).empty());
  EXPECT_EQ(MapServerAlias("10.0.0.5", 4180), "10.0.0.5");
  EXPECT_TRUE(log_.empty());
}

}  // namespace
