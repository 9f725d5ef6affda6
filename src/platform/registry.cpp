#include "platform/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/convert.h"
#include "platform/inifile.h"
#include "platform/uniquefd.h"

namespace platform {

namespace {

constexpr std::string_view kStringTag = "sz:";
constexpr std::string_view kIntegerTag = "dword:";

// HOME wins when set and non-empty; next comes the password database's home folder, and "." when
// even that is missing.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

// Bytes 0x00–0x1F and DEL count as control characters; bytes of 0x80 and above count as text.
bool IsControl(char c) {
  auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7f;
}

// Key path without surrounding separators, or nothing when it cannot be a
// section name.
std::optional<std::string> NormalKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  // For example, "\Software\Kestro\" becomes "Software\Kestro"; "\\" strips to nothing and is
  // refused, as is " Software".
  if (key.empty() || key.front() == ' ' || key.back() == ' ') return std::nullopt;
  for (char c : key) {
    if (c == '[' || c == ']' || IsControl(c)) return std::nullopt;
  }
  return std::string(key);
}

// For example, "Size" passes, while "#Size", ";x", "a=b" and "Size " are refused.
bool ValidName(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.front() == ';' ||
      name.front() == '#') {
    return false;
  }
  for (char c : name) {
    if (c == '=' || c == '[' || c == ']' || IsControl(c)) return false;
  }
  return true;
}

