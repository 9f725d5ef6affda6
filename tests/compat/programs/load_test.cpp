// Loads velmora.dll at run time into a program that imports the old shell
// library by ordinal: the window classes come and go with the library, and
// the import slots are pointed at the named functions.
#include <gtest/gtest.h>

#include "velmora.h"

// Imported by ordinal from ceshell.dll (the stand-in built beside this test).
extern "C" {
int WINAPI CeshellOrdinal12();
int WINAPI CeshellOrdinal30();
int WINAPI CeshellOrdinal31();
int WINAPI CeshellOrdinal66();
}

namespace {

const wchar_t* const kClasses[] = {L"SIPPREF", L"CAPEDIT", L"TTSTATIC", L"TTBUTTON",
                                   L"menu_worker"};

bool ClassExists(const wchar_t* name) {
  WNDCLASSW wc{};
  return GetClassInfoW(GetModuleHandleW(nullptr), name, &wc) != 0;
}

WNDPROC ClassProc(const wchar_t* name) {
  WNDCLASSW wc{};
  return GetClassInfoW(GetModuleHandleW(nullptr), name, &wc) ? wc.lpfnWndProc : nullptr;
}

}  // namespace

TEST(Load, ClassesAndImportSlots) {
  for (const wchar_t* name : kClasses) EXPECT_FALSE(ClassExists(name));
  ASSERT_EQ(CeshellOrdinal30(), 130);
  ASSERT_EQ(CeshellOrdinal66(), 166);

  HMODULE velmora = LoadLibraryW(L"velmora.dll");
  ASSERT_NE(velmora, nullptr);

  // Slots of ordinals whose function the library exports by name now lead
  // there; an ordinal whose named function is missing keeps its target.
  EXPECT_EQ(CeshellOrdinal12(), 1012);
  EXPECT_EQ(CeshellOrdinal30(), 1030);
  EXPECT_EQ(CeshellOrdinal66(), 1066);
  EXPECT_EQ(CeshellOrdinal31(), 131);

  for (const wchar_t* name : kClasses) EXPECT_TRUE(ClassExists(name)) << name;
  struct Copy {
    const wchar_t* system;
    const wchar_t* name;
  };
  for (const Copy& c :
       {Copy{L"Edit", L"CAPEDIT"}, Copy{L"static", L"TTSTATIC"}, Copy{L"Button", L"TTBUTTON"}}) {
    EXPECT_NE(ClassProc(c.name), nullptr);
    EXPECT_EQ(ClassProc(c.name), ClassProc(c.system)) << c.name;
  }
  WNDCLASSW worker{};
  ASSERT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), L"menu_worker", &worker));
  EXPECT_EQ(worker.style & CS_DBLCLKS, static_cast<UINT>(CS_DBLCLKS));
  EXPECT_EQ(worker.hbrBackground,
            reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));

  // A SIPPREF control takes itself out of sight.
  HWND parent = CreateWindowExW(0, L"static", L"", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                                nullptr, nullptr, nullptr);
  HWND sip = CreateWindowExW(0, L"SIPPREF", L"", WS_CHILD | WS_VISIBLE, 10, 10, 30, 30, parent,
                             nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(sip, nullptr);
  EXPECT_FALSE(GetWindowLongPtrW(sip, GWL_STYLE) & WS_VISIBLE);
  RECT r{};
  GetWindowRect(sip, &r);
  POINT corner{-1, -1};
  ClientToScreen(parent, &corner);
  EXPECT_EQ(r.left, corner.x);
  EXPECT_EQ(r.top, corner.y);
  EXPECT_EQ(r.right - r.left, 0);
  EXPECT_EQ(r.bottom - r.top, 0);
  DestroyWindow(parent);

  ASSERT_TRUE(FreeLibrary(velmora));
  for (const wchar_t* name : kClasses) EXPECT_FALSE(ClassExists(name)) << name;
}
