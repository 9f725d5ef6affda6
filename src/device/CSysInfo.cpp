/*
 * Gathers the machine's descriptive facts once, in the constructor, and formats them into a system
 * report together with values read at report time: current time, boot time, uptime, free and total
 * memory and local addresses. BootTime works back from the milliseconds since boot, and Uptime
 * builds on BootTime. WriteReport computes every time-dependent value before it writes anything,
 * then appends either HTML table rows or plain labelled lines to the caller's vector.
 */
#include "device/CSysInfo.h"

#include <QLocale>
#include <cstdio>

#include "device/tools.h"
#include "platform/qt/qtext.h"
#include "platform/sysinfo.h"

namespace device {

namespace {

std::string Ansi(const QString& text) {
  return platform::FromQString(text);
}

// The platform's short date and long time format.
std::string DateTimeText(const QDateTime& when) {
  // The system locale is used, so the date and time layout follows the machine's regional settings
  // rather than a fixed pattern.
  const QLocale locale = QLocale::system();
  return Ansi(locale.toString(when.date(), QLocale::ShortFormat) + " " +
              locale.toString(when.time(), QLocale::LongFormat));
}

}  // namespace

TSysInfo::TSysInfo() {
  const auto facts = platform::ReadSystemFacts();
  FOperatingSystem = facts.operating_system;
  FCurrentVersion = facts.version;
  FBuildLab = facts.build;
  FServicePack = facts.service_pack;
  FUserName = facts.user;
  FComputerName = facts.computer;
  FSystemLanguage = facts.language;
}

QDateTime TSysInfo::BootTime() const {
  // Integer division drops the partial second: 90500 ms since boot gives 90 s, so the result lies
  // up to a second after the real boot moment.
  const auto seconds = static_cast<qint64>(platform::MillisecondsSinceBoot() / 1000);
  return QDateTime::currentDateTime().addSecs(-seconds);
}

double TSysInfo::Uptime() const {
  // A day is 86400000 ms, so 129600000 ms gives 1.5. BootTime and this call each read the clock,
  // so the milliseconds passing between the two reads are included.
  return static_cast<double>(BootTime().msecsTo(QDateTime::currentDateTime())) / 86400000.0;
}

void TSysInfo::WriteReport(std::vector<std::string>& lines, bool html) const {
  const std::string now = DateTimeText(QDateTime::currentDateTime());
  const std::string boot = DateTimeText(BootTime());
  const auto memory = platform::ReadMemoryStatus();
  // Shifting by 20 divides by 1048576 and rounds down, so 1572864 free bytes show as 1.
  const std::string mem = std::to_string(memory.free_bytes >> 20) + "/" +
                          std::to_string(memory.total_bytes >> 20) + "MB (free/total)";
  const std::string addresses = LocalAddresses();

  if (html) {
    auto row = [&lines](const char* label, const std::string& value) {
      lines.push_back(std::string("<tr><td>") + label + "</td><td><b>" + value + "</b></td></tr>");
    };
    char uptime[64];
    // One decimal place: 1.46 days prints "1.5 day(s)". Uptime appears only in the HTML form.
    std::snprintf(uptime, sizeof uptime, "%0.1f day(s)", Uptime());
    lines.push_back("<font color=\"blue\">System information</font><br>");
    lines.push_back("<table width=\"50%\">");
    lines.push_back("<tr><td><i>Property</i></td><td><i>Value</i></td></tr>");
    row("Computer name:", FComputerName);
    // Written out by hand rather than through row, because this cell ends with an extra <br>.
    lines.push_back("<tr><td>Time:</td><td><b>" + now + "</b><br></td></tr>");
    row("User name:", FUserName);
    row("Operating system:", FOperatingSystem);
    row("Current version:", FCurrentVersion);
    row("Build:", FBuildLab);
    row("CSDVersion:", FServicePack);
    row("System language:", FSystemLanguage);
    row("Boottime:", boot);
    row("Uptime:", uptime);
    row("Physical memory:", mem);
    row("Client ip-adress:", addresses);
    lines.push_back("</table>");
    return;
  }
  // Plain labels are padded to 18 characters before the colon, so every value starts in the same
  // column.
  lines.push_back("computer name     :" + FComputerName);
  lines.push_back("update time       :" + now);
  lines.push_back("user name         :" + FUserName);
  lines.push_back("operating system  :" + FOperatingSystem);
  lines.push_back("current version   :" + FCurrentVersion);
  lines.push_back("build             :" + FBuildLab);
  lines.push_back("service pack      :" + FServicePack);
  lines.push_back("system language   :" + FSystemLanguage);
  lines.push_back("boottime          :" + boot);
  lines.push_back("physical memory   :" + mem);
  lines.push_back("client ip-adress  :" + addresses);
}

}  // namespace device