// Encodes a text value behind its "sz:" tag. Backslashes are doubled, and control characters and a
// final space become \xHH with capital hex digits. For example, "a\b " gives "sz:a\\b\x20".
std::string Escape(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out(kStringTag);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only the very last character can count as the final space; "a  " gives "sz:a \x20".
    bool lastBlank = i + 1 == text.size() && c == ' ';
    if (c == '\\') {
      out += "\\\\";
    } else if (IsControl(c) || lastBlank) {
      auto u = static_cast<unsigned char>(c);
      out += "\\x";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Returns the value of one hex digit in either case, or -1 when C is not one.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses Escape on text whose tag is already removed: "\\" gives one backslash and "\x41" gives
// 'A'. A backslash that starts neither form, as in "\q" or a cut-off "\x4", is copied as it
// stands.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
               HexDigit(text[i + 2]) >= 0 && HexDigit(text[i + 3]) >= 0) {
      out += static_cast<char>(HexDigit(text[i + 2]) * 16 + HexDigit(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Held across one read-modify-write of a registry file: an exclusive
// advisory lock on a lock file beside it (the file itself is replaced by a
// rename, so it cannot carry the lock). Another program saving meanwhile
// waits, then reads what this one wrote. Without a lock file (a folder
// that cannot take one) the write goes on unlocked.
class TStoreLock_ {
 public:
  // The lock file is created with mode 0600 when missing. flock is retried only when a signal
  // interrupts it; any other failure leaves the object unlocked.
  explicit TStoreLock_(const std::string& path)
      : fd_(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (!fd_.valid()) return;
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

}  // namespace

// For example, with VORLICK_REGISTRY_DIR=/tmp/r the current user's file is /tmp/r/hkcu.ini. With
// that unset and XDG_CONFIG_HOME empty or relative, it is $HOME/.config/vorlick/hkcu.ini.
std::string RegistryFilePath(RegRoot root) {
  const char* file = root == RegRoot::CurrentUser ? "hkcu.ini" : "hklm.ini";
  const char* dir = std::getenv(kRegistryDirEnv);
  if (dir && *dir) return std::string(dir) + "/" + file;
  if (root == RegRoot::LocalMachine) return std::string("/var/lib/vorlick/") + file;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string config = (xdg && *xdg == '/') ? std::string(xdg) : HomeFolder() + "/.config";
  return config + "/vorlick/" + file;
}

// Holds the file as read by OpenKey; value reads use this copy, not the disk, until the key is
// reopened.
struct Registry::Snapshot {
  explicit Snapshot(const std::string& path) : ini(path) {}
  IniFile ini;
};

Registry::Registry(RegRoot root) : root_(root) {}

// Stores any staged changes; the result of CloseKey is discarded here.
Registry::~Registry() {
  CloseKey();
}

// A key that is already open is closed first, so its staged changes are written before the new key
// opens.
bool Registry::OpenKey(std::string_view key, bool canCreate) {
  CloseKey();
  lastError_.clear();
  auto normal = NormalKey(key);
  if (!normal) {
    lastError_ = "invalid key name";
    return false;
  }
  path_ = RegistryFilePath(root_);
  auto snap = std::make_unique<Snapshot>(path_);
  if (!snap->ini.LoadError().empty()) {
    lastError_ = snap->ini.LoadError();
    return false;
  }
  // The first load is taken without the lock. Only creation reloads under it, so sections that
  // another program wrote meanwhile are kept.
  if (!snap->ini.SectionExists(*normal)) {
    if (!canCreate) {
      lastError_ = "no such key";
      return false;
    }
    std::error_code ec;
    // The result is not checked here; Save below decides whether creation succeeded.
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    TStoreLock_ lock(path_);
    snap = std::make_unique<Snapshot>(path_);  // as it is now, under the lock
    if (!snap->ini.LoadError().empty()) {
      lastError_ = snap->ini.LoadError();
      return false;
    }
    snap->ini.EnsureSection(*normal);
    // The new section is on disk before the key counts as open; if saving fails the key stays
    // closed.
    if (!snap->ini.Save(&lastError_)) return false;
  }
  snapshot_ = std::move(snap);
  key_ = *normal;
  return true;
}

bool Registry::CloseKey() {
  bool ok = true;
  // The file is read afresh under the lock and the changes are replayed in the order they were
  // made. The last change of a name wins, and keys that others wrote meanwhile survive;
  // EnsureSection restores the key if it has vanished.
  if (snapshot_ && !changes_.empty()) {
    TStoreLock_ lock(path_);
    IniFile fresh(path_);
    if (!fresh.LoadError().empty()) {
      lastError_ = fresh.LoadError();
      ok = false;
    } else {
      fresh.EnsureSection(key_);
      for (const auto& c : changes_) {
        if (c.raw.empty()) {
          fresh.DeleteKey(key_, c.name);
        } else {
          fresh.WriteString(key_, c.name, c.raw);
        }
      }
      ok = fresh.Save(&lastError_);
    }
  }
  // State is cleared even when storing failed, so those changes are dropped and a second CloseKey
  // returns true.
  changes_.clear();
  snapshot_.reset();
  key_.clear();
  return ok;
}

// Reads the file anew on each call and needs no open key; an invalid path reads as absent.
bool Registry::KeyExists(std::string_view key) const {
  auto normal = NormalKey(key);
  return normal && IniFile(RegistryFilePath(root_)).SectionExists(*normal);
}

// Returns the encoded value of NAME: the newest staged change of that name, else the snapshot's.
// The result is empty for a deletion, an unknown name or no open key.
std::string Registry::Raw(std::string_view name) const {
  if (!snapshot_ || !ValidName(name)) return {};
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    if (SameName(it->name, name)) return it->raw;
  }
  return snapshot_->ini.ReadString(key_, name, "");
}

// For example, "dword:12" is Integer, "dword:x1" is None when TryStrToInt refuses it, "sz:" (empty
// text) is String, and untagged text is None.
RegKind Registry::GetDataType(std::string_view name) const {
  std::string raw = Raw(name);
  std::string_view v = raw;
  int32_t n = 0;
  if (v.substr(0, kStringTag.size()) == kStringTag) return RegKind::String;
  if (v.substr(0, kIntegerTag.size()) == kIntegerTag &&
      TryStrToInt(v.substr(kIntegerTag.size()), n)) {
    return RegKind::Integer;
  }
  return RegKind::None;
}

std::string Registry::ReadString(std::string_view name) const {
  if (GetDataType(name) != RegKind::String) return {};
  return Unescape(std::string_view(Raw(name)).substr(kStringTag.size()));
}

int32_t Registry::ReadInteger(std::string_view name) const {
  if (GetDataType(name) != RegKind::Integer) return 0;
  return StrToInt(std::string_view(Raw(name)).substr(kIntegerTag.size()));
}

// Nothing reaches the file before CloseKey; an empty RAW marks a deletion.
bool Registry::Stage(std::string_view name, std::string raw) {
  if (!snapshot_ || !ValidName(name)) return false;
  changes_.push_back({std::string(name), std::move(raw)});
  return true;
}

bool Registry::WriteString(std::string_view name, std::string_view value) {
  return Stage(name, Escape(value));
}

bool Registry::WriteInteger(std::string_view name, int32_t value) {
  return Stage(name, std::string(kIntegerTag) + std::to_string(value));
}

bool Registry::DeleteValue(std::string_view name) {
  // Deleting an absent value returns false and stages nothing.
  if (!ValueExists(name)) return false;
  return Stage(name, {});
}

// Names come in file order first, leaving out those whose newest change deletes them, and then
// names that exist only in staged changes.
std::vector<std::string> Registry::ValueNames() const {
  std::vector<std::string> out;
  if (!snapshot_) return out;
  for (const auto& k : snapshot_->ini.Keys(key_)) {
    if (ValueExists(k)) out.push_back(k);
  }
  for (const auto& c : changes_) {
    bool seen = false;
    for (const auto& k : out) seen = seen || SameName(k, c.name);
    if (!seen && !c.raw.empty()) out.push_back(c.name);
  }
  return out;
}

}  // namespace platform
