// The menu bar: a pop-up "menu_worker" window at the bottom of the work area,
// owned by the form it serves, with a toolbar as its only child. Programs
// address the toolbar; the worker window places itself, follows its owner
// and passes the bar's commands on to the owner.
#include <algorithm>
#include <vector>

#include "internal.h"

namespace velmora {
namespace {

// OnCreate starts this timer and OnDestroy kills it, both with this id; while it runs, OnTimer
// runs every 300 ms.
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kTimerMs = 300;
constexpr int kHeight = VELMORA_MENUBAR_HEIGHT;
constexpr int kTextSlot = 16;  // wide characters per button text, end mark included
// Hot key ids 1 to 9 stand for button indexes 0 to 8, so a bar with 12 buttons reaches only its
// first 9 by key.
constexpr int kMaxHotKeys = 9;
constexpr BYTE kDropDownStyle = 0x08;
// Either code makes MenuWorkerProc open the button's submenu; OnHotKey sends the second one itself
// for a button that has a submenu.
constexpr UINT kNotifyDropDown = static_cast<UINT>(-710);
constexpr UINT kNotifyOpenSubMenu = static_cast<UINT>(-702);
constexpr int kTextBufferSlot = 0;  // window extra bytes: the bar's text buffer

// Taken once from the toolbar class in OnCreate, before the first toolbar is subclassed.
// CallToolbar goes straight to it, so the queries this file makes do not pass through ToolbarProc
// again.
WNDPROC g_toolbarProc = nullptr;  // the system toolbar procedure
// One holder for all bars of the process. OnTimer sets and clears it, and OnDestroy clears it when
// the holder's bar is destroyed.
HWND g_hotKeyHolder = nullptr;    // toolbar whose Alt hot keys were last registered

// The toolbar is the bar's only child and the owner is the form given as hwndParent, so both are
// found from the window links.
HWND ToolbarOf(HWND bar) {
  return GetWindow(bar, GW_CHILD);
}
HWND OwnerOf(HWND bar) {
  return GetWindow(bar, GW_OWNER);
}

// This target refuses to post WM_SETTINGCHANGE (it carries a pointer), so
// the bar posts itself a message of its own for a work-area change.
UINT WorkAreaMessage() {
  // Registered on first use and kept in the static, so every bar and every call compares against
  // the same value.
  static const UINT msg = RegisterWindowMessageW(L"velmora work area changed");
  return msg;
}

// Posting defers the refit until the bar's queue is processed, after the current handler has
// returned.
void PostWorkAreaChange(HWND bar) {
  PostMessageW(bar, WorkAreaMessage(), 0, 0);
}

LRESULT CallToolbar(HWND tb, UINT msg, WPARAM wp, LPARAM lp) {
  return CallWindowProcW(g_toolbarProc, tb, msg, wp, lp);
}

int ButtonCount(HWND tb) {
  return static_cast<int>(CallToolbar(tb, TB_BUTTONCOUNT, 0, 0));
}

bool ButtonByIndex(HWND tb, int index, TBBUTTON& b) {
  b = TBBUTTON{};
  return index >= 0 && CallToolbar(tb, TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&b)) != 0;
}

int IndexOfCommand(HWND tb, WPARAM command) {
  return static_cast<int>(CallToolbar(tb, TB_COMMANDTOINDEX, command, 0));
}

bool HasText(const TBBUTTON& b) {
  return !IS_INTRESOURCE(b.iString) && b.iString != -1;
}

void PlaceBar(HWND bar) {
  // The bar lies along the work area's bottom edge, with its top kHeight pixels above that edge.
  const RECT wa = WorkArea();
  SetWindowPos(bar, nullptr, wa.left, wa.bottom - kHeight, wa.right, kHeight,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// The owner must end where the bar begins; a form too tall for that keeps
// its top at 0 and becomes shorter.
void OnWorkAreaChange(HWND bar) {
  PlaceBar(bar);
  HWND owner = OwnerOf(bar);
  if (!owner) return;
  const RECT wa = WorkArea();
  const int barTop = wa.bottom - (IsWindowVisible(bar) ? kHeight : 0);
  RECT r;
  // A form that already ends at or above the bar's top is left alone, and so is one whose
  // rectangle cannot be read.
  if (!GetWindowRect(owner, &r) || r.bottom <= barTop) return;
  const int height = r.bottom - r.top;
  // Example: a work area ends at 320 and the bar is shown, so barTop is 294. A form from 20 to 310
  // (height 290) moves up to top 4. One from 0 to 320 would need top -26, so it stays at 0 and is
  // cut to height 294.
  const int top = barTop - height;
  if (top >= 0)
    SetWindowPos(owner, nullptr, r.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  else
    SetWindowPos(owner, nullptr, r.left, 0, r.right - r.left, barTop,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Hot keys are ignored while a menu is open. Two window class names are probed, and only a visible
// window of either one counts.
bool PopupMenuOpen() {
  for (const wchar_t* cls : {L"#32768", L"MNU"}) {
    HWND w = FindWindowW(cls, nullptr);
    if (w && IsWindowVisible(w)) return true;
  }
  return false;
}

// The front bar is the one whose toolbar shows at the top-left corner of the
// topmost bar's toolbar: only it gets the Alt+digit hot keys.
bool IsFrontBar(HWND bar) {
  // FindWindowW gives the first window of the class in z-order. The point 2 pixels inside its
  // toolbar's top-left corner is then tested, and a bar counts as front when it or one of its
  // children is the window at that point.
  HWND first = FindWindowW(kMenuWorkerClass, nullptr);
  HWND firstTb = first ? ToolbarOf(first) : nullptr;
  RECT r;
  if (!firstTb || !GetWindowRect(firstTb, &r)) return false;
  HWND at = WindowFromPoint(POINT{r.left + 2, r.top + 2});
  return at && (at == bar || IsChild(bar, at));
}

void UnregisterHotKeys(HWND tb) {
  for (int i = 1; i <= kMaxHotKeys; ++i) UnregisterHotKey(tb, i);
}

void OnTimer(HWND bar) {
  HWND owner = OwnerOf(bar);
  // The bar's visibility follows the owner's. It is shown without activation when the owner shows,
  // and hidden when the owner hides or no longer exists.
  const bool ownerVisible = owner && IsWindowVisible(owner);
  if (ownerVisible != (IsWindowVisible(bar) != FALSE))
    ShowWindow(bar, ownerVisible ? SW_SHOWNOACTIVATE : SW_HIDE);

  HWND tb = ToolbarOf(bar);
  if (tb) {
    const bool front = IsFrontBar(bar);
    // The keys change only when being front differs from whether some toolbar holds them. The
    // first front bar registers Alt+1..Alt+n. A bar that finds the keys held while it is not front
    // drops ids 1..n on its own toolbar and clears the holder.
    if (front != (g_hotKeyHolder != nullptr)) {
      const int n = std::min(ButtonCount(tb), kMaxHotKeys);
      for (int i = 1; i <= n; ++i) UnregisterHotKey(tb, i);
      if (front)
        for (int i = 1; i <= n; ++i) RegisterHotKey(tb, i, MOD_ALT, '0' + i);
      g_hotKeyHolder = front ? tb : nullptr;
    }
  }
  // Posted on every tick, so the owner is refitted above the bar about three times a second even
  // without a settings message.
  PostWorkAreaChange(bar);
}

void OnPositionChanged(HWND bar, const WINDOWPOS& pos) {
  HWND owner = OwnerOf(bar);
  if (!owner) return;
  constexpr UINT kUnmoved = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  // When neither move, size nor activation changed but the z-order did, the owner is brought to
  // the foreground along with the bar.
  if ((pos.flags & kUnmoved) == kUnmoved && !(pos.flags & SWP_NOZORDER)) SetForegroundWindow(owner);

  RECT r;
  if (IsWindowVisible(owner) && GetWindowRect(owner, &r)) {
    // A visible owner pushed more than 16 pixels past the left or top edge is put back at 0 on
    // that axis: -20 becomes 0, while -10 stays.
    const int x = r.left < -16 ? 0 : r.left;
    const int y = r.top < -16 ? 0 : r.top;
    if (x != r.left || y != r.top)
      SetWindowPos(owner, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT c;
  // A client area under 6 pixels wide or high makes the owner fill the work area. The posted refit
  // then shortens it to end above the bar.
  if (GetClientRect(owner, &c) && (c.right < 6 || c.bottom < 6)) {
    const RECT wa = WorkArea();
    SetWindowPos(owner, nullptr, wa.left, wa.top, wa.right - wa.left, wa.bottom - wa.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    PostWorkAreaChange(bar);
  }
}

void OpenSubMenu(HWND bar, HWND tb, int command) {
  TBBUTTON b;
  // Nothing opens for an unknown command, or for a button whose dwData holds no submenu handle.
  if (!ButtonByIndex(tb, IndexOfCommand(tb, command), b) || !b.dwData) return;
  RECT r{};
  CallToolbar(tb, TB_GETRECT, command, reinterpret_cast<LPARAM>(&r));
  POINT p{r.left, r.top};
  ClientToScreen(tb, &p);
  // Bottom-aligned at the button's top-left corner, the menu opens upward above the bar, and its
  // commands go to the owner form.
  TrackPopupMenu(reinterpret_cast<HMENU>(b.dwData), TPM_LEFTALIGN | TPM_BOTTOMALIGN, p.x, p.y, 0,
                 OwnerOf(bar), nullptr);
}

// Buttons of the raw-data resource: a count at offset 2, then 14 bytes per
// button. A missing or short resource gives fewer (or no) buttons.
void AddResourceButtons(HWND bar, HWND tb, HINSTANCE module, UINT id) {
  HMENU menu = LoadMenuW(module, MAKEINTRESOURCEW(id));
  // The whole menu is kept on the bar even when the raw-data resource below is missing.
  // SHCMBM_GETMENU returns it and OnDestroy destroys it.
  SetWindowLongPtrW(bar, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(menu));

  HRSRC res = FindResourceW(module, MAKEINTRESOURCEW(id), reinterpret_cast<LPCWSTR>(RT_RCDATA));
  HGLOBAL loaded = res ? LoadResource(module, res) : nullptr;
  const auto* data = loaded ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
  const DWORD size = res ? SizeofResource(module, res) : 0;
  if (!data || size < 4) return;
  // Reads a little-endian 16-bit value at a byte offset.
  auto word = [data](DWORD at) { return static_cast<WORD>(data[at] | data[at + 1] << 8); };
  // The stated count is capped by what fits. A 32-byte resource holds (32 - 4) / 14 = 2 records,
  // so it gives 2 buttons even if its count says 5.
  const int count = std::min<int>(word(2), (size - 4) / 14);
  if (count <= 0) return;

  // A zero-filled text buffer with 16 wide characters per button. Its address goes into the
  // window's extra bytes so OnDestroy can free it, and the buttons' string pointers point into it.
  auto* texts = new wchar_t[static_cast<size_t>(count) * kTextSlot]();
  SetWindowLongPtrW(bar, kTextBufferSlot, reinterpret_cast<LONG_PTR>(texts));
  std::vector<TBBUTTON> buttons(count);
  for (int i = 0; i < count; ++i) {
    // Each record holds the image at +0, command at +2, state at +4, style at +6, string id at +8
    // and submenu index at +12; a submenu index of 0xFFFF means no submenu.
    const DWORD at = 4 + 14 * i;
    TBBUTTON& b = buttons[i];
    b.iBitmap = static_cast<SHORT>(word(at));
    b.idCommand = word(at + 2);
    b.fsState = static_cast<BYTE>(word(at + 4));
    b.fsStyle = static_cast<BYTE>(word(at + 6) & ~kDropDownStyle);
    const WORD sub = word(at + 12);
    b.dwData = sub == 0xFFFF ? 0 : reinterpret_cast<DWORD_PTR>(GetSubMenu(menu, sub));
    b.iString = -1;
    // Only buttons without an image get their string loaded, cut to 15 characters plus the end
    // mark. The others keep -1, which HasText treats as no text.
    if (b.iBitmap == I_IMAGENONE) {
      wchar_t* slot = texts + static_cast<size_t>(i) * kTextSlot;
      LoadStringW(module, word(at + 8), slot, kTextSlot);
      b.iString = reinterpret_cast<INT_PTR>(slot);
    }
  }
  CallToolbar(tb, TB_ADDBUTTONSW, count, reinterpret_cast<LPARAM>(buttons.data()));
}

LRESULT OnHotKey(HWND tb, int n) {
  TBBUTTON b;
  // Hot key id n stands for button index n - 1, so Alt+3 acts on the third button. Disabled
  // buttons, and keys pressed while a menu is open, do nothing.
  if (!ButtonByIndex(tb, n - 1, b) || !(b.fsState & TBSTATE_ENABLED) || PopupMenuOpen()) return 0;
  HWND bar = GetParent(tb);
  // A button with a submenu is announced like a toolbar notification, so MenuWorkerProc opens its
  // submenu. Any other button sends its command to the bar, which passes it on to the owner.
  if (b.dwData) {
    NMTOOLBARW nm{};
    nm.hdr.hwndFrom = tb;
    nm.hdr.idFrom = GetDlgCtrlID(tb);
    nm.hdr.code = kNotifyOpenSubMenu;
    nm.iItem = b.idCommand;
    nm.tbButton = b;
    SendMessageW(bar, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
  } else {
    SendMessageW(bar, WM_COMMAND, MAKEWPARAM(b.idCommand, 0), reinterpret_cast<LPARAM>(tb));
  }
  return 0;
}

LRESULT GetButtonInfo(HWND tb, WPARAM command, TBBUTTONINFOW* info) {
  // cbSize must equal this target's record size, the one internal.h asserts; any other size fails
  // with 0.
  if (!info || info->cbSize != sizeof(TBBUTTONINFOW)) return 0;
  const int index = IndexOfCommand(tb, command);
  TBBUTTON b;
  if (!ButtonByIndex(tb, index, b)) return 0;
  const DWORD mask = info->dwMask;
  if ((mask & TBIF_TEXT) && !info->pszText) return 0;
  if (mask & TBIF_COMMAND) info->idCommand = b.idCommand;
  // Text is copied and cut to cchText, end mark included. A button without text gives an empty
  // string.
  if ((mask & TBIF_TEXT) && info->cchText > 0)
    lstrcpynW(info->pszText, HasText(b) ? reinterpret_cast<LPCWSTR>(b.iString) : L"",
              info->cchText);
  if (mask & TBIF_IMAGE) info->iImage = b.iBitmap;
  if (mask & TBIF_LPARAM) info->lParam = b.dwData;
  if (mask & TBIF_STATE) info->fsState = b.fsState;
  if (mask & TBIF_STYLE) info->fsStyle = b.fsStyle;
  if (mask & TBIF_SIZE) {
    RECT r{};
    CallToolbar(tb, TB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r));
    // The width comes from the button's rectangle, looked up by index.
    info->cx = static_cast<WORD>(r.right - r.left);
  }
  return 1;
}

// The toolbar has no way to change a button in place: the changed copy goes
// in at the old index and the old one is deleted.
LRESULT SetButtonInfo(HWND tb, WPARAM command, const TBBUTTONINFOW* info) {
  // Mask bits above 0x7F make the whole call fail, even when valid bits are set alongside them.
  if (!info || info->cbSize != sizeof(TBBUTTONINFOW) || (info->dwMask & ~0x7Fu)) return 0;
  const int index = IndexOfCommand(tb, command);
  TBBUTTON b;
  if (!ButtonByIndex(tb, index, b)) return 0;
  const DWORD mask = info->dwMask;
  if (mask & TBIF_COMMAND) b.idCommand = info->idCommand;
  if (mask & TBIF_IMAGE) b.iBitmap = info->iImage;
  if (mask & TBIF_LPARAM) b.dwData = info->lParam;
  if (mask & TBIF_STATE) b.fsState = info->fsState;
  if (mask & TBIF_STYLE) b.fsStyle = info->fsStyle;
  wchar_t text[kTextSlot] = {};
  // New text is taken only for a button that already has text; for an image-only button, TBIF_TEXT
  // changes nothing. A null pszText gives an empty text.
  if ((mask & TBIF_TEXT) && HasText(b)) {
    if (info->pszText) lstrcpynW(text, info->pszText, kTextSlot);
    b.iString = reinterpret_cast<INT_PTR>(text);
  }
  CallToolbar(tb, TB_INSERTBUTTONW, index, reinterpret_cast<LPARAM>(&b));
  // After the insert, the old button sits one index further on, at index + 1.
  CallToolbar(tb, TB_DELETEBUTTON, index + 1, 0);
  return 1;
}

LRESULT CALLBACK ToolbarProc(HWND tb, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_HOTKEY:
      // wp is the hot key id registered in OnTimer, from 1 to 9.
      return OnHotKey(tb, static_cast<int>(wp));
    case TB_GETBUTTONINFOW:
      return GetButtonInfo(tb, wp, reinterpret_cast<TBBUTTONINFOW*>(lp));
    case TB_SETBUTTONINFOW:
      return SetButtonInfo(tb, wp, reinterpret_cast<const TBBUTTONINFOW*>(lp));
    case SHCMBM_GETSUBMENU: {
      TBBUTTON b;
      if (!ButtonByIndex(tb, IndexOfCommand(tb, wp), b)) return 0;
      // Returns the submenu handle kept in the button's dwData, or 0 for no submenu or an unknown
      // command.
      return static_cast<LRESULT>(b.dwData);
    }
    case SHCMBM_GETMENU:
      return GetWindowLongPtrW(GetParent(tb), GWLP_USERDATA);
    default:
      // Every other message gets the toolbar class's own handling.
      return CallToolbar(tb, msg, wp, lp);
  }
}

LRESULT OnCreate(HWND bar, const CREATESTRUCTW& cs) {
  auto* mbi = static_cast<SHMENUBARINFO*>(cs.lpCreateParams);
  // lpCreateParams is the SHMENUBARINFO that SHCreateMenuBar passes to CreateWindowExW. Without
  // it, returning -1 makes creation fail.
  if (!mbi) return -1;
  PlaceBar(bar);

  const bool empty = (mbi->dwFlags & SHCMBF_EMPTYBAR) != 0;
  const UINT id = empty ? 0 : mbi->nToolBarId;
  RECT client;
  GetClientRect(bar, &client);
  HWND tb =
      CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                      WS_CHILD | WS_VISIBLE | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN, 0,
                      0, client.right, client.bottom, bar,
                      reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), cs.hInstance, nullptr);
  // hwndMB is written before the check below, so a failed toolbar leaves nullptr there while the
  // bar itself is still created.
  mbi->hwndMB = tb;
  if (!tb) return 0;
  if (!g_toolbarProc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    GetClassInfoExW(nullptr, TOOLBARCLASSNAMEW, &wc);
    g_toolbarProc = wc.lpfnWndProc;
  }
  // Sent while the toolbar still has its own procedure, before the subclass below replaces it.
  SendMessageW(tb, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SetWindowLongPtrW(tb, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ToolbarProc));
  SetWindowLongPtrW(tb, GWL_STYLE, GetWindowLongPtrW(tb, GWL_STYLE) | TBSTYLE_FLAT | TBSTYLE_LIST);

  // Images are 16 by 16 pixels; cBmpImages of them are taken from bitmap resource nBmpId of
  // hInstRes.
  if (mbi->nBmpId) {
    CallToolbar(tb, TB_SETBITMAPSIZE, 0, MAKELONG(16, 16));
    TBADDBITMAP add{mbi->hInstRes, static_cast<UINT_PTR>(mbi->nBmpId)};
    CallToolbar(tb, TB_ADDBITMAP, mbi->cBmpImages, reinterpret_cast<LPARAM>(&add));
  }
  // An empty bar (SHCMBF_EMPTYBAR) or a zero id adds no buttons and loads no menu.
  if (id != 0) AddResourceButtons(bar, tb, mbi->hInstRes, id);

  PostWorkAreaChange(bar);
  SetTimer(bar, kTimerId, kTimerMs, nullptr);
  return 0;
}

void OnDestroy(HWND bar) {
  KillTimer(bar, kTimerId);
  HWND tb = ToolbarOf(bar);
  if (tb && tb == g_hotKeyHolder) {
    // The next front bar must register its keys again.
    UnregisterHotKeys(tb);
    g_hotKeyHolder = nullptr;
  }
  // SetWindowLongPtrW returns the previous value, so each stored handle is taken and cleared in
  // one step. Both are zero for a bar that never stored them.
  DestroyMenu(reinterpret_cast<HMENU>(SetWindowLongPtrW(bar, GWLP_USERDATA, 0)));
  delete[] reinterpret_cast<wchar_t*>(SetWindowLongPtrW(bar, kTextBufferSlot, 0));
}

LRESULT ToOwner(HWND bar, UINT msg, WPARAM wp, LPARAM lp) {
  HWND owner = OwnerOf(bar);
  // Without an owner, the message gets default processing on the bar.
  return owner ? SendMessageW(owner, msg, wp, lp) : DefWindowProcW(bar, msg, wp, lp);
}

}  // namespace

LRESULT CALLBACK MenuWorkerProc(HWND bar, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
      return OnCreate(bar, *reinterpret_cast<CREATESTRUCTW*>(lp));
    case WM_SETTINGCHANGE:
      // Only a work-area change is handled here; other setting changes go to default processing.
      if (wp == SPI_SETWORKAREA) {
        OnWorkAreaChange(bar);
        return 0;
      }
      break;
    case WM_TIMER:
      if (wp == kTimerId) {
        OnTimer(bar);
        return 0;
      }
      break;
    case WM_WINDOWPOSCHANGED:
      OnPositionChanged(bar, *reinterpret_cast<WINDOWPOS*>(lp));
      break;
    case WM_SIZE:
      if (HWND tb = ToolbarOf(bar)) {
        RECT client;
        GetClientRect(bar, &client);
        SetWindowPos(tb, nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    case WM_CLOSE:
    case WM_COMMAND:
    case WM_INITMENUPOPUP:
    case WM_MENUCHAR:
    case WM_ENTERMENULOOP:
    case WM_EXITMENULOOP:
      // Close, command and menu messages are answered by the owner form, so a program sees its
      // bar's commands as its own.
      return ToOwner(bar, msg, wp, lp);
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
      HWND tb = ToolbarOf(bar);
      // Only drop-down and submenu notifications from the bar's own toolbar open a submenu here;
      // all other notifications go to the owner.
      if (hdr && tb && hdr->hwndFrom == tb &&
          (hdr->code == kNotifyDropDown || hdr->code == kNotifyOpenSubMenu)) {
        OpenSubMenu(bar, tb, reinterpret_cast<const NMTOOLBARW*>(lp)->iItem);
        return 0;
      }
      return ToOwner(bar, msg, wp, lp);
    }
    case WM_DESTROY:
      OnDestroy(bar);
      return 0;
    default:
      // Compared here because a registered message has no constant value that a case label could
      // use.
      if (msg == WorkAreaMessage()) {
        OnWorkAreaChange(bar);
        return 0;
      }
      // Messages above WM_USER, such as SHCMBM_GETSUBMENU sent to the bar, are passed to the
      // toolbar. Their result is not returned; the bar answers 0.
      if (msg > WM_USER) {
        if (HWND tb = ToolbarOf(bar)) SendMessageW(tb, msg, wp, lp);
        return 0;
      }
      break;
  }
  return DefWindowProcW(bar, msg, wp, lp);
}

}  // namespace velmora

using namespace velmora;

extern "C" BOOL WINAPI SHCreateMenuBar(SHMENUBARINFO* pmbi) {
  if (!pmbi) return FALSE;
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
  pmbi->hwndMB = nullptr;
  // A bar asked to start hidden is created without the visible style rather
  // than shown and hidden again.
  const DWORD visible = (pmbi->dwFlags & SHCMBF_HIDDEN) ? 0 : WS_VISIBLE;
  // The bar is a pop-up owned by hwndParent that is not activated by clicks and is kept off the
  // taskbar. It starts at zero size, and OnCreate places it.
  CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, kMenuWorkerClass, L"",
                  WS_POPUP | WS_BORDER | visible, 0, 0, 0, 0, pmbi->hwndParent, nullptr,
                  GetModuleHandleW(nullptr), pmbi);
  // Returns TRUE whenever pmbi is non-null; whether a bar was created shows only in hwndMB.
  return TRUE;
}

extern "C" HWND WINAPI SHFindMenuBar(HWND hwnd) {
  if (!hwnd) return nullptr;
  for (HWND w = FindWindowExW(nullptr, nullptr, kMenuWorkerClass, nullptr); w;
       w = FindWindowExW(nullptr, w, kMenuWorkerClass, nullptr)) {
    // Only a visible bar owned by hwnd is found, and the answer is its toolbar, the window that
    // programs address.
    if (IsWindowVisible(w) && GetWindow(w, GW_OWNER) == hwnd) return GetWindow(w, GW_CHILD);
  }
  return nullptr;
}
