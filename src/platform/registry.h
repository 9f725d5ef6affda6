// A small registry: keys under two roots (current user, local machine) that
// hold named string and 32-bit integer values. Each value keeps its kind; a
// value read as the other kind reads as empty text, 0 or false.
//
// Each root is one ini file: a key is a section named by its path
// ("[Software\Kestro\Vorlick]"), a value a line "Name=sz:text" or
// "Name=dword:123". Key paths and value names are matched without regard to
// case. In texts, a backslash, control characters and a final space are
// written as "\\" or "\xHH".
//
// Where the files live:
//   $VORLICK_REGISTRY_DIR/hkcu.ini and hklm.ini when the variable is set;
//   otherwise hkcu.ini in $XDG_CONFIG_HOME/vorlick (~/.config/vorlick), and
//   hklm.ini in /var/lib/vorlick.
// The folder of the current user's file is created when a key is created.
//
// Changes are collected while a key is open and written by CloseKey() (or
// the destructor) in one atomic replacement of the file; the file is read
// again just before, under an advisory lock on "<file>.lock" beside it held
// until the replacement is done, so two programs writing different keys
// lose nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegRoot { CurrentUser, LocalMachine };
enum class RegKind { None, String, Integer };

inline constexpr const char* kRegistryDirEnv = "VORLICK_REGISTRY_DIR";

// The file that holds ROOT, as the environment says right now.
std::string RegistryFilePath(RegRoot root);

class Registry {
 public:
  explicit Registry(RegRoot root = RegRoot::CurrentUser);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Opens KEY (a path with "\" separators). With CAN_CREATE a missing key is
  // created at once; otherwise a missing key does not open. Returns false
  // when the key cannot be opened or created (LastError() says why).
  bool OpenKey(std::string_view key, bool canCreate);
  // Writes the changes made since OpenKey and closes the key. Returns false
  // (LastError()) when they could not be stored. Closing a closed key is fine.
  bool CloseKey();
  bool KeyExists(std::string_view key) const;
  const std::string& LastError() const { return lastError_; }

  // Values of the open key; without an open key these read as absent.
  RegKind GetDataType(std::string_view name) const;
  bool ValueExists(std::string_view name) const { return GetDataType(name) != RegKind::None; }
  std::string ReadString(std::string_view name) const;
  int32_t ReadInteger(std::string_view name) const;
  bool ReadBool(std::string_view name) const { return ReadInteger(name) != 0; }
  // Value names must be non-empty, one line, free of "=", "[" and "]", and
  // without spaces around them; other names are refused (false).
  bool WriteString(std::string_view name, std::string_view value);
  bool WriteInteger(std::string_view name, int32_t value);
  bool WriteBool(std::string_view name, bool value) { return WriteInteger(name, value ? 1 : 0); }
  bool DeleteValue(std::string_view name);
  // Value names of the open key, as written.
  std::vector<std::string> ValueNames() const;

 private:
  struct Change {
    std::string name;
    std::string raw;  // encoded value; empty means delete
  };
  std::string Raw(std::string_view name) const;
  bool Stage(std::string_view name, std::string raw);

  RegRoot root_;
  std::string path_;
  std::string key_;  // open key, empty when none
  std::vector<Change> changes_;
  struct Snapshot;
  std::unique_ptr<Snapshot> snapshot_;
  std::string lastError_;
};

}  // namespace platform
