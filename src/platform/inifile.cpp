/*
 * Keeps an ini file as a list of Line records, one per physical line, each holding its original
 * text and line end plus the parsed section or key name and value. The constructor reads the file
 * and Parse fills the list; lookups scan it in order with the case-blind SameName, and writes
 * change or insert single records, so Text can rebuild the file from text and end fields. Save
 * writes that text only when loading did not fail, so an existing file that could not be read is
 * left untouched.
 */
#include "platform/inifile.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/atomicfile.h"
#include "platform/convert.h"
#include "platform/files.h"

namespace platform {

namespace {

std::string_view Trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) ++b;
  size_t e = s.size();
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string OneLine(std::string_view value) {
  // A value "a\r\nb" becomes "a  b", with two spaces.
  std::string v(value);
  for (char& c : v) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return v;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

IniFile::IniFile(std::string path) : path_(std::move(path)) {
  std::string data;
  try {
    ReadFailure failure = ReadFailure::kNone;
    std::string error;
    // ReadWholeFile reports the failure kind, so a missing file is told apart from one that exists
    // but cannot be read.
    if (ReadWholeFile(path_, data, &error, UINT64_MAX, &failure)) {
      Parse(data);
    } else if (failure != ReadFailure::kMissing) {
      loadError_ = error;
    }
  } catch (const std::bad_alloc&) {
    lines_.clear();
    loadError_ = "cannot read " + path_ + ": too large";
  }
}

void IniFile::Parse(const std::string& data) {
  size_t pos = 0;
  bool endSeen = false;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    Line line;
    // The last line has no newline here, so its end stays empty and Text writes none after it.
    if (nl == std::string::npos) {
      line.text = data.substr(pos);
      pos = data.size();
    } else {
      // One assignment of the line end: assigning "\n" and then "\r\n" to
      // the same string makes GCC 12 at -O3 warn about its own inlining.
      const bool crlf = nl > pos && data[nl - 1] == '\r';
      const size_t textEnd = crlf ? nl - 1 : nl;
      line.end.assign(crlf ? std::string_view("\r\n") : std::string_view("\n"));
      line.text = data.substr(pos, textEnd - pos);
      pos = nl + 1;
      // Only the first line end is remembered; InsertLine gives it to new lines, and it stays LF
      // when the file has none.
      if (!endSeen) {
        newLineEnd_ = line.end;
        endSeen = true;
      }
    }
    std::string_view t = Trim(line.text);
    if (!t.empty() && t[0] == '[') {
      // The name is what lies between "[" and the first "]"; text after "]" is ignored, so "[ Main
      // ] x" is section "Main". A "[" with no "]" stays an ordinary line.
      size_t close = t.find(']');
      if (close != std::string_view::npos) {
        line.kind = Line::kSection;
        line.name = std::string(Trim(t.substr(1, close - 1)));
      }
    } else if (!t.empty() && t[0] != ';' && t[0] != '#') {
      size_t eq = t.find('=');
      // "  Port = 80 " gives key "Port" and value "80"; a line such as "=5", with nothing before
      // "=", stays an ordinary line.
      if (eq != std::string_view::npos && !Trim(t.substr(0, eq)).empty()) {
        line.kind = Line::kKey;
        line.name = std::string(Trim(t.substr(0, eq)));
        line.value = std::string(Trim(t.substr(eq + 1)));
      }
    }
    lines_.push_back(std::move(line));
  }
}

long IniFile::FindSection(std::string_view section) const {
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].kind == Line::kSection && SameName(lines_[i].name, section)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

long IniFile::FindKey(std::string_view section, std::string_view key) const {
  bool inSection = false;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.kind == Line::kSection) {
      // Every block of a section counts, so a key in a second "[Main]" block is found when the
      // first block lacks it; keys before any header are never matched.
      inSection = SameName(l.name, section);
    } else if (inSection && l.kind == Line::kKey && SameName(l.name, key)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

size_t IniFile::BlockEnd(size_t h) const {
  size_t end = h + 1;
  // Stops at the next header, so comments and blank lines after the last key stay behind an
  // inserted key. Example: header at 3, keys at 4 and 5, a blank at 6 and the next header at 7
  // give 6; a header with no keys gives h + 1.
  for (size_t i = h + 1; i < lines_.size() && lines_[i].kind != Line::kSection; ++i) {
    if (lines_[i].kind == Line::kKey) end = i + 1;
  }
  return end;
}

void IniFile::InsertLine(size_t at, Line line) {
  // A last line without its end gets one before anything follows it.
  if (at == lines_.size() && !lines_.empty() && lines_.back().end.empty()) {
    lines_.back().end = newLineEnd_;
  }
  line.end = newLineEnd_;
  lines_.insert(lines_.begin() + static_cast<long>(at), std::move(line));
}

bool IniFile::SectionExists(std::string_view section) const {
  return FindSection(section) >= 0;
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(section, key) >= 0;
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> out;
  for (const Line& l : lines_) {
    if (l.kind != Line::kSection) continue;
    bool seen = false;
    // The first spelling of a name is kept: "[Main]" followed by "[MAIN]" lists only "Main".
    for (const auto& s : out) seen = seen || SameName(s, l.name);
    if (!seen) out.push_back(l.name);
  }
  return out;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> out;
  bool inSection = false;
  for (const Line& l : lines_) {
    if (l.kind == Line::kSection) {
      inSection = SameName(l.name, section);
    } else if (inSection && l.kind == Line::kKey) {
      bool seen = false;
      for (const auto& k : out) seen = seen || SameName(k, l.name);
      if (!seen) out.push_back(l.name);
    }
  }
  return out;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  long i = FindKey(section, key);
  return i < 0 ? std::string(def) : lines_[static_cast<size_t>(i)].value;
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  long i = FindKey(section, key);
  int32_t v = def;
  // A value that fails conversion gives the default, just like a missing key.
  if (i < 0 || !TryStrToInt(lines_[static_cast<size_t>(i)].value, v)) return def;
  return v;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  long i = FindKey(section, key);
  if (i < 0) return def;
  const std::string& v = lines_[static_cast<size_t>(i)].value;
  // Only the first character matters: "1" and "10" read true, "true" and "0" read false.
  return v.empty() ? def : v[0] == '1';
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  std::string v(Trim(OneLine(value)));
  long i = FindKey(section, key);
  if (i >= 0) {
    Line& l = lines_[static_cast<size_t>(i)];
    l.value = v;
    // The line is rebuilt from the key's own spelling, so any spacing around "=" in the old line
    // is lost.
    l.text = l.name + "=" + v;
    return;
  }
  Line line;
  line.kind = Line::kKey;
  line.name = std::string(Trim(key));
  line.value = v;
  line.text = line.name + "=" + v;
  long h = FindSection(section);
  // A missing section gets its header at the end of the file, and the key follows directly after
  // it.
  if (h < 0) {
    EnsureSection(section);
    InsertLine(lines_.size(), std::move(line));
  } else {
    // The key goes after the last key of the first block, even when later blocks of the same
    // section exist.
    InsertLine(BlockEnd(static_cast<size_t>(h)), std::move(line));
  }
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void IniFile::EnsureSection(std::string_view section) {
  if (FindSection(section) >= 0) return;
  Line header;
  header.kind = Line::kSection;
  header.name = std::string(Trim(section));
  header.text = "[" + header.name + "]";
  InsertLine(lines_.size(), std::move(header));
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
  bool inSection = false;
  bool any = false;
  for (size_t i = 0; i < lines_.size();) {
    const Line& l = lines_[i];
    if (l.kind == Line::kSection) inSection = SameName(l.name, section);
    if (inSection && l.kind == Line::kKey && SameName(l.name, key)) {
      // i is not advanced after an erase, since the next line has moved into slot i.
      lines_.erase(lines_.begin() + static_cast<long>(i));
      any = true;
    } else {
      ++i;
    }
  }
  return any;
}

std::string IniFile::Text() const {
  std::string out;
  // An unchanged file comes back byte for byte, since each line keeps its text and its own end.
  for (const Line& l : lines_) {
    out += l.text;
    out += l.end;
  }
  return out;
}

bool IniFile::Save(std::string* error) const {
  // A file that existed but could not be read is not overwritten with the little this object
  // holds.
  if (!loadError_.empty()) {
    if (error) *error = loadError_ + " (not overwritten)";
    return false;
  }
  return WriteFileAtomic(path_, Text(), error);
}

}  // namespace platform
