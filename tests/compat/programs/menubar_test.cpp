/*
 * Tests the menu bar that SHCreateMenuBar attaches to a popup owner. The bar is a toolbar inside a
 * "menu_worker" window placed along the bottom of the work area. Buttons, sub-menus and images
 * come from this program's resources, which the ids below name. Some tests read buttons through
 * toolbar messages. Others follow the owner's size, visibility and foreground state, and the
 * Alt+digit hot keys, through Log() and through PumpUntil, because these effects can arrive after
 * the call returns. The fixture makes a fresh owner for each test, and destroying the owner
 * removes its bar.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "wintest.h"

using namespace wintest;

namespace {

constexpr int kBar = 100;       // three text buttons, the first with a sub-menu
constexpr int kShortBar = 110;  // count larger than the data
constexpr int kMenuOnly = 120;  // menu without bar resource
constexpr int kImageBar = 130;  // one button without text
constexpr int kImages = 140;    // bitmap of two 16x16 images

// The owner spans the work area's width, starting 10 pixels below its top, and is 140 pixels tall,
// so it starts clear of the bar's strip.
class MenuBar : public ::testing::Test {
 protected:
  void SetUp() override {
    Log() = {};
    const RECT wa = WorkArea();
    owner = MakeWindow({wa.left, wa.top + 10, wa.right, wa.top + 150}, WS_POPUP | WS_VISIBLE);
    ASSERT_NE(owner, nullptr);
  }
  void TearDown() override {
    DestroyWindow(owner);  // takes its bar with it
    Pump(50);
  }

  // The check inside is not fatal, so callers test the returned toolbar handle themselves before
  // using it.
  HWND Create(UINT id, DWORD flags = 0, int bitmap = 0, int images = 0) {
    SHMENUBARINFO mbi{};
    mbi.cbSize = sizeof mbi;
    mbi.hwndParent = owner;
    mbi.dwFlags = flags;
    mbi.nToolBarId = id;
    mbi.hInstRes = GetModuleHandleW(nullptr);
    mbi.nBmpId = bitmap;
    mbi.cBmpImages = images;
    EXPECT_TRUE(SHCreateMenuBar(&mbi));
    return mbi.hwndMB;
  }

  // Number of buttons the toolbar reports.
  static int Count(HWND tb) { return static_cast<int>(SendMessageW(tb, TB_BUTTONCOUNT, 0, 0)); }

  // Copies the button at a zero-based index. A failed request leaves the record zeroed.
  static TBBUTTON Button(HWND tb, int index) {
    TBBUTTON b{};
    SendMessageW(tb, TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&b));
    return b;
  }

  // Looks up a button by command id. "<failed>" marks a refused request, so a test can tell it
  // apart from a button whose text is empty. The buffer holds 63 characters and a terminator.
  static std::wstring Text(HWND tb, int command) {
    wchar_t buf[64] = {};
    TBBUTTONINFOW info{};
    info.cbSize = sizeof info;
    info.dwMask = TBIF_TEXT;
    info.pszText = buf;
    info.cchText = 64;
    if (SendMessageW(tb, TB_GETBUTTONINFOW, command, reinterpret_cast<LPARAM>(&info)) != 1)
      return L"<failed>";
    return buf;
  }

  HWND owner = nullptr;
};

// True when Alt+digit is taken by someone else (a free one is released again).
bool AltDigitTaken(int digit) {
  // The hot key is registered to the thread, not to a window. It succeeds only when no one else
  // holds Alt+digit, and it is released straight away so the probe changes nothing.
  if (RegisterHotKey(nullptr, 0x7F00 + digit, MOD_ALT, '0' + digit)) {
    UnregisterHotKey(nullptr, 0x7F00 + digit);
    return false;
  }
  return true;
}

}  // namespace

TEST_F(MenuBar, IsAToolbarInAWorkerWindowAtTheBottomOfTheWorkArea) {
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  HWND bar = GetParent(tb);
  // The toolbar lives inside a worker window, and the worker is owned by, not a child of, the
  // owner.
  EXPECT_EQ(ClassOf(bar), L"menu_worker");
  EXPECT_EQ(GetWindow(bar, GW_OWNER), owner);
  EXPECT_TRUE(IsWindowVisible(bar));
  const RECT wa = WorkArea();
  // The bar is 26 pixels tall and covers the full width. For example, with a work-area bottom of
  // 1040 it spans 1014 to 1040.
  EXPECT_EQ(WindowRect(bar), (RECT{wa.left, wa.bottom - 26, wa.right, wa.bottom}));
  EXPECT_EQ(GetDlgCtrlID(tb), kBar);
  EXPECT_EQ(GetWindowLongPtrW(tb, GWL_STYLE) & 0x1800, 0x1800);
  // A visible bar is found through its owner and returns the toolbar, not the worker.
  EXPECT_EQ(SHFindMenuBar(owner), tb);
}

TEST_F(MenuBar, ButtonsComeFromTheBarResource) {
  HWND tb = Create(kBar);
  ASSERT_EQ(Count(tb), 3);
  const auto menu = reinterpret_cast<HMENU>(SendMessageW(tb, SHCMBM_GETMENU, 0, 0));
  ASSERT_NE(menu, nullptr);

  const TBBUTTON first = Button(tb, 0);
  EXPECT_EQ(first.idCommand, 1001);
  EXPECT_EQ(first.iBitmap, I_IMAGENONE);
  EXPECT_EQ(first.fsStyle & 0x08, 0) << "drop-down style is cleared";
  // The first button keeps its sub-menu handle in dwData, and SHCMBM_GETSUBMENU returns the same
  // handle. A button without a sub-menu, or an unknown command, gives 0.
  EXPECT_EQ(first.dwData, reinterpret_cast<DWORD_PTR>(GetSubMenu(menu, 0)));
  EXPECT_EQ(SendMessageW(tb, SHCMBM_GETSUBMENU, 1001, 0), static_cast<LRESULT>(first.dwData));
  EXPECT_EQ(SendMessageW(tb, SHCMBM_GETSUBMENU, 1002, 0), 0);
  EXPECT_EQ(SendMessageW(tb, SHCMBM_GETSUBMENU, 4242, 0), 0);

  EXPECT_EQ(Button(tb, 1).idCommand, 1002);
  // The third button is loaded disabled. The hot-key test relies on this.
  EXPECT_EQ(Button(tb, 2).fsState & TBSTATE_ENABLED, 0);
  EXPECT_EQ(Text(tb, 1001), L"Menu");
  EXPECT_EQ(Text(tb, 1002), L"ABCDEFGHIJKLMNO") << "texts keep 15 characters";
}

TEST_F(MenuBar, ResourceVariants) {
  struct Case {
    const char* what;
    UINT id;
    DWORD flags;
    int buttons;
    int controlId;
  };
  const Case cases[] = {
      {"empty bar flag", kBar, SHCMBF_EMPTYBAR, 0, 0},
      {"no bar resource", kMenuOnly, 0, 0, kMenuOnly},
      {"no resource at all", 4711, 0, 0, 4711},
      {"short resource", kShortBar, 0, 1, kShortBar},
      {"identifier 0", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HWND tb = Create(c.id, c.flags);
    ASSERT_NE(tb, nullptr);
    EXPECT_EQ(Count(tb), c.buttons);
    EXPECT_EQ(GetDlgCtrlID(tb), c.controlId);
    // Destroying each case's worker keeps bars from piling up on the shared owner.
    DestroyWindow(GetParent(tb));
  }
}

TEST_F(MenuBar, BitmapGivesTheButtonImages) {
  // The two-image bitmap is split into 16x16 images for the single text-less button.
  HWND tb = Create(kImageBar, 0, kImages, 2);
  ASSERT_NE(tb, nullptr);
  const auto images = reinterpret_cast<HIMAGELIST>(SendMessageW(tb, TB_GETIMAGELIST, 0, 0));
  ASSERT_NE(images, nullptr);
  EXPECT_EQ(ImageList_GetImageCount(images), 2);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(images, &cx, &cy);
  EXPECT_EQ(cx, 16);
  EXPECT_EQ(cy, 16);
}

TEST_F(MenuBar, NullDescriptionIsRefused) {
  EXPECT_FALSE(SHCreateMenuBar(nullptr));
}

TEST_F(MenuBar, VisibilityFollowsTheOwner) {
  HWND tb = Create(kBar, SHCMBF_HIDDEN);
  ASSERT_NE(tb, nullptr);
  HWND bar = GetParent(tb);
  EXPECT_FALSE(IsWindowVisible(bar));
  EXPECT_EQ(SHFindMenuBar(owner), nullptr) << "a hidden bar is not found";
  // The owner is visible, so the hidden bar is shown later through the message queue, not during
  // the create call.
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(bar) != FALSE; }));

  ShowWindow(owner, SW_HIDE);
  // Hiding the owner hides the bar, and a hidden bar is no longer found. Showing the owner again
  // brings it back.
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(bar); }));
  EXPECT_EQ(SHFindMenuBar(owner), nullptr);
  ShowWindow(owner, SW_SHOWNOACTIVATE);
  EXPECT_TRUE(PumpUntil([&] { return SHFindMenuBar(owner) == tb; }));
}

TEST_F(MenuBar, FindMenuBarOnlyForTheOwner) {
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  HWND other = MakeWindow({0, 0, 100, 100}, WS_POPUP | WS_VISIBLE);
  EXPECT_EQ(SHFindMenuBar(other), nullptr);
  // A null owner finds nothing.
  EXPECT_EQ(SHFindMenuBar(nullptr), nullptr);
  EXPECT_EQ(SHFindMenuBar(owner), tb);
  DestroyWindow(other);
}

TEST_F(MenuBar, OwnerMakesRoomForTheBar) {
  const RECT wa = WorkArea();
  const int bottom = wa.bottom;
  struct Case {
    const char* what;
    RECT before;
    RECT after;
  };
  const Case cases[] = {
      {"reaching the bottom: moved up", {0, 100, 240, bottom}, {0, 74, 240, bottom - 26}},
      {"whole height: top kept, shortened", {0, 0, 240, bottom}, {0, 0, 240, bottom - 26}},
      {"clear of the bar: unchanged", {0, 10, 240, bottom - 26}, {0, 10, 240, bottom - 26}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetWindowPos(owner, nullptr, c.before.left, c.before.top, c.before.right - c.before.left,
                 c.before.bottom - c.before.top, SWP_NOZORDER | SWP_NOACTIVATE);
    HWND tb = Create(kBar);
    ASSERT_NE(tb, nullptr);
    // The owner is adjusted asynchronously. The wait's result is ignored because the check below
    // reports a mismatch.
    PumpUntil([&] { return WindowRect(owner) == c.after; });
    EXPECT_EQ(WindowRect(owner), c.after);
    DestroyWindow(GetParent(tb));
  }
}

TEST_F(MenuBar, OwnerKeptUsable) {
  const RECT wa = WorkArea();
  struct Case {
    const char* what;
    RECT before;
    RECT after;
  };
  const Case cases[] = {
      {"far off the top-left corner", {-40, -30, 160, 70}, {0, 0, 200, 100}},
      {"a little off", {-10, -16, 190, 84}, {-10, -16, 190, 84}},
      {"client area too small", {0, 0, 240, 3}, {wa.left, wa.top, wa.right, wa.bottom - 26}},
  };
  // One bar serves all cases. Only moving it triggers the owner check again.
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  HWND bar = GetParent(tb);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetWindowPos(owner, nullptr, c.before.left, c.before.top, c.before.right - c.before.left,
                 c.before.bottom - c.before.top, SWP_NOZORDER | SWP_NOACTIVATE);
    // Any move of the bar looks at the owner again (the bar then goes back).
    SetWindowPos(bar, nullptr, 5, 5, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpUntil([&] { return WindowRect(owner) == c.after; });
    EXPECT_EQ(WindowRect(owner), c.after);
  }
}

TEST_F(MenuBar, RaisingTheBarBringsTheOwnerToTheFront) {
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  HWND other = MakeWindow({0, 0, 100, 100}, WS_POPUP | WS_VISIBLE);
  SetForegroundWindow(other);
  ASSERT_TRUE(PumpUntil([&] { return GetForegroundWindow() == other; }));
  // The worker is raised with SWP_NOACTIVATE, yet the owner still ends up in the foreground.
  SetWindowPos(GetParent(tb), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(PumpUntil([&] { return GetForegroundWindow() == owner; }));
  DestroyWindow(other);
}

TEST_F(MenuBar, FrontBarHasAltHotKeysForItsButtons) {
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  // Hot keys are taken for the front bar after creation, so this waits. One Alt+digit key is taken
  // per button, including the disabled third.
  EXPECT_TRUE(PumpUntil([] { return AltDigitTaken(1) && AltDigitTaken(2) && AltDigitTaken(3); }));
  EXPECT_FALSE(AltDigitTaken(4)) << "three buttons, three hot keys";

  // Releasing the bar releases its keys, and the next front bar takes them.
  DestroyWindow(GetParent(tb));
  // Destroying the worker frees Alt+1 right away, without pumping.
  EXPECT_FALSE(AltDigitTaken(1));
  ASSERT_NE(Create(kShortBar), nullptr);
  EXPECT_TRUE(PumpUntil([] { return AltDigitTaken(1); }));
  // The short bar has one button, so it takes only Alt+1.
  EXPECT_FALSE(AltDigitTaken(2));
}

TEST_F(MenuBar, HotKeysOnlyForEnabledButtons) {
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  // The hot-key id is the 1-based button position. Id 2 reaches the owner as WM_COMMAND 1002.
  SendMessageW(tb, WM_HOTKEY, 2, 0);
  SendMessageW(tb, WM_HOTKEY, 3, 0);  // disabled
  SendMessageW(tb, WM_HOTKEY, 9, 0);  // no such button
  EXPECT_EQ(Log().commands, std::vector<int>{1002});
}

TEST_F(MenuBar, AltDigitReachesTheOwner) {
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  ASSERT_TRUE(PumpUntil([] { return AltDigitTaken(2); }));
  INPUT keys[4] = {};
  // Alt down, 2 down, 2 up, Alt up. The last two entries carry KEYEVENTF_KEYUP.
  const WORD vks[4] = {VK_LMENU, '2', '2', VK_LMENU};
  for (int i = 0; i < 4; ++i) {
    keys[i].type = INPUT_KEYBOARD;
    keys[i].ki.wVk = vks[i];
    keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
  }
  SendInput(4, keys, sizeof(INPUT));
  // The command travels through the real hot key to the owner's WM_COMMAND, so it arrives only
  // while messages are pumped.
  EXPECT_TRUE(PumpUntil([] { return !Log().commands.empty(); }));
  EXPECT_EQ(Log().commands, std::vector<int>{1002});
}

namespace {
// Set by the timer callback when it finds a menu open. Each case resets it.
bool g_menuSeen = false;
// Timer callback that runs inside the menu's modal loop. It closes any visible window of class
// #32768 without choosing an item, so no command is sent.
void CALLBACK CloseMenu(HWND, UINT, UINT_PTR id, DWORD) {
  HWND menu = FindWindowW(L"#32768", nullptr);
  if (menu && IsWindowVisible(menu)) {
    g_menuSeen = true;
    EndMenu();
  }
  (void)id;
}
}  // namespace

TEST_F(MenuBar, SubMenuOpensFromHotKeyOrDropDown) {
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  HWND bar = GetParent(tb);
  NMTOOLBARW dropDown{};
  dropDown.hdr.hwndFrom = tb;
  // A notification the worker handles as a drop-down request for button 1001, the one with a
  // sub-menu.
  dropDown.hdr.code = static_cast<UINT>(-710);
  dropDown.iItem = 1001;
  struct Case {
    const char* what;
    std::function<void()> ask;
  };
  const Case cases[] = {
      {"Alt+1", [&] { SendMessageW(tb, WM_HOTKEY, 1, 0); }},
      {"drop-down", [&] { SendMessageW(bar, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&dropDown)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_menuSeen = false;
    Log().menuMessages.clear();
    // A thread timer with no window, so its callback still fires while the modal menu loop runs
    // the queue.
    const UINT_PTR timer = SetTimer(nullptr, 0, 100, CloseMenu);
    c.ask();  // returns once the menu is closed
    KillTimer(nullptr, timer);
    EXPECT_TRUE(g_menuSeen);
    EXPECT_NE(std::find(Log().menuMessages.begin(), Log().menuMessages.end(),
                        static_cast<UINT>(WM_INITMENUPOPUP)),
              Log().menuMessages.end())
        << "the owner prepares the menu";
  }
  // Ending the menu from the timer chooses nothing, so neither way of opening it produced a
  // command.
  EXPECT_TRUE(Log().commands.empty());
}

TEST_F(MenuBar, CloseAndMenuMessagesGoToTheOwner) {
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  const std::vector<UINT> passed = {WM_CLOSE, WM_INITMENUPOPUP, WM_MENUCHAR, WM_ENTERMENULOOP,
                                    WM_EXITMENULOOP};
  // The worker passes each of these on to the owner in the same order. The owner's procedure only
  // notes WM_CLOSE and returns 0, so nothing is destroyed.
  for (UINT msg : passed) SendMessageW(GetParent(tb), msg, 0, 0);
  EXPECT_EQ(Log().menuMessages, passed);
  EXPECT_TRUE(IsWindow(tb)) << "the bar itself does not close";
}

TEST_F(MenuBar, GetButtonInfo) {
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  wchar_t buf[8] = {};
  TBBUTTONINFOW info{};
  info.cbSize = sizeof info;
  info.dwMask =
      TBIF_COMMAND | TBIF_TEXT | TBIF_IMAGE | TBIF_LPARAM | TBIF_STATE | TBIF_STYLE | TBIF_SIZE;
  info.pszText = buf;
  // Room for 7 characters and a terminator, so "ABCDEFGHIJKLMNO" comes back as "ABCDEFG".
  info.cchText = 8;
  ASSERT_EQ(SendMessageW(tb, TB_GETBUTTONINFOW, 1002, reinterpret_cast<LPARAM>(&info)), 1);
  EXPECT_EQ(info.idCommand, 1002);
  EXPECT_EQ(std::wstring(buf), L"ABCDEFG") << "cut to the caller's buffer";
  EXPECT_EQ(info.iImage, I_IMAGENONE);
  EXPECT_EQ(info.lParam, 0u);
  EXPECT_EQ(info.fsState, TBSTATE_ENABLED);
  EXPECT_GT(info.cx, 0);

  struct Case {
    const char* what;
    UINT size;
    int command;
    DWORD mask;
    bool buffer;
  };
  const Case refused[] = {
      {"record of another size", sizeof(TBBUTTONINFOW) - 4, 1002, TBIF_STATE, true},
      {"unknown command", sizeof(TBBUTTONINFOW), 4242, TBIF_STATE, true},
      {"text without buffer", sizeof(TBBUTTONINFOW), 1002, TBIF_TEXT, false},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    TBBUTTONINFOW bad{};
    bad.cbSize = c.size;
    bad.dwMask = c.mask;
    bad.pszText = c.buffer ? buf : nullptr;
    bad.cchText = 8;
    EXPECT_EQ(SendMessageW(tb, TB_GETBUTTONINFOW, c.command, reinterpret_cast<LPARAM>(&bad)), 0);
  }
  // A null record is refused with 0.
  EXPECT_EQ(SendMessageW(tb, TB_GETBUTTONINFOW, 1002, 0), 0);
}

TEST_F(MenuBar, SetButtonInfo) {
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  wchar_t longText[] = L"0123456789abcdefghij";
  TBBUTTONINFOW info{};
  info.cbSize = sizeof info;
  info.dwMask = TBIF_TEXT | TBIF_COMMAND | TBIF_STATE;
  info.pszText = longText;
  info.idCommand = 1012;
  info.fsState = 0;
  // The text is cut to its first 15 characters, and the command id changes while the button stays
  // at index 1.
  ASSERT_EQ(SendMessageW(tb, TB_SETBUTTONINFOW, 1002, reinterpret_cast<LPARAM>(&info)), 1);
  EXPECT_EQ(Count(tb), 3);
  EXPECT_EQ(SendMessageW(tb, TB_COMMANDTOINDEX, 1012, 0), 1) << "stays at its place";
  // 1002 no longer exists after the rename. The "unknown command" case below depends on this.
  EXPECT_EQ(SendMessageW(tb, TB_COMMANDTOINDEX, 1002, 0), -1);
  EXPECT_EQ(Text(tb, 1012), L"0123456789abcde");
  EXPECT_EQ(Button(tb, 1).fsState, 0);

  struct Case {
    const char* what;
    UINT size;
    int command;
    DWORD mask;
  };
  const Case refused[] = {
      {"record of another size", sizeof(TBBUTTONINFOW) + 4, 1001, TBIF_STATE},
      {"unknown command", sizeof(TBBUTTONINFOW), 1002, TBIF_STATE},
      {"by index", sizeof(TBBUTTONINFOW), 1001, TBIF_STATE | 0x80000000u},
      {"unknown mask bit", sizeof(TBBUTTONINFOW), 1001, 0x80},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    TBBUTTONINFOW bad{};
    bad.cbSize = c.size;
    bad.dwMask = c.mask;
    EXPECT_EQ(SendMessageW(tb, TB_SETBUTTONINFOW, c.command, reinterpret_cast<LPARAM>(&bad)), 0);
  }
  EXPECT_EQ(Button(tb, 0).fsState, TBSTATE_ENABLED) << "refused requests change nothing";
  EXPECT_EQ(SendMessageW(tb, TB_SETBUTTONINFOW, 1001, 0), 0);
}

TEST_F(MenuBar, ButtonWithoutTextTakesNone) {
  HWND tb = Create(kImageBar);
  ASSERT_EQ(Count(tb), 1);
  wchar_t text[] = L"Label";
  TBBUTTONINFOW info{};
  info.cbSize = sizeof info;
  info.dwMask = TBIF_TEXT;
  info.pszText = text;
  // The request succeeds, but a button loaded without text keeps none.
  EXPECT_EQ(SendMessageW(tb, TB_SETBUTTONINFOW, 1301, reinterpret_cast<LPARAM>(&info)), 1);
  EXPECT_EQ(Text(tb, 1301), L"");
}

TEST_F(MenuBar, UserMessagesToTheWorkerGoToTheToolbar) {
  HWND tb = Create(kBar);
  ASSERT_NE(tb, nullptr);
  // The worker forwards toolbar messages it gets to its toolbar and returns 0, yet the toolbar
  // still deletes index 0, leaving two buttons.
  EXPECT_EQ(SendMessageW(GetParent(tb), TB_DELETEBUTTON, 0, 0), 0);
  EXPECT_EQ(Count(tb), 2);
}
