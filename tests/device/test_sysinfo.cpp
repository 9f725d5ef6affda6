/*
 * Checks both layouts of TSysInfo::WriteReport. The plain layout appends one labelled line per
 * item after whatever the vector already holds. The HTML layout fills an empty vector with a fixed
 * sixteen-line table whose heading, opening tag and closing tag are exact, and whose time, uptime
 * and address rows follow set patterns.
 */
#include <gtest/gtest.h>

#include <regex>

#include "device/CSysInfo.h"
#include "device/tools.h"

namespace {

TEST(TSysInfo, PlainReportHasFixedLabelsAndNoUptime) {
  std::vector<std::string> lines = {"kept"};
  device::TSysInfo().WriteReport(lines, false);
  const char* labels[] = {
      "computer name     :", "update time       :", "user name         :", "operating system  :",
      "current version   :", "build             :", "service pack      :", "system language   :",
      "boottime          :", "physical memory   :", "client ip-adress  :"};
  // One kept line plus eleven labels gives twelve, so any extra line, an uptime line for instance,
  // fails this count.
  ASSERT_EQ(lines.size(), 1 + std::size(labels));
  EXPECT_EQ(lines[0], "kept");  // appends
  for (size_t i = 0; i < std::size(labels); ++i) {
    // rfind from position 0 only tests for a prefix, so each line must start with its label
    // whatever value follows.
    EXPECT_EQ(lines[i + 1].rfind(labels[i], 0), 0u) << lines[i + 1];
  }
  EXPECT_TRUE(
      std::regex_match(lines[10], std::regex(R"(physical memory   :\d+/\d+MB \(free/total\))")))
      << lines[10];
  EXPECT_EQ(lines[11], "client ip-adress  :" + device::LocalAddresses());
  EXPECT_EQ(lines[4], "operating system  :Linux");
}

TEST(TSysInfo, HtmlReportIsOneTable) {
  std::vector<std::string> lines;
  device::TSysInfo().WriteReport(lines, true);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "<font color=\"blue\">System information</font><br>");
  EXPECT_EQ(lines[1], "<table width=\"50%\">");
  EXPECT_EQ(lines[15], "</table>");
  EXPECT_TRUE(
      std::regex_match(lines[4], std::regex(R"(<tr><td>Time:</td><td><b>.+</b><br></td></tr>)")))
      << lines[4];
  // Uptime is given in days with exactly one decimal, as in 3.5 day(s).
  EXPECT_TRUE(std::regex_match(
      lines[12], std::regex(R"(<tr><td>Uptime:</td><td><b>\d+\.\d day\(s\)</b></td></tr>)")))
      << lines[12];
  EXPECT_EQ(lines[14],
            "<tr><td>Client ip-adress:</td><td><b>" + device::LocalAddresses() + "</b></td></tr>");
}

}  // namespace
