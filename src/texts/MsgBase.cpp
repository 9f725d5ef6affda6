/*
 * Holds the program's translatable message texts. TArrayMsgLine keeps entries keyed by form, line
 * and sub, reads and writes the tab-separated message file, and finds entries by binary search
 * once they are sorted. TDMMsg is created on first use by DMMsg and takes its file name and modes
 * from the LANGUAGE section of the program's ini file. It loads that file and answers GetText with
 * the file's text or the caller's default, adding any missing default when auto-creation is on;
 * Save writes them back, and the destructor calls it. MsgCreate instantiates each registered class
 * so that their texts get collected.
 */
#include "texts/MsgBase.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <typeinfo>

#include "platform/atomicfile.h"
#include "platform/codepage.h"
#include "platform/convert.h"
#include "platform/error.h"
#include "platform/inifile.h"
#include "platform/progfile.h"
#include "texts/log.h"

namespace texts {

namespace {

// HeaderText pads header titles with '=' up to this width.
constexpr size_t kHeaderWidth = 60;

const char16_t* const kStdDefaults[TDMMsg::kStdTextCount] = {
    u"Yes",
    u"No",
    u"Refresh",
    u"Insert",
    u"Edit",
    u"Delete",
    u"New",
    u"Print",
    u"Data input not complete!",
    u"Save data?",
    u"Formprintprogram is alread open. Please close it.",
    u"Close",
    u"New message",
    u"&OK",
    u"&Cancel",
    u"&Autosize column width",
    u"&Copy",
    u"Save as &HTML",
    u"Password changed",
};

bool KeyLess(const TMsgLine& a, uint16_t form, uint16_t line, uint8_t sub) {
  // Compares form, then line, then sub; both Sort and Find use this order.
  if (a.Form != form) return a.Form < form;
  if (a.Line != line) return a.Line < line;
  return a.Sub < sub;
}

// The integer of the digits and minus signs of a field; false when they do
// not form a valid integer.
bool FieldValue(std::string_view field, int32_t& value) {
  try {
    value = platform::DigitsValue(field);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string ClassNameOf(const std::exception& e) {
  // Own exceptions report their ClassName. Any other exception gives its demangled type name, or
  // the raw name when demangling fails. The buffer is malloc-allocated by __cxa_demangle, hence
  // free.
  if (auto* own = dynamic_cast<const platform::Exception*>(&e)) return own->ClassName();
  int status = 0;
  const char* raw = typeid(e).name();
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(raw, nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? demangled.get() : raw;
}

// PATH with the extension of its file name replaced by EXT.
std::string ChangeFileExt(const std::string& path, const std::string& ext) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  // dot > slash+1 keeps a leading dot from counting as an extension: "/a/prog.bin" gives
  // "/a/prog-uk.MSG", while "/a/.x" gives "/a/.x-uk.MSG".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1)) {
    return path.substr(0, dot) + ext;
  }
  return path + ext;
}

std::vector<TMsgClass>& Registry() {
  // Function-local statics are built on first use, so registrations made during other files'
  // static initialisation find them ready.
  static std::vector<TMsgClass> registry;
  return registry;
}

std::unique_ptr<TDMMsg>& Manager() {
  static std::unique_ptr<TDMMsg> manager;
  return manager;
}

}  // namespace

// ---- TArrayMsgLine -------------------------------------------------------------------

void TArrayMsgLine::Add(uint16_t form, uint16_t line, uint8_t sub, char kind, std::u16string text,
                        bool added) {
  // Appends without sorting; Sort must run before Find can use the entries.
  lines_.push_back(TMsgLine{form, line, sub, kind, added, std::move(text)});
}

void TArrayMsgLine::Sort() {
  if (lines_.size() < 2) return;
  // Stable: of two entries with one key, the one read first stays first.
  std::stable_sort(lines_.begin(), lines_.end(), [](const TMsgLine& a, const TMsgLine& b) {
    return KeyLess(a, b.Form, b.Line, b.Sub);
  });
}

const TMsgLine* TArrayMsgLine::Find(uint16_t form, uint16_t line, uint8_t sub,
                                    size_t* position) const {
  // The value 0 is a dummy: the comparator ignores it and compares each element with the key,
  // which requires sorted entries.
  auto it = std::lower_bound(lines_.begin(), lines_.end(), 0,
                             [&](const TMsgLine& a, int) { return KeyLess(a, form, line, sub); });
  if (it == lines_.end() || it->Form != form || it->Line != line || it->Sub != sub) {
    return nullptr;
  }
  if (position != nullptr) *position = static_cast<size_t>(it - lines_.begin());
  return &*it;
}

std::string TArrayMsgLine::FileText() const {
  std::string out;
  for (const auto& l : lines_) {
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%03u\t%04u%03u\t", static_cast<unsigned>(l.Form),
                  static_cast<unsigned>(l.Line), static_cast<unsigned>(l.Sub));
    out += numbers;
    out += l.Kind;
    if (l.Added) out += '*';
    out += '\t';
    // A text of several lines spans several lines of the file, each ended
    // like every other line.
    const std::string text = platform::Utf16ToAnsi(l.Text);
    for (size_t i = 0; i < text.size(); ++i) {
      // A bare LF gets a CR before it, so "a\nb" becomes "a\r\nb", while "a\r\nb" stays as it is.
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
      out += text[i];
    }
    out += "\r\n";
  }
  return out;
}

bool TArrayMsgLine::WriteFile(const std::string& path, std::string* error) const {
  return platform::WriteFileAtomic(path, FileText(), error);
}

// Returns the number of entries taken. A line is skipped when a number field is not an integer,
// when form or line falls outside 1..65535, when sub falls outside 0..255, or when the text is
// empty. Entries read from the file are never marked as added.
size_t TArrayMsgLine::Parse(std::string_view text) {
  size_t taken = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view fields[4];
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
      size_t tab = line.find('\t', start);
      if (tab == std::string_view::npos) {
        // After one missing tab, start goes past the end, so every later field is empty.
        fields[i] = start <= line.size() ? line.substr(start) : std::string_view();
        start = line.size() + 1;
      } else {
        fields[i] = line.substr(start, tab - start);
        start = tab + 1;
      }
    }
    int32_t form = 0, number = 0;
    if (!FieldValue(fields[0], form) || !FieldValue(fields[1], number)) continue;
    const int32_t lineNo = number / 1000;
    const int32_t sub = number % 1000;
    if (form <= 0 || form > 0xFFFF || lineNo <= 0 || lineNo > 0xFFFF || sub < 0 || sub > 0xFF ||
        fields[3].empty()) {
      continue;
    }
    const char kind = fields[2].empty() ? ' ' : fields[2][0];
    Add(static_cast<uint16_t>(form), static_cast<uint16_t>(lineNo), static_cast<uint8_t>(sub), kind,
        platform::AnsiToUtf16(fields[3]), false);
    ++taken;
  }
  return taken;
}

