#include "internal.h"

namespace velmora {
namespace {

constexpr wchar_t kSipPref[] = L"SIPPREF";

// Copies of system classes under the names the shell's dialogs use.
struct ClassCopy {
  const wchar_t* system;
  const wchar_t* name;
};
constexpr ClassCopy kCopies[] = {
    {L"Edit", L"CAPEDIT"},
    {L"static", L"TTSTATIC"},
    {L"Button", L"TTBUTTON"},
};

// A control that takes itself out of sight as soon as it exists. Here the
// visible style given to CreateWindow is applied after creation, so the
// control drops it again whenever it is shown.
LRESULT CALLBACK SipPrefProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      MoveWindow(hwnd, -1, -1, 0, 0, FALSE);
      SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) & ~WS_VISIBLE);
      return 0;
    case WM_WINDOWPOSCHANGED:
      if (GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_VISIBLE)
        SetWindowLongPtrW(hwnd, GWL_STYLE, GetWindowLongPtrW(hwnd, GWL_STYLE) & ~WS_VISIBLE);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

bool RegisterClasses() {
  bool all = true;
  WNDCLASSW wc{};
  wc.lpfnWndProc = SipPrefProc;
  wc.lpszClassName = kSipPref;
  all &= RegisterClassW(&wc) != 0;

  for (const auto& copy : kCopies) {
    WNDCLASSW sys{};
    if (!GetClassInfoW(nullptr, copy.system, &sys)) {
      all = false;
      continue;
    }
    sys.hInstance = nullptr;
    sys.lpszClassName = copy.name;
    all &= RegisterClassW(&sys) != 0;
  }

  WNDCLASSW mw{};
  mw.style = CS_DBLCLKS;
  mw.lpfnWndProc = MenuWorkerProc;
  // The class keeps 4 bytes per window on the handheld; here the slot holds
  // a pointer (the bar's text buffer), so it is pointer-sized.
  mw.cbWndExtra = sizeof(LONG_PTR);
  mw.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  mw.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  mw.lpszClassName = kMenuWorkerClass;
  all &= RegisterClassW(&mw) != 0;
  return all;
}

void UnregisterClasses() {
  UnregisterClassW(kSipPref, nullptr);
  for (const auto& copy : kCopies) UnregisterClassW(copy.name, nullptr);
  UnregisterClassW(kMenuWorkerClass, nullptr);
}

RECT WorkArea() {
  RECT rc{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &rc, 0);
  return rc;
}

}  // namespace velmora
