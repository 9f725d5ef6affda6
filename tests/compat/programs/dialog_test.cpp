/*
 * Tests SHDoneButton toggling the caption OK style, and SHInitDialog marking, sizing and moving a
 * dialog. Each test gets a fresh visible captioned tool window from the fixture. TearDown destroys
 * it and pumps messages so the window's pending messages are handled before the next test.
 * Expected rectangles are built from WorkArea, the caption height and the client origin, not from
 * fixed screen values.
 */
#include <gtest/gtest.h>

#include "wintest.h"

using namespace wintest;

namespace {

DWORD ExStyle(HWND w) {
  return static_cast<DWORD>(GetWindowLongPtrW(w, GWL_EXSTYLE));
}

class Dialog : public ::testing::Test {
 protected:
  void SetUp() override {
    dlg = MakeWindow({20, 30, 200, 200}, WS_POPUP | WS_CAPTION | WS_VISIBLE, nullptr, 0,
                     WS_EX_TOOLWINDOW);
    ASSERT_NE(dlg, nullptr);
  }
  void TearDown() override {
    DestroyWindow(dlg);
    Pump(20);
  }
  // Fills only the mask, dialog and flags of a zeroed SHINITDLGINFO and returns SHInitDialog's
  // result.
  BOOL Init(DWORD flags) {
    SHINITDLGINFO shidi{};
    shidi.dwMask = 1;
    shidi.hDlg = dlg;
    shidi.dwFlags = flags;
    return SHInitDialog(&shidi);
  }
  HWND dlg = nullptr;
};

}  // namespace

TEST_F(Dialog, DoneButtonStates) {
  struct Case {
    DWORD state;
    bool before;
    BOOL result;
    bool after;
  };
  // Show and hide succeed whatever the bit was before. The unknown states 3 and 0 return FALSE and
  // leave the bit as it was.
  const Case cases[] = {
      {SHDB_SHOW, false, TRUE, true}, {SHDB_SHOW, true, TRUE, true},
      {SHDB_HIDE, true, TRUE, false}, {SHDB_HIDE, false, TRUE, false},
      {3, true, FALSE, true},         {3, false, FALSE, false},
      {0, true, FALSE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "state " << c.state << " from " << c.before);
    // The bit is set or cleared directly first, so each case starts from its own state.
    // WS_EX_TOOLWINDOW stays set to show that only the OK bit changes.
    const DWORD base = WS_EX_TOOLWINDOW | (c.before ? WS_EX_CAPTIONOKBTN : 0);
    SetWindowLongPtrW(dlg, GWL_EXSTYLE, base);
    ASSERT_EQ(ExStyle(dlg) & WS_EX_CAPTIONOKBTN, c.before ? WS_EX_CAPTIONOKBTN : 0u);
    EXPECT_EQ(SHDoneButton(dlg, c.state), c.result);
    EXPECT_EQ(ExStyle(dlg) & WS_EX_CAPTIONOKBTN, c.after ? WS_EX_CAPTIONOKBTN : 0u);
    EXPECT_TRUE(ExStyle(dlg) & WS_EX_TOOLWINDOW) << "other bits kept";
  }
  EXPECT_FALSE(SHDoneButton(nullptr, SHDB_SHOW));
}

TEST_F(Dialog, InitMarksTheDialog) {
  const RECT before = WindowRect(dlg);
  // Flags 0 still mark the dialog with VELMORA_WS_EX_DIALOGDONE, but add no OK button and leave
  // the size alone.
  EXPECT_TRUE(Init(0));
  EXPECT_EQ(ExStyle(dlg) & (WS_EX_CAPTIONOKBTN | VELMORA_WS_EX_DIALOGDONE),
            VELMORA_WS_EX_DIALOGDONE);
  EXPECT_TRUE(ExStyle(dlg) & WS_EX_TOOLWINDOW);
  EXPECT_EQ(WindowRect(dlg), before) << "no sizing asked for";

  EXPECT_TRUE(Init(SHIDIF_DONEBUTTON));
  EXPECT_EQ(ExStyle(dlg) & (WS_EX_CAPTIONOKBTN | VELMORA_WS_EX_DIALOGDONE),
            WS_EX_CAPTIONOKBTN | VELMORA_WS_EX_DIALOGDONE);
  EXPECT_FALSE(SHInitDialog(nullptr));
}

TEST_F(Dialog, SizedToTheWorkAreaWithChildrenFitted) {
  const RECT wa = WorkArea();
  HWND top = MakeWindow({10, 10, 60, 30}, WS_CHILD | WS_VISIBLE, dlg);
  HWND tall = MakeWindow({10, 100, 60, 400}, WS_CHILD | WS_VISIBLE, dlg);
  HWND low = MakeWindow({10, 290, 60, 310}, WS_CHILD | WS_VISIBLE, dlg);

  EXPECT_TRUE(Init(SHIDIF_SIZEDLGFULLSCREEN));
  EXPECT_EQ(WindowRect(dlg), wa);

  POINT origin{0, 0};
  ClientToScreen(dlg, &origin);
  const int caption = GetSystemMetrics(SM_CYCAPTION);
  EXPECT_EQ(WindowRect(top), (RECT{origin.x + 10, origin.y + 10, origin.x + 60, origin.y + 30}));
  EXPECT_EQ(WindowRect(tall), (RECT{origin.x + 10, origin.y + 100, origin.x + 60, wa.bottom}))
      << "shortened to the dialog's bottom";
  // Moved out of sight: 260 to the right, and up by the bottom less caption and 40.
  const int lowTop = origin.y + 290 + caption - wa.bottom + 40;
  // With origin.y 26, caption 26 and wa.bottom 320, lowTop is 26 + 290 + 26 - 320 + 40 = 62. The
  // left edge 270 is the old 10 plus 260.
  EXPECT_EQ(WindowRect(low), (RECT{origin.x + 270, lowTop, origin.x + 320, lowTop + 20}));
}

TEST_F(Dialog, LeavesRoomForAMenuBarJustAbove) {
  HWND owner = MakeWindow({0, 0, 240, 100}, WS_POPUP | WS_VISIBLE);
  SHMENUBARINFO mbi{};
  mbi.cbSize = sizeof mbi;
  mbi.hwndParent = owner;
  mbi.dwFlags = SHCMBF_EMPTYBAR;
  ASSERT_TRUE(SHCreateMenuBar(&mbi));
  HWND bar = GetParent(mbi.hwndMB);
  // Places the dialog directly below the menu bar in z-order, as the ASSERT confirms through
  // GW_HWNDPREV. SHIDIF_SIZEDLG is then expected to keep the bottom 26 pixels of the work area
  // free.
  SetWindowPos(dlg, bar, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  ASSERT_EQ(GetWindow(dlg, GW_HWNDPREV), bar);

  EXPECT_TRUE(Init(SHIDIF_SIZEDLG));
  const RECT wa = WorkArea();
  EXPECT_EQ(WindowRect(dlg), (RECT{wa.left, wa.top, wa.right, wa.bottom - 26}));
  DestroyWindow(owner);
}

TEST_F(Dialog, TimerBringsTheDialogBackToTheCorner) {
  EXPECT_TRUE(Init(SHIDIF_SIZEDLG));
  SetWindowPos(dlg, nullptr, 15, 25, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // The move back to the corner is expected later, not at once, so messages are pumped until the
  // window's top-left corner is 0,0 again.
  EXPECT_TRUE(PumpUntil([&] {
    const RECT r = WindowRect(dlg);
    return r.left == 0 && r.top == 0;
  }));
}
