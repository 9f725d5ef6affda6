/*
 * Builds the key map that decides what device keys do: it parses map lines, merges the two sources
 * and loads the installation's map, writing log lines about what it could not use. LoadKeyMap
 * reads keymap.ini through ReadKeyMapFile, which keeps whole lines within the size bound, and
 * passes the text to AddText; it then passes the protected configuration's numbered lines to
 * AddProtected. Both go through AddLine, which calls ParseKeyMapLine; that in turn uses
 * NormalKeyName, a round trip through QKeySequence, and ParseAction. Every entry lands in the one
 * FEntries map, keyed by the normalised key name. At run time Find(QKeyEvent) names the pressed
 * key with KeyName and looks that name up.
 */
#include "setup/keymap/keymap.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/codepage.h"
#include "platform/qt/qtext.h"
#include "texts/log.h"

namespace keymap {

namespace {

// Lines refused in one file that get a log line of their own; the rest are
// counted in one more.
constexpr size_t kProblemsLogged = 10;

// Strips spaces, tabs and CR; CR matters because AddText splits on LF only, so CRLF files leave a
// CR at each line end. A blank line gives an empty view.
std::string_view Trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Each byte is cast to unsigned char before tolower, because a byte of 0x80 or above held in a
// plain char may be negative, and tolower must not get a negative value other than EOF.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Always four hex digits of the low 16 bits: 0xE9 gives "U+00E9". ParseAction accepts at most four
// digits, so its codes fit.
std::string Hex4(unsigned value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out = "U+";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  return out;
}

// The line number stays 0 here and is filled in by AddLine; e.g. brief "names no key" with detail
// "x" gives the reason "names no key: x".
TKeyMapProblem Problem(std::string brief, std::string detail) {
  return {0, brief + (detail.empty() ? "" : ": " + detail), brief};
}

const char* const kActionsHelp =
    "write K#1 to K#12, K#U, K#D, K#L, K#R, K#C, Enter, Clear, Backspace, Char:x, Keyboard, "
    "Setup, or nothing to swallow the key";

// The action of a map line, or why it is none.
std::variant<TKeyAction, TKeyMapProblem> ParseAction(std::string_view text) {
  TKeyAction action;
  using Kind = TKeyAction::Kind;
  // An empty action leaves the default kind Swallow: the key is mapped but does nothing.
  if (text.empty()) return action;  // swallowed
  if (StartsNoCase(text, "K#")) {
    // The name is upper-cased, so "k#u" matches "U" and the stored message is "K#U".
    std::string name(text.substr(2));
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kNames[] = {"1",  "2",  "3",  "4", "5", "6", "7", "8", "9",
                                         "10", "11", "12", "U", "D", "L", "R", "C"};
    for (const char* n : kNames) {
      if (name == n) {
        action.kind = Kind::Message;
        action.message = "K#" + name;
        return action;
      }
    }
    return Problem("names no action", "unknown message \"" + std::string(text) +
                                          "\": write K#1 to K#12, K#U, K#D, K#L, K#R or K#C");
  }
  static const std::pair<const char*, Kind> kWords[] = {
      {"Enter", Kind::Enter},       {"Clear", Kind::Clear}, {"Backspace", Kind::Backspace},
      {"Keyboard", Kind::Keyboard}, {"Setup", Kind::Setup},
  };
  for (const auto& [word, kind] : kWords) {
    if (EqualsNoCase(text, word)) {
      action.kind = kind;
      return action;
    }
  }
  if (StartsNoCase(text, "Char:")) {
    const std::string_view rest = text.substr(5);
    const char* const kCharHelp =
        "Char: takes one character, or U+ and its code in hex (Char:U+0020 types a space)";
    unsigned code = 0;
    // One character is read in the terminal's code page and converted to UTF-16, so "Char:=" gives
    // '='. A rest of two characters, or of more than six, falls to the else branch and is refused.
    if (rest.size() == 1) {
      code = platform::AnsiCharToUtf16(static_cast<unsigned char>(rest[0]));
    } else if (rest.size() >= 3 && rest.size() <= 6 && StartsNoCase(rest, "U+")) {
      for (char c : rest.substr(2)) {
        const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                          : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                          : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                                                                      : -1;
        if (digit < 0) return Problem("names no action", kCharHelp);
        code = code * 16 + static_cast<unsigned>(digit);
      }
    } else {
      return Problem("names no action", kCharHelp);
    }
    // Refuses C0 controls, DEL, the C1 range and surrogate halves: "Char:U+001B" is refused as a
    // control code.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0xD800 && code <= 0xDFFF)) {
      return Problem("names no action", Hex4(code) + " is a control code, not a character to type");
    }
    const std::u16string one(1, static_cast<char16_t>(code));
    // A character the code page lacks converts to "?"; '?' itself is excluded because it converts
    // to "?" by right.
    if (code != '?' && platform::Utf16ToAnsi(one) == "?") {
      return Problem("names no action",
                     Hex4(code) + " is not in the terminal's code page (Windows-1252)");
    }
    action.kind = Kind::Character;
    action.character = static_cast<char16_t>(code);
    return action;
  }
  return Problem("names no action",
                 "unknown action \"" + std::string(text) + "\": " + kActionsHelp);
}

bool IsModifierKey(int qtKey) {
  return qtKey == Qt::Key_Shift || qtKey == Qt::Key_Control || qtKey == Qt::Key_Meta ||
         qtKey == Qt::Key_Alt || qtKey == Qt::Key_AltGr;
}

}  // namespace

