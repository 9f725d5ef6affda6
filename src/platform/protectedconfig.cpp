/*
 * Finds and reads the protected settings file. ProtectedConfigPath picks the environment variable
 * or the program folder. LoadProtectedConfig reads the file line by line: section headers switch
 * the [KeyMap] mode on and off, key-map lines are collected up to a byte limit, and other lines
 * are known Key=Value settings. Protected loads the file once and keeps the result. The two
 * validators check only the format of a value.
 */
#include "platform/protectedconfig.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <fstream>

#include "platform/progfile.h"

namespace platform {

namespace {
std::string Trim(const std::string& s) {
  // Only spaces, tabs and CR are trimmed.
  auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}
// A decimal count of at most 18 digits; nothing for any other text.
std::optional<uint64_t> ParseCount(const std::string& text) {
  // At most 18 digits stays below 10^18, so the value cannot overflow uint64_t.
  if (text.empty() || text.size() > 18) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::string ProtectedConfigPath() {
  const char* env = std::getenv(kProtectedEnv);
  // If the variable is set but empty, it is ignored.
  if (env && *env) return env;
  return ProgramFolder() + kProtectedFileName;
}

ProtectedConfig LoadProtectedConfig(const std::string& path) {
  ProtectedConfig cfg;
  // If the file cannot be opened, the loop never runs and every value stays unset.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  int number = 0;
  bool keyMap = false;  // in the section [KeyMap]
  size_t keyMapBytes = 0;
  while (in && std::getline(in, line)) {
    ++number;
    std::string t = Trim(line);
    // A header has no '=' and is matched case-insensitively after trimming, so "[ keymap ]" starts
    // the key map and any other header ends it.
    if (t.size() >= 2 && t[0] == '[' && t.back() == ']' && t.find('=') == std::string::npos) {
      keyMap = strcasecmp(Trim(t.substr(1, t.size() - 2)).c_str(), "KeyMap") == 0;
      continue;
    }
    if (keyMap) {
      // Blank lines cost nothing. Once the limit is hit, the rest of the section is dropped and
      // KeyMapCutAt keeps the first dropped line.
      if (t.empty() || cfg.KeyMapCutAt != 0) continue;
      // The +1 counts the line end, so a 100-character line costs 101 bytes.
      keyMapBytes += t.size() + 1;
      if (keyMapBytes > kMaxKeyMapSectionBytes) {
        cfg.KeyMapCutAt = number;
        continue;
      }
      cfg.KeyMapLines.emplace_back(number, t);
      continue;
    }
    // A bracketed line that failed the header test is skipped here, outside the key map.
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(t.substr(0, eq));
    std::string value = Trim(t.substr(eq + 1));
    // An empty password or unlock sequence would match the empty entry box
    // and leave the setup dialog open to anyone: empty means "not set".
    if (value.empty()) continue;
    // A later duplicate key overwrites an earlier one, and unknown keys are ignored. For
    // UpdateAllowDowngrade only the first character counts: "1" and "10" are true, "yes" is false.
    if (strcasecmp(key.c_str(), "ScrambleKey") == 0)
      cfg.ScrambleKey = value;
    else if (strcasecmp(key.c_str(), "AdminPassword") == 0)
      cfg.AdminPassword = value;
    else if (strcasecmp(key.c_str(), "UnlockSequence") == 0)
      cfg.UnlockSequence = value;
    else if (strcasecmp(key.c_str(), "UpdatePublicKey") == 0)
      cfg.UpdatePublicKey = value;
    else if (strcasecmp(key.c_str(), "ConfigCodeKey") == 0)
      cfg.ConfigCodeKey = value;
    else if (strcasecmp(key.c_str(), "TLSPin") == 0)
      cfg.TlsPin = value;
    else if (strcasecmp(key.c_str(), "UpdateAllowDowngrade") == 0)
      cfg.UpdateAllowDowngrade = value[0] == '1';
    else if (strcasecmp(key.c_str(), "UpdateMaxBytes") == 0) {
      // "256MB" gives no count and sets the unusable flag. A later valid line clears both.
      cfg.UpdateMaxBytes = ParseCount(value);
      cfg.UpdateMaxBytesUnusable = !cfg.UpdateMaxBytes;
    }
  }
  return cfg;
}

const ProtectedConfig& Protected() {
  // The file is loaded on the first call only. Later changes to the environment or the program
  // path do not affect it.
  static const ProtectedConfig cfg = LoadProtectedConfig(ProtectedConfigPath());
  return cfg;
}

bool ValidUnlockSequence(const std::string& text) {
  // "123456" passes, while "123459" fails on its 9.
  if (text.size() != 6) return false;
  for (char c : text) {
    if (c < '1' || c > '8') return false;
  }
  return true;
}

bool ValidUpdatePublicKey(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    // The cast keeps negative char values out of isxdigit's undefined range.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace platform
