// Protected configuration: values an installation may set but the program
// never writes (and never logs or shows). The file is plain "Key=Value"
// lines; "#" and ";" start comments; names are matched without regard to case;
// an empty value counts as not set. The lines of a section "[KeyMap]" are no
// settings: they are kept, with their line numbers, for the key map
// (setup/keymap/keymap.h), whose lines they override.
// It lives beside the program as "vorlick-protected.ini", or wherever the
// environment variable VORLICK_PROTECTED names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

inline constexpr const char* kProtectedFileName = "vorlick-protected.ini";
inline constexpr const char* kProtectedEnv = "VORLICK_PROTECTED";

// Defaults used when the file does not set a value.
inline constexpr const char* kDefaultScrambleKey = "Vk#4180z";
inline constexpr const char* kDefaultAdminPassword = "*%QORVA$*";
inline constexpr const char* kDefaultUnlockSequence = "574281";
inline constexpr uint64_t kDefaultUpdateMaxBytes = uint64_t{256} << 20;

// The most bytes of [KeyMap] lines kept (see ProtectedConfig::KeyMapLines).
inline constexpr size_t kMaxKeyMapSectionBytes = 64 * 1024;

struct ProtectedConfig {
  std::optional<std::string> ScrambleKey;
  std::optional<std::string> AdminPassword;
  std::optional<std::string> UnlockSequence;
  // Ed25519 public key of the update signer, 64 hex digits. No default:
  // without a key no update is accepted.
  std::optional<std::string> UpdatePublicKey;
  // Key of the site's signed configuration barcodes. When set, only codes
  // with a valid tag made with it are applied; unset, every code is.
  std::optional<std::string> ConfigCodeKey;
  // Pins of the host's TLS key ("PIN[,PIN]", platform/tlspin.h). When set,
  // they replace TLSPin of the settings.
  std::optional<std::string> TlsPin;
  // An update may install a version that is not newer than the running one
  // (a deliberate roll-back): "1".
  bool UpdateAllowDowngrade = false;
  // Most bytes an update's package may unpack to (decimal); unset or not a
  // number: kDefaultUpdateMaxBytes. The free space bounds it too.
  std::optional<uint64_t> UpdateMaxBytes;
  // UpdateMaxBytes is written but is no such number (the default applies).
  bool UpdateMaxBytesUnusable = false;
  // The lines of the section [KeyMap] as written (trimmed), with their line
  // numbers in the file, comments included; the key map reads them. At most
  // kMaxKeyMapSectionBytes of them (a map has a short line per key):
  // KeyMapCutAt names the first line left out, 0 when none was.
  std::vector<std::pair<int, std::string>> KeyMapLines;
  int KeyMapCutAt = 0;

  std::string ScrambleKeyOrDefault() const { return ScrambleKey.value_or(kDefaultScrambleKey); }
  std::string AdminPasswordOrDefault() const {
    return AdminPassword.value_or(kDefaultAdminPassword);
  }
  std::string UnlockSequenceOrDefault() const {
    return UnlockSequence.value_or(kDefaultUnlockSequence);
  }
};

// An unlock sequence the setup dialog can match: six digits from "1" to "8"
// (its eight unlock buttons).
bool ValidUnlockSequence(const std::string& text);
// An update public key as configured: 64 hex digits (32 bytes).
bool ValidUpdatePublicKey(const std::string& text);

// Path of the file in force: $VORLICK_PROTECTED, else beside the program.
std::string ProtectedConfigPath();
// Reads a file; a missing or unreadable file gives all defaults.
ProtectedConfig LoadProtectedConfig(const std::string& path);
// The installation's values, read once per run from ProtectedConfigPath().
const ProtectedConfig& Protected();

}  // namespace platform