std::string TKeyAction::Text() const {
  switch (kind) {
    case Kind::Message:
      return message;
    case Kind::Enter:
      return "Enter";
    case Kind::Clear:
      return "Clear";
    case Kind::Backspace:
      return "Backspace";
    case Kind::Character:
      // Only printable ASCII above the space is written as itself. A space comes out as
      // "Char:U+0020", because Trim would strip a trailing literal space from a map line.
      if (character > 0x20 && character < 0x7F) return "Char:" + std::string(1, char(character));
      return "Char:" + Hex4(character);
    case Kind::Keyboard:
      return "Keyboard";
    case Kind::Setup:
      return "Setup";
    case Kind::Swallow:
      break;
  }
  return {};
}

std::string TKeyAction::Describe() const {
  switch (kind) {
    case Kind::Message:
      return "sends " + message;
    case Kind::Enter:
      return "sends the input line";
    case Kind::Clear:
      return "empties the input line";
    case Kind::Backspace:
      return "deletes the character before the cursor";
    case Kind::Character:
      if (character == ' ') return "types a space";
      return "types \"" + platform::Utf16ToAnsi(std::u16string(1, character)) + "\"";
    case Kind::Keyboard:
      return "opens the on-screen keyboard";
    case Kind::Setup:
      return "opens the setup dialog";
    case Kind::Swallow:
      break;
  }
  return "nothing (the key is swallowed)";
}

std::string TKeyMapEntry::Source() const {
  return (fromProtected ? "protected configuration [KeyMap] line "
                        : std::string(kKeyMapFileName) + " line ") +
         std::to_string(line);
}

std::string KeyName(int qtKey, Qt::KeyboardModifiers modifiers) {
  if (qtKey == 0 || qtKey == Qt::Key_unknown) return {};
  // Only these modifiers take part in a name; any others reported with the event are dropped, so
  // the name depends on these alone.
  modifiers &= Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier |
               Qt::KeypadModifier;
  // A modifier pressed alone is named alone ("Shift", not "Shift+Shift").
  if (IsModifierKey(qtKey)) modifiers = Qt::NoModifier;
  const QString name = QKeySequence(QKeyCombination(modifiers, static_cast<Qt::Key>(qtKey)))
                           .toString(QKeySequence::PortableText);
  const std::string ansi = platform::FromQString(name);
  // A name the code page cannot hold could not be written in the map.
  if (name.isEmpty() || platform::ToQString(ansi) != name) return {};
  return ansi;
}

std::string KeyName(const QKeyEvent& event) {
  // Qt reports the X11 keysym Clear as Delete; the key is Clear.
  constexpr quint32 kXkClear = 0xFF0B;
  int key = event.key();
  // 0xFF0B is the X11 keysym for Clear, which Qt delivers as Delete; the native key tells the two
  // apart.
  if (key == Qt::Key_Delete && event.nativeVirtualKey() == kXkClear) key = Qt::Key_Clear;
  return KeyName(key, event.modifiers());
}

// Parses the text, then renders it again through KeyName, so "ctrl+f1" becomes "Ctrl+F1" and
// matches the names that Find builds from key events. A count other than 1 means no key at all, or
// several keys separated by commas.
std::optional<std::string> NormalKeyName(std::string_view key) {
  if (key.empty()) return std::nullopt;
  const QKeySequence sequence =
      QKeySequence::fromString(platform::ToQString(key), QKeySequence::PortableText);
  if (sequence.count() != 1) return std::nullopt;
  const QKeyCombination combination = sequence[0];
  std::string name = KeyName(combination.key(), combination.keyboardModifiers());
  if (name.empty()) return std::nullopt;
  return name;
}

