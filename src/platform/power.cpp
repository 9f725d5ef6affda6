/*
 * Reads the Linux power-supply folder into one extended power status record. Each supply
 * sub-folder holds small attribute files: Attribute returns a file's first line with its trailing
 * whitespace removed, and Number parses that line with TryStrToInt. ReadPowerStatus sorts the
 * supply folders. Any Mains or USB supply gives the line status, and the first present system
 * battery gives the charge, the level flags and the time left. Fields it cannot learn keep the
 * record's unknown defaults.
 */
#include "platform/power.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/convert.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// First line of a small attribute file, without spaces at its end.
std::string Attribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name);
  std::string line;
  // A missing, unreadable or empty file gives an empty string, which matches none of the type or
  // status names compared below.
  if (!in || !std::getline(in, line)) return {};
  // Strips CR, space and tab, so "Charging\r" or "Battery " still compare equal to the plain
  // names.
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.pop_back();
  }
  return line;
}

bool Number(const fs::path& dir, const char* name, int32_t& value) {
  return TryStrToInt(Attribute(dir, name), value);
}

uint8_t BatteryFlag(int32_t percent, bool charging) {
  // For example, 70 gives High (1), 50 gives 0, 20 gives Low (2), and 3 gives Low plus Critical
  // (6). If it is also charging, 3 gives 14.
  uint8_t flag = percent > 66 ? kBatteryHigh : percent < 33 ? kBatteryLow : 0;
  if (percent < 5) flag |= kBatteryCritical;
  if (charging) flag |= kBatteryCharging;
  return flag;
}

}  // namespace

SystemPowerStatusEx ReadPowerStatus(const std::string& folder) {
  SystemPowerStatusEx status;
  std::error_code ec;
  std::vector<fs::path> supplies;
  // The error code ends the loop instead of an exception, and it is checked right after.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    supplies.push_back(it->path());
  }
  // A folder that is missing, unreadable or empty returns the record with every field unknown.
  if (ec || supplies.empty()) return status;
  // Directory order is arbitrary; BAT0 before BAT1 makes the answer stable.
  std::sort(supplies.begin(), supplies.end());

  bool have_line = false;
  bool line_online = false;
  bool have_battery = false;
  for (const auto& dir : supplies) {
    const std::string type = Attribute(dir, "type");
    int32_t value = 0;
    if (type == "Mains" || type == "USB") {
      have_line = true;
      // One online Mains or USB supply is enough to make the line online, whatever order the
      // supplies come in.
      if (Number(dir, "online", value) && value == 1) line_online = true;
    } else if (type == "Battery" && !have_battery) {
      // A device-scoped battery is skipped before have_battery is set, so a later system battery
      // can still be used.
      if (Attribute(dir, "scope") == "Device") continue;
      // If the "present" file is missing, the battery counts as present.
      if (Number(dir, "present", value) && value == 0) continue;
      have_battery = true;
      const std::string state = Attribute(dir, "status");
      int32_t percent = 0;
      // A capacity outside 0..100 leaves the percent and the flag at 255. Because have_battery is
      // already set, the flag does not become kNoBattery.
      if (Number(dir, "capacity", percent) && percent >= 0 && percent <= 100) {
        status.BatteryLifePercent = static_cast<uint8_t>(percent);
        status.BatteryFlag = BatteryFlag(percent, state == "Charging");
      }
      int32_t seconds = 0;
      // The time left is reported only while discharging; in every other state it stays
      // 0xFFFFFFFF.
      if (Number(dir, "time_to_empty_now", seconds) && seconds >= 0 && state == "Discharging") {
        status.BatteryLifeTime = static_cast<uint32_t>(seconds);
      }
    }
  }
  // With no Mains or USB supply, the line status stays 255.
  if (have_line) status.ACLineStatus = line_online ? 1 : 0;
  if (!have_battery) status.BatteryFlag = kNoBattery;
  return status;
}

}  // namespace platform
