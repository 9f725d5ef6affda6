/*
 * Implements the shared test windows. One window class records commands, menu messages and gesture
 * notifications into the process-wide Log() and answers the gestures. A message pump lets tests
 * wait for effects that arrive through the queue.
 */
#include "wintest.h"

#include <ostream>

namespace wintest {
namespace {

// WM_CLOSE is only noted and returns 0, so a forwarded close never destroys a test window. Any
// other logged message still goes on to DefWindowProcW.
LRESULT CALLBACK TestProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      Log().commands.push_back(LOWORD(wp));
      break;
    case WM_CLOSE:
      Log().menuMessages.push_back(msg);
      return 0;
    case WM_INITMENUPOPUP:
    case WM_MENUCHAR:
    case WM_ENTERMENULOOP:
    case WM_EXITMENULOOP:
      Log().menuMessages.push_back(msg);
      break;
    default:
      break;
  }
  if (msg == WM_NOTIFY) {
    const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
    if (hdr->code == GN_CONTEXTMENU) {
      // Copies the full record, on the assumption that a GN_CONTEXTMENU notification always points
      // at an NMRGINFO.
      Log().gestures.push_back(*reinterpret_cast<const NMRGINFO*>(lp));
      return kGestureAnswer;
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

const wchar_t* TestClass() {
  // The static initialiser registers the class once for the process. A failed registration is
  // ignored, and window creation then fails instead.
  static const bool registered = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = TestProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    wc.lpszClassName = L"VelmoraTestWindow";
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
  return L"VelmoraTestWindow";
}

}  // namespace

Received& Log() {
  // A single log shared by every test window. Tests reset it with Log() = {}.
  static Received log;
  return log;
}

HWND MakeWindow(RECT r, DWORD style, HWND parent, int id, DWORD exStyle) {
  return CreateWindowExW(
      exStyle, TestClass(), L"", style, r.left, r.top, r.right - r.left, r.bottom - r.top, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
}

// Drains the whole queue before each check of done. When the limit passes, done is asked one last
// time so a late success still counts. The unsigned subtraction stays correct if GetTickCount
// wraps.
bool PumpUntil(const std::function<bool()>& done, int limitMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (done()) return true;
    if (GetTickCount() - start > static_cast<DWORD>(limitMs)) return done();
    Sleep(10);
  }
}

void Pump(int ms) {
  // The condition never holds, so this pumps for the full time.
  PumpUntil([] { return false; }, ms);
}

RECT WindowRect(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return r;
}

RECT WorkArea() {
  RECT r{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

std::wstring ClassOf(HWND w) {
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  return name;
}

}  // namespace wintest

// Lets gtest print RECT values when a comparison fails.
std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}
