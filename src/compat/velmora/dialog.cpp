// Dialog sizing for the small screen and the caption OK button.
#include "internal.h"

namespace velmora {
namespace {

constexpr UINT_PTR kDialogTimerId = 0x564C;  // distinct from the dialog's own timers
constexpr UINT kDialogTimerMs = 1000;

// The comparison ignores case. A null window gives false, and class names longer than 63
// characters are cut off, so they fail to match.
bool IsClass(HWND w, const wchar_t* name) {
  wchar_t cls[64];
  return w && GetClassNameW(w, cls, 64) && lstrcmpiW(cls, name) == 0;
}

// Children near the bottom are moved out of sight to the right; children
// reaching past the bottom are shortened.
void FitChildren(HWND dlg) {
  RECT d;
  if (!GetWindowRect(dlg, &d)) return;
  const bool caption = (GetWindowLongPtrW(dlg, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
  // The caption height is added back when the new position of a moved child is computed.
  const int c = caption ? GetSystemMetrics(SM_CYCAPTION) : 0;
  for (HWND child = GetWindow(dlg, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    RECT r;
    GetWindowRect(child, &r);
    // Example: dialog bottom 300 and child top 280, which is above 270, so the child moves. With
    // no caption its screen y becomes 280 - 300 + 40 = 20 and x grows by 260, before the
    // conversion to client coordinates.
    if (r.top > d.bottom - 30) {
      POINT p{r.left + 260, r.top + c - d.bottom + 40};
      ScreenToClient(dlg, &p);
      SetWindowPos(child, nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (r.bottom > d.bottom) {
      // Width stays the same; the height is cut so the child ends at the dialog's bottom.
      SetWindowPos(child, nullptr, 0, 0, r.right - r.left, d.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
}

void CALLBACK DialogTimer(HWND dlg, UINT, UINT_PTR id, DWORD) {
  const auto ex = static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE));
  const bool child = (GetWindowLongPtrW(dlg, GWL_STYLE) & WS_CHILD) != 0;
  RECT r;
  // A finished top-level dialog that is not at the origin is moved there and the timer keeps
  // running. Children are refitted and the timer stopped only on a later tick that finds it in
  // place.
  if ((ex & VELMORA_WS_EX_DIALOGDONE) && !child && GetWindowRect(dlg, &r) && (r.left || r.top)) {
    SetWindowPos(dlg, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return;
  }
  if (GetSystemMetrics(SM_CYSCREEN) < 320) FitChildren(dlg);
  KillTimer(dlg, id);
}

}  // namespace
}  // namespace velmora

using namespace velmora;

extern "C" BOOL WINAPI SHInitDialog(SHINITDLGINFO* pshidi) {
  if (!pshidi || !IsWindow(pshidi->hDlg)) return FALSE;
  HWND dlg = pshidi->hDlg;
  if (pshidi->dwFlags & (SHIDIF_SIZEDLG | SHIDIF_SIZEDLGFULLSCREEN)) {
    RECT wa = WorkArea();
    // When the window just before the dialog is a menu worker, the menu bar's height is taken from
    // the area.
    if (IsClass(GetWindow(dlg, GW_HWNDPREV), kMenuWorkerClass)) wa.bottom -= VELMORA_MENUBAR_HEIGHT;
    MoveWindow(dlg, wa.left, wa.top, wa.right, wa.bottom, TRUE);
    FitChildren(dlg);
    SetTimer(dlg, kDialogTimerId, kDialogTimerMs, DialogTimer);
  }
  auto ex = static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE));
  if (pshidi->dwFlags & SHIDIF_DONEBUTTON) ex |= WS_EX_CAPTIONOKBTN;
  // This flag is set even when no sizing was asked for; DialogTimer reads it.
  ex |= VELMORA_WS_EX_DIALOGDONE;
  SetWindowLongPtrW(dlg, GWL_EXSTYLE, static_cast<LONG_PTR>(ex));
  return TRUE;
}

extern "C" BOOL WINAPI SHDoneButton(HWND hwnd, DWORD dwState) {
  // Any state other than show or hide is rejected before the window is checked.
  if (dwState != SHDB_SHOW && dwState != SHDB_HIDE) return FALSE;
  if (!IsWindow(hwnd)) return FALSE;
  auto ex = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  ex = dwState == SHDB_SHOW ? (ex | WS_EX_CAPTIONOKBTN) : (ex & ~WS_EX_CAPTIONOKBTN);
  SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(ex));
  return TRUE;
}
