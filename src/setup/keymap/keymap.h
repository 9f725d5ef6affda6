// Key maps: what the keys of a device do on the main screen, for devices
// whose function keys, arrows and Clear sit on other keys than the terminal
// expects (or on keys the window system calls F13..F35, "Launch (0)",
// "Tools" and so on).
//
// The map comes from "keymap.ini" in the program folder and from the
// section [KeyMap] of the protected configuration, whose lines win for the
// keys they name. One line is
//
//   KEY=ACTION
//
// KEY is the key as Qt names it in its portable text, with its modifiers
// ("F13", "Ctrl+F1", "Num+Enter", "Launch (0)"); letter case does not matter.
// The setup dialog's Keys page shows the name of every key pressed. The key
// ends at the first "=" that is neither its first character nor right after
// a "+", so "==Enter" maps the key "=" and "Ctrl+==Enter" the key "Ctrl+=".
//
// ACTION is one of (words in any letter case):
//   K#1 .. K#12, K#U, K#D, K#L, K#R, K#C   send that message to the host
//   Enter        send the input line, as the Enter key does
//   Clear        empty the input line
//   Backspace    delete the character before the cursor in the input line
//   Char:x       type the one character x ("Char:=" types "=")
//   Char:U+hhhh  type the character of that code (U+0020 is a space)
//   Keyboard     open the on-screen keyboard
//   Setup        open the setup dialog
//   (nothing)    swallow the key
//
// Blank lines and lines starting with "#" or ";" are comments, except
// "#=..." and ";=..." which map those keys. A line that names no key or no
// action, or a key that an earlier line of the same file maps, is refused
// as a whole: it changes nothing.
#pragma once

#include <Qt>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/protectedconfig.h"

class QKeyEvent;

namespace keymap {

inline constexpr const char* kKeyMapFileName = "keymap.ini";
// keymap.ini is read up to this size, as the protected configuration's
// [KeyMap] lines are (platform::kMaxKeyMapSectionBytes): a map has a short
// line per key, and a file far larger only delays the start.
inline constexpr size_t kMaxKeyMapBytes = platform::kMaxKeyMapSectionBytes;

// What is read of keymap.ini: its whole lines within kMaxKeyMapBytes.
struct TKeyMapFile {
  std::string text;
  int cutAt = 0;  // the first line left out; 0 when the file was read whole
};
// False with the reason in WHY when the file cannot be read.
bool ReadKeyMapFile(const std::string& path, TKeyMapFile& file, std::string& why);
// "lines from line N on are not read: ...", for a map cut at line N.
std::string CutText(int cutAt);

struct TKeyAction {
  enum class Kind { Message, Enter, Clear, Backspace, Character, Keyboard, Setup, Swallow };
  Kind kind = Kind::Swallow;
  std::string message;     // Message: the host message without its LF, "K#1" .. "K#C"
  char16_t character = 0;  // Character

  // The action as a map line writes it: "K#1", "Enter", "Char:x",
  // "Char:U+00E9", "" for a swallowed key.
  std::string Text() const;
  // What it does, in a few words: "sends K#1", "empties the input line".
  std::string Describe() const;
  bool operator==(const TKeyAction&) const = default;
};

struct TKeyMapEntry {
  std::string key;  // Qt's portable name, as KeyName gives it
  TKeyAction action;
  int line = 0;                // line of its file
  bool fromProtected = false;  // the protected configuration's [KeyMap]

  // Where it comes from: "keymap.ini line 3".
  std::string Source() const;
};

struct TKeyMapProblem {
  int line = 0;
  std::string reason;  // what is wrong and what to write instead
  // The kind of fault alone, without the line's text: "names no key",
  // "names no action" or "maps a key twice".
  std::string brief;
};

// One line of a map: nothing (blank or comment), a key and its action, or
// why the line cannot be used.
using TParsedLine = std::variant<std::monostate, TKeyMapEntry, TKeyMapProblem>;
TParsedLine ParseKeyMapLine(std::string_view line);

// The name of KEY as written in a map ("ctrl+f1", "Escape") in the form the
// map keeps ("Ctrl+F1", "Esc"); nothing when it names no key, or several.
std::optional<std::string> NormalKeyName(std::string_view key);
// The name of a pressed key as a map line writes it; empty for a key that Qt
// does not know (such a key cannot be mapped).
std::string KeyName(int qtKey, Qt::KeyboardModifiers modifiers);
std::string KeyName(const QKeyEvent& event);

class TKeyMap {
 public:
  // Adds the lines of one file (TEXT) or of the protected configuration's
  // section (numbered LINES); returns the lines refused. A refused line
  // changes nothing. Lines of the protected configuration replace what the
  // file says for their keys.
  std::vector<TKeyMapProblem> AddText(std::string_view text);
  std::vector<TKeyMapProblem> AddProtected(const std::vector<std::pair<int, std::string>>& lines);

  const TKeyMapEntry* Find(const std::string& keyName) const;
  const TKeyMapEntry* Find(const QKeyEvent& event) const;
  size_t Size() const { return FEntries.size(); }
  // Keys whose line in force is the protected configuration's.
  size_t CountProtected() const;
  bool Empty() const { return FEntries.empty(); }

 private:
  // Adds one line of a source; KEYSOFSOURCE holds the keys this source
  // mapped so far (key name to line).
  void AddLine(int number, std::string_view line, bool fromProtected,
               std::map<std::string, int>& keysOfSource, std::vector<TKeyMapProblem>& problems);

  std::map<std::string, TKeyMapEntry> FEntries;
};

// The installation's map: PROGRAMFOLDER + keymap.ini, then the [KeyMap]
// lines of PROTECTION. The first refused lines of each get a log line, the
// rest one line with their count; a file that exists but cannot be read, or
// that is cut at the size bound, gets one too; a map that is not empty one
// line saying how many keys it maps.
TKeyMap LoadKeyMap(const std::string& programFolder, const platform::ProtectedConfig& protection);

}  // namespace keymap