// ---- TDMMsg ----------------------------------------------------------------------------

TDMMsg::TDMMsg() {
  // Starts from the defaults so that StdText works even when no file is loaded.
  for (const char16_t* d : kStdDefaults) stdTexts_.emplace_back(d);

  const std::string program = platform::ProgramFile();
  platform::IniFile ini(ProgramIniPath());
  // A bare file name is looked up in the program folder; a name containing '/' is used as written.
  fileName_ = ini.ReadString("LANGUAGE", "MSGFILE", ChangeFileExt(program, "-uk.MSG"));
  if (!fileName_.empty() && fileName_.find('/') == std::string::npos) {
    fileName_ = platform::ProgramFolder() + fileName_;
  }
  std::error_code ec;
  const bool exists = !fileName_.empty() && std::filesystem::exists(fileName_, ec);
  // AUTOCREATE defaults to on only while the file is missing. LINES forces it off, so the position
  // prefixes never lead to defaults being stored.
  autoCreate_ = ini.ReadBool("LANGUAGE", "AUTOCREATE", !exists);
  showPositions_ = ini.ReadBool("LANGUAGE", "LINES", false);
  if (showPositions_) autoCreate_ = false;
  if (exists) Load();
}

TDMMsg::~TDMMsg() {
  Save();
}

