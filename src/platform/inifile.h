// Ini files as the terminal and its administrators know them: "[Section]"
// headers, "Key=Value" lines, ";" or "#" comment lines.
//
// - Section and key names are matched without regard to (ASCII) case. Two
//   headers that differ only in case are one section; a key is looked up in
//   its blocks in file order and the first occurrence wins.
// - An existing file keeps its lines as they are: order, letter case,
//   comments, blank lines and lines that make no sense (binary junk, keys
//   before the first section). Only the line of a changed key is rewritten,
//   as "Key=Value" with the key as the file spells it.
// - A new key goes to the end of its section (its first block), a new section
//   to the end of the file.
// - Line ends: LF and CR LF are both read; an existing file keeps each line's
//   end, new lines take the end of the file's first line. A new file uses LF.
// - Booleans are written "1" or "0"; a Boolean reads true only when its
//   first character is "1", false for any other non-empty value, and takes
//   the default when the key is absent or empty.
// - Integers are written in decimal; a value that is no valid 32-bit integer
//   reads as the default.
// - Names and values are trimmed of spaces and tabs around them. A line break
//   inside a written value would split the line, so CR and LF in a value are
//   written as spaces.
//
// Nothing here throws for a damaged or unreadable file: it reads as far as it
// can. Save() replaces the file atomically (temporary file in the same folder,
// flushed to disk, renamed over the old one) and reports failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class IniFile {
 public:
  // Reads PATH. A missing file reads as empty; an unreadable one too, but
  // then Save() refuses to replace it (see LoadError()).
  explicit IniFile(std::string path);

  const std::string& Path() const { return path_; }
  // Why an existing file could not be read; empty when it was read or absent.
  const std::string& LoadError() const { return loadError_; }

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  // Section names as written, in file order, each once.
  std::vector<std::string> Sections() const;
  // Key names of a section as written, in file order, each once.
  std::vector<std::string> Keys(std::string_view section) const;

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view def) const;
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);
  // Adds an empty section when there is none of that name.
  void EnsureSection(std::string_view section);
  // Removes every line of KEY in SECTION. Returns whether there was one.
  bool DeleteKey(std::string_view section, std::string_view key);

  // The whole file as Save() would write it.
  std::string Text() const;
  // Writes the file atomically. On failure the old file is left as it was, no
  // temporary file remains, and ERROR (if given) says why.
  bool Save(std::string* error = nullptr) const;

 private:
  struct Line {
    std::string text;  // without its line end
    std::string end;   // "\n", "\r\n" or "" (last line without an end)
    enum Kind { kOther, kSection, kKey } kind = kOther;
    std::string name;   // section name or key name, trimmed
    std::string value;  // key lines: the value, trimmed
  };

  void Parse(const std::string& data);
  // Index of the key's first line, or -1.
  long FindKey(std::string_view section, std::string_view key) const;
  // Index of the first header of SECTION, or -1.
  long FindSection(std::string_view section) const;
  // Index after the last key of the block that starts at header index H.
  size_t BlockEnd(size_t h) const;
  void InsertLine(size_t at, Line line);

  std::string path_;
  std::string loadError_;
  std::string newLineEnd_ = "\n";
  std::vector<Line> lines_;
};

// ASCII case-insensitive equality of two names.
bool SameName(std::string_view a, std::string_view b);

}  // namespace platform
