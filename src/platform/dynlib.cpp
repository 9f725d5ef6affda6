/*
 * Opens shared libraries by absolute path with dlopen and looks up their symbols, keeping the last
 * failure as text in the DynLib object. Names in the terminal's ".dll" form are mapped to ".so"
 * file names and placed in the program folder.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <cctype>

#include "platform/progfile.h"

namespace platform {

namespace {

// TAIL must already be lower case, since only TEXT is folded.
bool EndsWithNoCase(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  text.remove_prefix(text.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != tail[i]) return false;
  }
  return true;
}

// dlerror() text (it names the file and the symbol), or FALLBACK when the
// loader has none.
std::string LoaderError(std::string fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : fallback;
}

}  // namespace

// "Reader.DLL" -> "Reader.so" and "x" -> "x.so". A dot before the last slash counts as no
// extension ("a.b/x" -> "a.b/x.so"), while "x.so.1" stays as it is.
std::string LibraryFileName(std::string_view name) {
  if (EndsWithNoCase(name, ".dll")) {
    name.remove_suffix(4);
    return std::string(name) + ".so";
  }
  const auto slash = name.find_last_of('/');
  const auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return std::string(name) + ".so";
  }
  return std::string(name);
}

std::string ProgramLibraryPath(std::string_view name) {
  return ProgramFolder() + LibraryFileName(name);
}

bool DynLib::Open(const std::string& path) {
  Close();
  error_.clear();
  if (path.empty() || path.front() != '/') {
    error_ = "not a full path: \"" + path + "\"";
    return false;
  }
  ::dlerror();
  // The dlerror call just before clears any stale message, so LoaderError reports this dlopen.
  // RTLD_LOCAL keeps the library's symbols out of lookups made for other libraries.
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    error_ = LoaderError(path + ": cannot load the library");
    return false;
  }
  path_ = path;
  return true;
}

void* DynLib::Symbol(const char* name) {
  if (handle_ == nullptr) {
    error_ = std::string("no library open to look up ") + name;
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(handle_, name);
  if (address == nullptr) {
    error_ = LoaderError(path_ + ": no symbol " + name);
  }
  return address;
}

void DynLib::Close() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
  path_.clear();
}

}  // namespace platform
