// Libraries loaded at run time (scanner adapters, the device library).
//
// Libraries are always opened by full path, never through the loader's search
// path, so only files in the folder we name can be picked up. Names keep the
// form the terminal uses everywhere ("readersymbol.dll"); LibraryFileName
// turns them into the file name of this platform.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// "x.dll" (any case of the extension) and "x" become "x.so"; a name with any
// other extension stays as it is.
std::string LibraryFileName(std::string_view name);

// Full path of the library NAME (see LibraryFileName) in the program folder.
std::string ProgramLibraryPath(std::string_view name);

// One opened library. Closing (explicitly or by destruction) unloads it, so
// nothing may still run code of it or hold one of its symbols by then.
class DynLib {
 public:
  DynLib() = default;
  ~DynLib() { Close(); }
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;

  // Opens the library at PATH, which must be absolute, resolving all its
  // symbols at once. Closes a library opened before. On failure returns false
  // and ErrorText() says why.
  bool Open(const std::string& path);
  // Address of the exported symbol NAME; nullptr with ErrorText() set when
  // there is none or no library is open.
  void* Symbol(const char* name);
  void Close();

  bool IsOpen() const { return handle_ != nullptr; }
  const std::string& Path() const { return path_; }
  const std::string& ErrorText() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace platform