TParsedLine ParseKeyMapLine(std::string_view line) {
  const std::string_view t = Trim(line);
  if (t.empty()) return std::monostate{};
  // "#=x" and ";=x" are not comments: they map the keys "#" and ";".
  if ((t[0] == '#' || t[0] == ';') && !(t.size() > 1 && t[1] == '=')) return std::monostate{};
  // The key ends at the first "=" before which the text names a key: the
  // key may be "=" itself ("==Enter", "Ctrl+==Enter"). A key holds one "="
  // at most, so only the first two after some text can end it: a line with
  // many costs no more than a line with two.
  size_t first = std::string_view::npos;
  int tried = 0;
  // "==Enter": the '=' at 0 has nothing before it and is skipped without counting; the '=' at 1
  // gives the key "=", and "Enter" is the action. Once two candidates with text before them have
  // named no key, the loop stops.
  for (size_t i = t.find('='); i != std::string_view::npos && tried < 2; i = t.find('=', i + 1)) {
    const std::string_view key = Trim(t.substr(0, i));
    if (key.empty()) continue;
    ++tried;
    if (first == std::string_view::npos) first = i;
    if (auto name = NormalKeyName(key)) {
      auto action = ParseAction(Trim(t.substr(i + 1)));
      if (auto* problem = std::get_if<TKeyMapProblem>(&action)) return *problem;
      TKeyMapEntry entry;
      entry.key = *name;
      entry.action = std::get<TKeyAction>(action);
      return entry;
    }
  }
  // No '=' had any text before it; the two branches only word the reason differently.
  if (first == std::string_view::npos) {
    if (t.find('=') == std::string_view::npos) {
      return Problem("names no key", "no \"=\": a map line is KEY=ACTION");
    }
    return Problem("names no key", "nothing before \"=\": a map line is KEY=ACTION");
  }
  // The refusal reports the text before the first usable '=', and tells apart a comma-separated
  // sequence from an unknown name.
  const std::string key(Trim(t.substr(0, first)));
  const QKeySequence sequence =
      QKeySequence::fromString(platform::ToQString(key), QKeySequence::PortableText);
  if (sequence.count() > 1) {
    return Problem("names no key", "\"" + key + "\" names more than one key: one key a line");
  }
  return Problem("names no key", "unknown key \"" + key +
                                     "\": write the name that the setup dialog's Keys page shows");
}

void TKeyMap::AddLine(int number, std::string_view line, bool fromProtected,
                      std::map<std::string, int>& keysOfSource,
                      std::vector<TKeyMapProblem>& problems) {
  TParsedLine parsed = ParseKeyMapLine(line);
  if (auto* problem = std::get_if<TKeyMapProblem>(&parsed)) {
    problem->line = number;
    problems.push_back(*problem);
    return;
  }
  auto* entry = std::get_if<TKeyMapEntry>(&parsed);
  if (entry == nullptr) return;
  // emplace keeps the first line number for the key, so a repeat within one source is refused and
  // names that earlier line.
  const auto [earlier, added] = keysOfSource.emplace(entry->key, number);
  if (!added) {
    problems.push_back({number,
                        "maps a key twice: " + entry->key + " is mapped on line " +
                            std::to_string(earlier->second) + " already",
                        "maps a key twice"});
    return;
  }
  entry->line = number;
  entry->fromProtected = fromProtected;
  // keysOfSource is per source, but FEntries is shared: a key already mapped by an earlier source
  // is overwritten here, which is how protected lines replace the file's.
  FEntries[entry->key] = std::move(*entry);
}

std::vector<TKeyMapProblem> TKeyMap::AddText(std::string_view text) {
  // An editor's UTF-8 mark at the start is no part of the first key.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<TKeyMapProblem> problems;
  std::map<std::string, int> keys;
  int number = 0;
  size_t start = 0;
  // A final LF adds no empty line: start reaches the size and the loop ends. Numbers count from 1.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    AddLine(++number, text.substr(start, end - start), false, keys, problems);
    start = end + 1;
  }
  return problems;
}

std::vector<TKeyMapProblem> TKeyMap::AddProtected(
    const std::vector<std::pair<int, std::string>>& lines) {
  std::vector<TKeyMapProblem> problems;
  std::map<std::string, int> keys;
  for (const auto& [number, line] : lines) AddLine(number, line, true, keys, problems);
  return problems;
}