void TDMMsg::Load() {
  std::ifstream in(fileName_, std::ios::binary);
  if (!in) {
    Log("Unable to read messagefile " + fileName_, 0);
    return;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Sorting must come before LookUpStdTexts, because its lookups go through Find.
  lines_.Parse(text);
  lines_.Sort();
  LookUpStdTexts();
}

void TDMMsg::LookUpStdTexts() {
  AddHeader(kStdForm, 1, u"Standard Strings");
  for (int i = 0; i < kStdTextCount; ++i) {
    // With auto-creation on, any standard text missing from the file is added with its default.
    stdTexts_[static_cast<size_t>(i)] =
        GetStdText(kStdForm, static_cast<uint16_t>(i + 2), kStdDefaults[i]);
  }
}

const std::u16string& TDMMsg::StdText(int line) const {
  static const std::u16string none;
  // A line outside 2..kStdTextCount+1 returns the shared empty string.
  if (line < 2 || line > kStdTextCount + 1) return none;
  return stdTexts_[static_cast<size_t>(line - 2)];
}

std::u16string TDMMsg::GetText(uint16_t form, uint16_t line, uint8_t sub, char kind,
                               std::u16string_view def) {
  size_t position = 0;
  const TMsgLine* found = lines_.Find(form, line, sub, &position);
  // An entry with empty text counts as absent and falls through to the default.
  if (found != nullptr && !found->Text.empty()) {
    if (!showPositions_) return found->Text;
    std::u16string prefix;
    // Position 0 gets no number. Position 12 gives u"12 " followed by the text.
    if (position != 0) {
      for (char c : std::to_string(position)) prefix += static_cast<char16_t>(c);
    }
    return prefix + u" " + found->Text;
  }
  // An empty default is never stored. A new entry is marked as added and is sorted in at once, so
  // the next Find sees it.
  if (autoCreate_ && !def.empty()) {
    modified_ = true;
    lines_.Add(form, line, sub, kind, std::u16string(def), true);
    lines_.Sort();
  }
  return std::u16string(def);
}

void TDMMsg::AddHeader(uint16_t form, uint16_t line, std::u16string_view title) {
  // A header uses sub 0 and kind '_', with the title padded by HeaderText.
  GetText(form, line, 0, '_', HeaderText(title));
}

void TDMMsg::MsgCreate(std::vector<std::string>* errors) {
  // Auto-creation stays on even when no class is registered; that early return also leaves
  // modified_ untouched.
  autoCreate_ = true;
  if (Registry().empty()) return;
  modified_ = false;
  // A copy: a class being created may register more.
  const std::vector<TMsgClass> classes = Registry();
  for (const auto& cls : classes) {
    // A class that throws is logged and reported, and the loop goes on with the next class.
    try {
      if (cls.Instantiate) cls.Instantiate();
    } catch (const std::exception& e) {
      const std::string what = cls.Name + " - " + ClassNameOf(e) + " - " + e.what();
      if (errors != nullptr) errors->push_back("ERROR - MsgCreate: " + what);
      Log("MsgCreate: " + what, 0);
    }
  }
  LookUpStdTexts();
}

bool TDMMsg::Save() {
  // Returns true without writing when there is nothing new to store. On failure modified_ stays
  // set, so a later Save tries again.
  if (!autoCreate_ || !modified_ || fileName_.empty()) return true;
  std::string error;
  if (!lines_.WriteFile(fileName_, &error)) {
    Log("Unable to store messagefile " + fileName_ + "! Reason: " + error, 0);
    return false;
  }
  modified_ = false;
  return true;
}

// ---- Process-wide ------------------------------------------------------------------------

TDMMsg& DMMsg() {
  auto& manager = Manager();
  // The first call builds the manager, which reads the ini file and the message file.
  if (!manager) manager = std::make_unique<TDMMsg>();
  return *manager;
}

void FreeMsgManager() {
  // Resetting runs the destructor, which saves any added texts.
  Manager().reset();
}

std::u16string HeaderText(std::u16string_view title) {
  std::u16string text(title);
  // A title of 60 characters or more is kept as it is. "Standard Strings" (16 characters) gets 44
  // '='.
  if (text.size() < kHeaderWidth) text.append(kHeaderWidth - text.size(), u'=');
  return text;
}

void RegisterMsgClass(const TMsgClass& cls) {
  // A class without ImplementsMessageTexts is never registered, so MsgCreate skips it.
  if (!cls.ImplementsMessageTexts) return;
  Registry().push_back(cls);
}

const std::vector<TMsgClass>& MsgClasses() {
  return Registry();
}

void ClearMsgClasses() {
  Registry().clear();
}

}  // namespace texts
