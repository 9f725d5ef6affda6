// The system report that program start writes to the log and that
// "vorlickctl sysinfo" prints. Values are gathered once, in the constructor;
// the report itself adds the current time, uptime, memory and addresses.
#pragma once

#include <QDateTime>
#include <string>
#include <vector>

namespace device {

class TSysInfo {
 public:
  TSysInfo();

  // Now minus the time since the machine started, in whole seconds.
  QDateTime BootTime() const;
  // Days since BootTime.
  double Uptime() const;

  // Appends the report to LINES: an HTML table (html true) or plain lines of
  // a 19-character label and the value. Missing values give empty cells.
  void WriteReport(std::vector<std::string>& lines, bool html) const;

 private:
  std::string FOperatingSystem;
  std::string FCurrentVersion;
  std::string FBuildLab;
  std::string FServicePack;
  std::string FUserName;
  std::string FComputerName;
  std::string FSystemLanguage;
};

}  // namespace device