const TKeyMapEntry* TKeyMap::Find(const std::string& keyName) const {
  // KeyName gives an empty name for keys Qt does not know; these are never looked up.
  if (keyName.empty()) return nullptr;
  auto it = FEntries.find(keyName);
  return it == FEntries.end() ? nullptr : &it->second;
}

size_t TKeyMap::CountProtected() const {
  size_t n = 0;
  for (const auto& [key, entry] : FEntries) n += entry.fromProtected ? 1 : 0;
  return n;
}

const TKeyMapEntry* TKeyMap::Find(const QKeyEvent& event) const {
  // An empty map skips building the key name for every key press.
  if (FEntries.empty()) return nullptr;
  return Find(KeyName(event));
}

bool ReadKeyMapFile(const std::string& path, TKeyMapFile& file, std::string& why) {
  file = {};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    why = std::strerror(errno);
    return false;
  }
  // One byte past the bound tells whether the file goes on.
  file.text.resize(kMaxKeyMapBytes + 1);
  in.read(file.text.data(), static_cast<std::streamsize>(file.text.size()));
  if (in.bad()) {
    why = std::strerror(errno);
    return false;
  }
  file.text.resize(static_cast<size_t>(in.gcount()));
  if (file.text.size() <= kMaxKeyMapBytes) return true;
  // Whole lines only: the one the bound cuts is left out with the rest.
  const size_t lf = file.text.rfind('\n', kMaxKeyMapBytes - 1);
  file.text.resize(lf == std::string::npos ? 0 : lf + 1);
  file.cutAt = 1 + static_cast<int>(std::count(file.text.begin(), file.text.end(), '\n'));
  return true;
}

std::string CutText(int cutAt) {
  return "lines from line " + std::to_string(cutAt) + " on are not read: a map is read up to " +
         std::to_string(kMaxKeyMapBytes) + " bytes";
}

TKeyMap LoadKeyMap(const std::string& programFolder, const platform::ProtectedConfig& protection) {
  TKeyMap map;
  // Logs at most kProblemsLogged refusals one by one, then a single line with the count of the
  // rest; DETAILED picks the full reason or the brief one.
  auto report = [](const std::string& where, const std::vector<TKeyMapProblem>& problems,
                   bool detailed) {
    for (size_t i = 0; i < problems.size() && i < kProblemsLogged; ++i) {
      const TKeyMapProblem& p = problems[i];
      texts::Log("Key map: " + where + " line " + std::to_string(p.line) +
                     " refused: " + (detailed ? p.reason : p.brief),
                 0);
    }
    if (problems.size() > kProblemsLogged) {
      texts::Log("Key map: " + where + ": " + std::to_string(problems.size() - kProblemsLogged) +
                     " more lines refused",
                 0);
    }
  };
  const std::string path = programFolder + kKeyMapFileName;
  std::error_code ec;
  // The error_code overload does not throw; a missing file, or one whose existence cannot be
  // checked, is skipped without a log line.
  if (std::filesystem::exists(path, ec)) {
    TKeyMapFile file;
    std::string why;
    if (!ReadKeyMapFile(path, file, why)) {
      texts::Log(std::string("Key map: ") + kKeyMapFileName + " cannot be read (" + why +
                     "); keys work as without a map",
                 0);
    } else {
      // The file's lines may name their reasons in full: the file is the
      // administrator's to read. The protected configuration's are not shown.
      report(kKeyMapFileName, map.AddText(file.text), true);
      if (file.cutAt != 0) {
        texts::Log(std::string("Key map: ") + kKeyMapFileName + ": " + CutText(file.cutAt), 0);
      }
    }
  }
  // The protected lines are added after the file's, so for any key both name, the protected entry
  // replaces the file's in FEntries.
  report("protected configuration [KeyMap]", map.AddProtected(protection.KeyMapLines), false);
  if (protection.KeyMapCutAt != 0) {
    texts::Log("Key map: protected configuration [KeyMap]: " + CutText(protection.KeyMapCutAt), 0);
  }
  if (!map.Empty()) {
    // The file's share is the total minus the keys whose entry in force came from the protected
    // configuration.
    const size_t fromProtection = map.CountProtected();
    texts::Log("Key map: " + std::to_string(map.Size()) + " keys mapped (" + kKeyMapFileName + " " +
                   std::to_string(map.Size() - fromProtection) + ", protected configuration " +
                   std::to_string(fromProtection) + ")",
               0);
  }
  return map;
}

}  // namespace keymap
