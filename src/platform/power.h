// Battery and mains state in the layout of the handheld platform's extended
// power status record (24 bytes), read on Linux from /sys/class/power_supply.
// Unknown values are 255 (bytes) or 0xFFFFFFFF (times), as on the device.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct SystemPowerStatusEx {
  uint8_t ACLineStatus = 255;        // 0 offline, 1 online, 255 unknown
  uint8_t BatteryFlag = 255;         // see the kBattery* flags
  uint8_t BatteryLifePercent = 255;  // 0..100, 255 unknown
  uint8_t Reserved1 = 0;
  uint32_t BatteryLifeTime = 0xFFFFFFFF;      // seconds left
  uint32_t BatteryFullLifeTime = 0xFFFFFFFF;  // seconds on a full charge
  uint8_t Reserved2 = 0;
  uint8_t BackupBatteryFlag = 255;
  uint8_t BackupBatteryLifePercent = 255;
  uint8_t Reserved3 = 0;
  uint32_t BackupBatteryLifeTime = 0xFFFFFFFF;
  uint32_t BackupBatteryFullLifeTime = 0xFFFFFFFF;
};
static_assert(sizeof(SystemPowerStatusEx) == 24);

inline constexpr uint8_t kBatteryHigh = 1;
inline constexpr uint8_t kBatteryLow = 2;
inline constexpr uint8_t kBatteryCritical = 4;
inline constexpr uint8_t kBatteryCharging = 8;
inline constexpr uint8_t kNoBattery = 128;
inline constexpr uint8_t kBatteryUnknown = 255;

inline constexpr const char* kPowerSupplyFolder = "/sys/class/power_supply";

// Reads the supplies below FOLDER (one sub-folder per supply with the files
// "type", "online", "present", "scope", "capacity", "status",
// "time_to_empty_now"). Mains and USB supplies give the line status; the
// first system battery (not a device's, such as a mouse) gives the charge.
// Without the folder everything is unknown; with supplies but no battery the
// battery flag says "no battery".
SystemPowerStatusEx ReadPowerStatus(const std::string& folder = kPowerSupplyFolder);

}  // namespace platform
