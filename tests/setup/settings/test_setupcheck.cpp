// The setup rule: which field it names first, whether the terminal still
// connects, and the text an administrator reads.
#include <gtest/gtest.h>

#include "setup/settings/setupcheck.h"
#include "setup/settings/setupcore.h"

namespace {

TEST(SetupCheck, NamesEachFieldItRefusesInTheDialogsOrder) {
  struct Case {
    const char* id;
    const char* server;
    int64_t port;
    std::vector<std::string> texts;  // every problem, in order
    bool connects;
  } cases[] = {
      {"AB12CD", "wms.example", 4180, {}, true},
      {"AB12CD", "10.1.2.3", 1, {}, true},
      {"AB12CD", "10.1.2.3", 65535, {}, true},
      // Not as required: the terminal connects, as it always has.
      {"T01", "10.1.2.3", 4180, {"Scanner ID \"T01\" has 3 characters; it needs exactly 6"}, true},
      {"AB12CDE", "h", 4180, {"Scanner ID \"AB12CDE\" has 7 characters; it needs exactly 6"}, true},
      {"AB12CD", "h", 65536, {"Port 65536 is outside 1 to 65535"}, true},
      {"AB12CD", "h", -1, {"Port -1 is outside 1 to 65535"}, true},
      // Missing: no connection.
      {"", "h", 4180, {"Scanner ID is missing"}, false},
      {"AB12CD", "", 4180, {"Server is missing"}, false},
      {"AB12CD", "h", 0, {"Port is missing"}, false},
      {"", "", 0, {"Scanner ID is missing", "Server is missing", "Port is missing"}, false},
      // A missing field later on still keeps the terminal from connecting.
      {"T01",
       "",
       70000,
       {"Scanner ID \"T01\" has 3 characters; it needs exactly 6", "Server is missing",
        "Port 70000 is outside 1 to 65535"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "|" + c.server + "|" + std::to_string(c.port));
    const auto problems = CheckSetup(c.id, c.server, c.port);
    std::vector<std::string> texts;
    for (const auto& p : problems) texts.push_back(p.Text);
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(CanConnect(problems), c.connects);
  }
}

TEST(SetupCheck, TellsFieldAndKindAndReadsTheRecord) {
  TVorlickSetup s;  // nothing set: port 4180 by default
  auto problems = CheckSetup(s);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].Field, TSetupField::ScannerID);
  EXPECT_TRUE(problems[0].Missing);
  EXPECT_EQ(problems[1].Field, TSetupField::Server);
  s.ID = "T01";
  s.Server = "wms.example";
  s.Port = 99999;
  problems = CheckSetup(s);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].Field, TSetupField::ScannerID);
  EXPECT_FALSE(problems[0].Missing);
  EXPECT_EQ(problems[1].Field, TSetupField::Port);
  EXPECT_FALSE(problems[1].Missing);
}

}  // namespace
