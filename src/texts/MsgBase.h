// Message files: translatable texts of the terminal's forms.
//
// Every form asks the one manager (DMMsg()) for its texts by number (form
// number, line number, sub-index) and passes its designed text as the
// default; the answer is the message file's text when it has one, else the
// default. With automatic creation on, every text asked for and missing is
// added with its default, and the file is written back at program end
// (FreeMsgManager), so the file builds itself and can then be translated.
//
// File: one entry per line, fields separated by one TAB, 8-bit text of the
// terminal's code page, lines written with CR LF:
//   1 form number, at least 3 digits ("100")
//   2 line number (at least 4 digits) followed by the sub-index (3 digits):
//     "0003001" is line 3, sub-index 1 (0 caption or text, 1 hint)
//   3 kind: F form caption, B button, L label or other control, T text,
//     _ header; written with "*" after it when added in the run that wrote
//     the file
//   4 the text, up to the next TAB or the line end
// Reading takes the digits and minus signs of the number fields; a line
// whose numbers do not form a valid integer, are out of range, or are 0, or
// whose text is empty, is skipped. The kind is not part of the key.
//
// Configuration: section "LANGUAGE" of the program's own ini file:
//   MSGFILE     the message file; without a folder, in the program folder
//               (default: the program file's name with "-uk.MSG")
//   AUTOCREATE  add missing texts (default: on when the file does not exist)
//   LINES       prefix each found text with its table position; switches
//               automatic creation off
//
// Everything here runs on the user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace texts {

// Implemented by objects that can apply all their texts from the manager.
// Only classes that implement it are kept by RegisterMsgClass.
class IMessageTexts {
 public:
  virtual ~IMessageTexts() = default;
  virtual void ApplyMessageTexts() = 0;
};

struct TMsgLine {
  uint16_t Form = 0;
  uint16_t Line = 0;
  uint8_t Sub = 0;
  char Kind = ' ';
  bool Added = false;  // added automatically in this run (written with "*")
  std::u16string Text;
};

// The entries, kept sorted by (form, line, sub-index) once Sort has run;
// equal keys keep the order in which they were added.
class TArrayMsgLine {
 public:
  size_t Count() const { return lines_.size(); }
  const TMsgLine& operator[](size_t i) const { return lines_[i]; }
  // Appends (Sort puts it in its place).
  void Add(uint16_t form, uint16_t line, uint8_t sub, char kind, std::u16string text, bool added);
  void Sort();
  // The first entry with the key, and its position; nullptr when there is none.
  const TMsgLine* Find(uint16_t form, uint16_t line, uint8_t sub, size_t* position = nullptr) const;
  // The entries in the file format, in array order.
  std::string FileText() const;
  // Replaces PATH with FileText() in one atomic step.
  bool WriteFile(const std::string& path, std::string* error = nullptr) const;
  // Reads the entries of a message file's text (see the file format above),
  // with Added false. Returns the number of entries taken.
  size_t Parse(std::string_view fileText);

 private:
  std::vector<TMsgLine> lines_;
};

class TDMMsg {
 public:
  static constexpr int kStdTextCount = 19;  // lines 2 to 20 of block 900
  static constexpr uint16_t kStdForm = 900;

  // Reads the configuration (the program's own ini file) and the message file.
  TDMMsg();
  // Saves (see Save).
  ~TDMMsg();
  TDMMsg(const TDMMsg&) = delete;
  TDMMsg& operator=(const TDMMsg&) = delete;

  std::u16string GetText(uint16_t form, uint16_t line, uint8_t sub, char kind,
                         std::u16string_view def);
  std::u16string GetStdText(uint16_t form, uint16_t line, std::u16string_view def) {
    return GetText(form, line, 0, 'T', def);
  }
  // Asks for the header of a block: TITLE padded with "=" to 60 characters.
  void AddHeader(uint16_t form, uint16_t line, std::u16string_view title);
  // Creates each registered class once so that all its texts are asked for;
  // switches automatic creation on for the rest of the run. Failures go to
  // the log and, when given, to ERRORS.
  void MsgCreate(std::vector<std::string>* errors = nullptr);
  // Writes the file when automatic creation is on, an entry was added and
  // there is a file name. Logs a failure; true when nothing failed.
  bool Save();

  // Standard text of block 900, line 2 to 20 (the table's default until the
  // file has been read or MsgCreate has run).
  const std::u16string& StdText(int line) const;

  const TArrayMsgLine& Lines() const { return lines_; }
  bool AutoCreate() const { return autoCreate_; }
  bool Modified() const { return modified_; }
  const std::string& FileName() const { return fileName_; }

 private:
  void Load();
  void LookUpStdTexts();

  bool modified_ = false;
  TArrayMsgLine lines_;
  bool autoCreate_ = false;
  bool showPositions_ = false;
  std::string fileName_;
  std::vector<std::u16string> stdTexts_;
};

// The process-wide manager, created on first use from the current program
// file's configuration.
TDMMsg& DMMsg();
// Program end: saves the file and frees the manager. The next DMMsg() reads
// anew (tests use this to play a new run).
void FreeMsgManager();

// The header text of a block: TITLE padded on the right with "=" to 60.
std::u16string HeaderText(std::u16string_view title);

// A class that MsgCreate can instantiate.
struct TMsgClass {
  std::string Name;
  bool ImplementsMessageTexts = false;
  // Creates one instance, lets it ask for its texts, frees it. May throw.
  std::function<void()> Instantiate;
};

// Appends CLS to the registry when it implements IMessageTexts.
void RegisterMsgClass(const TMsgClass& cls);
const std::vector<TMsgClass>& MsgClasses();
void ClearMsgClasses();

// A plain class: created, its text operation called, freed.
template <class T>
TMsgClass MsgClassOf(std::string name) {
  TMsgClass cls;
  cls.Name = std::move(name);
  cls.ImplementsMessageTexts = std::is_base_of_v<IMessageTexts, T>;
  if constexpr (std::is_base_of_v<IMessageTexts, T>) {
    cls.Instantiate = [] {
      auto object = std::make_unique<T>();
      static_cast<IMessageTexts&>(*object).ApplyMessageTexts();
    };
  }
  return cls;
}

}  // namespace texts
