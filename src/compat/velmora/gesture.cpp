// Tap-and-hold: eight dots appear clockwise around the stylus while it is
// held still; lifting it or moving it by two pixels cancels the gesture.
#include <cstdlib>
#include <vector>

#include "internal.h"

namespace velmora {
namespace {

constexpr DWORD kStepMs = 128;
constexpr int kDotSize = 5;
constexpr POINT kDotOffsets[] = {{0, -10}, {7, -7}, {10, 0},  {7, 7},
                                 {0, 10},  {-7, 7}, {-10, 0}, {-7, -7}};

// True while the stylus is still held within a pixel of where it went down.
// A move within that tremble is taken out of the queue.
bool StylusStill(HWND client, POINT down) {
  MSG m;
  if (PeekMessageW(&m, client, WM_LBUTTONUP, WM_LBUTTONUP, PM_NOREMOVE)) return false;
  if (PeekMessageW(&m, client, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_NOREMOVE)) {
    const int x = static_cast<short>(LOWORD(m.lParam));
    const int y = static_cast<short>(HIWORD(m.lParam));
    if (std::abs(x - down.x) >= 2 || std::abs(y - down.y) >= 2) return false;
    PeekMessageW(&m, client, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE);
  }
  return true;
}

HWND ShowDot(POINT at) {
  HWND dot = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"Static", L"",
                             WS_POPUP | WS_BORDER, at.x - 2, at.y - 2, kDotSize, kDotSize, nullptr,
                             nullptr, nullptr, nullptr);
  if (dot) {
    ShowWindow(dot, SW_SHOWNOACTIVATE);
    UpdateWindow(dot);
  }
  return dot;
}

}  // namespace
}  // namespace velmora

using namespace velmora;

extern "C" DWORD WINAPI SHRecognizeGesture(SHRGINFO* shrg) {
  if (!shrg) return 0;
  POINT screen = shrg->ptDown;
  ClientToScreen(shrg->hwndClient, &screen);

  if (!(GetAsyncKeyState(VK_LMENU) & 0x8000)) {
    std::vector<HWND> dots;
    bool complete = true;
    for (const POINT& off : kDotOffsets) {
      if (!StylusStill(shrg->hwndClient, shrg->ptDown)) {
        complete = false;
        break;
      }
      if (HWND dot = ShowDot(POINT{screen.x + off.x, screen.y + off.y})) dots.push_back(dot);
      Sleep(kStepMs);
    }
    for (HWND dot : dots) DestroyWindow(dot);
    if (!complete) return 0;
  }

  if (shrg->dwFlags & SHRG_RETURNCMD) return GN_CONTEXTMENU;

  HWND target =
      (shrg->dwFlags & SHRG_NOTIFYPARENT) ? GetParent(shrg->hwndClient) : shrg->hwndClient;
  if (!target || !IsWindow(target)) return 0;
  NMRGINFO nm{};
  nm.hdr.hwndFrom = shrg->hwndClient;
  nm.hdr.idFrom = GetDlgCtrlID(shrg->hwndClient);
  nm.hdr.code = GN_CONTEXTMENU;
  nm.ptAction = screen;
  nm.dwItemSpec = 0;
  return static_cast<DWORD>(
      SendMessageW(target, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm)));
}
