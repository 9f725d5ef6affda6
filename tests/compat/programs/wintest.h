// Helpers shared by the velmora test programs: windows to own menu bars and
// receive notifications, and a message pump that waits for a condition.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "velmora.h"

namespace wintest {

// What the test windows received.
struct Received {
  std::vector<int> commands;       // WM_COMMAND identifiers
  std::vector<NMRGINFO> gestures;  // WM_NOTIFY with GN_CONTEXTMENU
  std::vector<UINT> menuMessages;  // close and menu messages (a close is only noted)
};
Received& Log();
// The value test windows return for a gesture notification.
inline constexpr LRESULT kGestureAnswer = 77;

// A window of the test class. Top-level windows are overlapped without a
// caption (style given), children use WS_CHILD.
HWND MakeWindow(RECT r, DWORD style, HWND parent = nullptr, int id = 0, DWORD exStyle = 0);

// Dispatches messages until `done` holds or about five seconds have passed;
// returns `done()`.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 5000);
void Pump(int ms);

RECT WindowRect(HWND w);
RECT WorkArea();
std::wstring ClassOf(HWND w);

}  // namespace wintest

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
std::ostream& operator<<(std::ostream& os, const RECT& r);
