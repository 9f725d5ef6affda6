// Programs built for older images import the shell's path and item-list
// helpers from "ceshell.dll" by ordinal. Where that library exists, their
// import slots are pointed at the functions it exports by name.
#include <cstring>

#include "internal.h"

namespace velmora {
namespace {

// An export name paired with the ordinal that older programs import it by.
struct OldImport {
  const char* name;
  WORD ordinal;
};

constexpr OldImport kOldImports[] = {
    {"DoDragDrop", 6},
    {"Host_Exec", 59},
    {"Host_FindBigDaddy", 54},
    {"Host_MessageBox", 58},
    {"Host_OpenPositionDB", 56},
    {"Host_ShowFileError", 53},
    {"ILConcatenate", 67},
    {"ILCopy", 68},
    {"ILFree", 66},
    {"ILGetFileSystemPidlData", 71},
    {"ILIsFileSystemPidl", 62},
    {"ILIsGUIDPidl", 64},
    {"ILIsNameSpacePidl", 63},
    {"ILIsPidl", 65},
    {"ILIsRemovableDevice", 69},
    {"ILRealPathFromPidl", 70},
    {"internalSHRemoveFontResource", 24},
    {"PathCompactPath", 34},
    {"PathCompactSlashes", 33},
    {"PathFileExists", 41},
    {"PathFindExtension", 30},
    {"PathFindFileName", 31},
    {"PathGetArgs", 45},
    {"PathGetAssociation", 36},
    {"PathIsDirectory", 35},
    {"PathIsExe", 37},
    {"PathIsExtension", 39},
    {"PathIsGUID", 50},
    {"PathIsLink", 38},
    {"PathIsValidFileName", 26},
    {"PathIsValidPath", 27},
    {"PathMakePretty", 40},
    {"PathMakeUniqueName", 49},
    {"PathMatchSpec", 48},
    {"PathRemoveArgs", 44},
    {"PathRemoveBlanks", 28},
    {"PathRemoveExtension", 42},
    {"PathRemoveFileSpec", 43},
    {"PathRemoveQuotes", 47},
    {"PathRemoveQuotesAndArgs", 46},
    {"PathRemoveTrailingSlashes", 29},
    {"PathStripPath", 32},
    {"RegisterDragDrop", 7},
    {"RevokeDragDrop", 8},
    {"SHAddToRecentDocs", 19},
    {"SHFileOperationW", 14},
    {"SHFlushCache", 22},
    {"SHGetDesktopFolder", 9},
    {"SHGetFileInfo", 13},
    {"SHGetMalloc", 12},
    {"SHGetPathFromIDList", 11},
    {"SHGetSpecialFolderLocation", 10},
    {"SHLoadDIBitmapBrush", 15},
    {"SHRegQuerySZ", 20},
    {"SHRegQuerySZEx", 21},
    {"SHRemoveFontResource", 23},
    {"SHSetSystemEUDCFont", 5},
};
// Adding or removing an entry also requires changing this count.
static_assert(sizeof kOldImports / sizeof kOldImports[0] == 57);

// The executable's import slot for `ordinal` of "ceshell.dll", or null.
ULONG_PTR* FindImportSlot(BYTE* image, WORD ordinal) {
  // The walk goes from the DOS header through e_lfanew to the NT headers, then to the import
  // directory of the running executable.
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // A zero address means the executable imports nothing.
  if (!dir.VirtualAddress) return nullptr;
  // The descriptor list ends at an entry whose Name is zero.
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(image + dir.VirtualAddress);
       imp->Name; ++imp) {
    if (lstrcmpiA(reinterpret_cast<const char*>(image + imp->Name), "ceshell.dll") != 0) continue;
    // The lookup list keeps the original entries after the loader has
    // overwritten the address list.
    const DWORD lookup = imp->OriginalFirstThunk ? imp->OriginalFirstThunk : imp->FirstThunk;
    // Lookup and slot lists advance together, so entry i of one matches slot i of the other.
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(image + lookup);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(image + imp->FirstThunk);
    // Each thunk list ends with a zero entry.
    for (; names->u1.Ordinal; ++names, ++slots) {
      // Only imports by ordinal can match; imports by name are skipped. The first match across all
      // ceshell descriptors wins.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal) && IMAGE_ORDINAL(names->u1.Ordinal) == ordinal)
        return reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
    }
  }
  // Null when ceshell.dll is not imported or the ordinal is absent.
  return nullptr;
}

}  // namespace

void FixCeshellImports() {
  // Nothing changes when the library cannot load. It is not freed here, so the addresses written
  // into the slots stay valid.
  HMODULE ceshell = LoadLibraryW(L"ceshell.dll");
  if (!ceshell) return;
  // A null module name gives the executable's base, not this library's.
  auto* image = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  // Each of the 57 entries rescans the import table on its own; an ordinal the executable lacks,
  // or a name ceshell does not export, is skipped.
  for (const OldImport& old : kOldImports) {
    ULONG_PTR* slot = FindImportSlot(image, old.ordinal);
    if (!slot) continue;
    FARPROC named = GetProcAddress(ceshell, old.name);
    if (!named) continue;
    DWORD was = 0;
    // The slot is made writable for the single write, and its previous protection is kept in was.
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &was)) continue;
    *slot = reinterpret_cast<ULONG_PTR>(named);
    // The old protection is restored; the result is not checked.
    VirtualProtect(slot, sizeof *slot, was, &was);
  }
}

}  // namespace velmora
