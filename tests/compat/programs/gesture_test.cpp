/*
 * Tests SHRecognizeGesture on a child window inside a popup. Held still, the stylus makes it show
 * eight 5x5 dots around the press point, one after another and clockwise, and then report a
 * context-menu gesture; lifting or moving the stylus cancels it. DotWatch hooks window creation on
 * the test thread to record each dot, and it lets a case post a stylus message when a chosen dot
 * appears. The fixture builds the windows and turns the press point kDown from client coordinates
 * into screen coordinates. Only one DotWatch may be alive at a time, because the hook reaches it
 * through a single static pointer.
 */
#include <gtest/gtest.h>

#include "wintest.h"

using namespace wintest;

namespace {

// Watches the dots the gesture creates on this thread, and lets a test act
// when a given dot appears (lift the stylus, move it).
struct DotWatch {
  // Set by the newest constructor and cleared by the destructor. A second watch alive at the same
  // time would take over the hook's target.
  static DotWatch* current;
  // Handles of the recorded dots, in creation order. Remaining() checks these handles later.
  std::vector<HWND> dots;
  std::vector<POINT> corners;      // top-left corners
  std::function<void(int)> onDot;  // called with the dot count so far
  HHOOK hook = nullptr;

  DotWatch() {
    current = this;
    // The hook is scoped to this thread, so it sees the dots only when SHRecognizeGesture creates
    // them on the calling thread.
    hook = SetWindowsHookExW(WH_CBT, Cbt, nullptr, GetCurrentThreadId());
  }
  ~DotWatch() {
    UnhookWindowsHookEx(hook);
    current = nullptr;
  }
  // Counts how many recorded dots still exist as windows. 0 means the call destroyed every dot it
  // showed.
  int Remaining() const {
    int n = 0;
    for (HWND d : dots) n += IsWindow(d) ? 1 : 0;
    return n;
  }

  static LRESULT CALLBACK Cbt(int code, WPARAM wp, LPARAM lp) {
    if (code == HCBT_CREATEWND && current) {
      const CREATESTRUCTW* cs = reinterpret_cast<CBT_CREATEWNDW*>(lp)->lpcs;
      // A dot is recognised only by its 5x5 size and by being top-level. Other windows created on
      // the thread are passed on without being recorded.
      if (cs->cx == 5 && cs->cy == 5 && !(cs->style & WS_CHILD)) {
        current->dots.push_back(reinterpret_cast<HWND>(wp));
        current->corners.push_back(POINT{cs->x, cs->y});
        // This runs inside the creation hook, so a case acts while the gesture call is still
        // running and has just made dot number n.
        if (current->onDot) current->onDot(static_cast<int>(current->dots.size()));
      }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
  }
};
// Starts with no watch, so creations outside any test are ignored.
DotWatch* DotWatch::current = nullptr;

// Injects a real left-Alt key event, so GetAsyncKeyState sees it just as the gesture code would.
void PressLeftAlt(bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = VK_LMENU;
  in.ki.dwFlags = down ? 0 : KEYEVENTF_KEYUP;
  SendInput(1, &in, sizeof in);
}

class Gesture : public ::testing::Test {
 protected:
  void SetUp() override {
    Log() = {};
    parent = MakeWindow({0, 0, 240, 200}, WS_POPUP | WS_VISIBLE);
    // Control id 55 is what the notification test expects in idFrom.
    client = MakeWindow({20, 30, 220, 180}, WS_CHILD | WS_VISIBLE, parent, 55);
    ASSERT_NE(client, nullptr);
    // The stylus rests where it went down; moves the new windows caused are gone.
    const POINT s = Screen();
    SetCursorPos(s.x, s.y);
    Pump(100);
  }
  void TearDown() override {
    DestroyWindow(parent);
    Pump(20);
  }
  // Builds a request for the client window, with the press point kept in client coordinates and
  // the given flags.
  SHRGINFO Request(DWORD flags) const {
    SHRGINFO rg{};
    rg.cbSize = sizeof rg;
    rg.hwndClient = client;
    rg.ptDown = kDown;
    rg.dwFlags = flags;
    return rg;
  }
  POINT Screen() const {
    POINT p = kDown;
    ClientToScreen(client, &p);
    return p;
  }
  // Press point in client coordinates. Screen() converts it when a test compares against screen
  // positions.
  static constexpr POINT kDown{50, 60};
  HWND parent = nullptr;
  HWND client = nullptr;
};

}  // namespace

TEST_F(Gesture, HeldStillShowsEightDotsClockwiseAndRecognises) {
  DotWatch watch;
  SHRGINFO rg = Request(SHRG_RETURNCMD);
  EXPECT_EQ(SHRecognizeGesture(&rg), static_cast<DWORD>(GN_CONTEXTMENU));
  const POINT s = Screen();
  const POINT offsets[] = {{0, -10}, {7, -7}, {10, 0},  {7, 7},
                           {0, 10},  {-7, 7}, {-10, 0}, {-7, -7}};
  // All eight dots must appear before the check, so a missing dot stops the test here instead of
  // indexing past the end.
  ASSERT_EQ(watch.corners.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {  // each dot centred on its point
    // A 5x5 dot centred on a point has its corner 2 pixels up and left. For example, dot 0 at
    // s+(0,-10) has its corner at (s.x-2, s.y-12).
    EXPECT_EQ(watch.corners[i].x, s.x + offsets[i].x - 2) << "dot " << i;
    EXPECT_EQ(watch.corners[i].y, s.y + offsets[i].y - 2) << "dot " << i;
  }
  // After recognition every dot must be gone again.
  EXPECT_EQ(watch.Remaining(), 0);
}

TEST_F(Gesture, StylusDuringTheHold) {
  struct Case {
    const char* what;
    int atDot;
    UINT msg;
    POINT at;  // client coordinates of the message
    DWORD result;
    size_t dots;
  };
  const POINT d = kDown;
  // A one-pixel move in both directions still counts as holding still, so the gesture finishes
  // with all eight dots. A two-pixel move in either direction cancels it at the dot where it was
  // sent.
  const Case cases[] = {
      {"lifted after three dots", 3, WM_LBUTTONUP, d, 0, 3},
      {"one-pixel tremble", 2, WM_MOUSEMOVE, {d.x + 1, d.y - 1}, GN_CONTEXTMENU, 8},
      {"two-pixel move", 2, WM_MOUSEMOVE, {d.x + 2, d.y}, 0, 2},
      {"two-pixel move upwards", 4, WM_MOUSEMOVE, {d.x, d.y - 2}, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh watch for each case resets the dot lists and becomes the hook's current target.
    DotWatch watch;
    watch.onDot = [&](int n) {
      // The message is posted rather than sent, so it arrives through the client's queue while
      // SHRecognizeGesture is running.
      if (n == c.atDot) PostMessageW(client, c.msg, 0, MAKELPARAM(c.at.x, c.at.y));
    };
    SHRGINFO rg = Request(SHRG_RETURNCMD);
    EXPECT_EQ(SHRecognizeGesture(&rg), c.result);
    EXPECT_EQ(watch.dots.size(), c.dots);
    EXPECT_EQ(watch.Remaining(), 0) << "no dots left on the screen";
    MSG m;
    // Drops any posted message still queued for the client, so it cannot reach the next case.
    while (PeekMessageW(&m, client, 0, 0, PM_REMOVE)) {
    }
  }
}

TEST_F(Gesture, LeftAltRecognisesAtOnce) {
  PressLeftAlt(true);
  // Stops the test early if the injected key did not register, because the result below depends on
  // it.
  ASSERT_TRUE(GetAsyncKeyState(VK_LMENU) & 0x8000);
  DotWatch watch;
  SHRGINFO rg = Request(SHRG_RETURNCMD);
  const DWORD result = SHRecognizeGesture(&rg);
  PressLeftAlt(false);
  // Waits until the release shows up, so later tests do not start with Alt still seen as held.
  PumpUntil([] { return (GetAsyncKeyState(VK_LMENU) & 0x8000) == 0; });
  EXPECT_EQ(result, static_cast<DWORD>(GN_CONTEXTMENU));
  // With Alt held, the gesture is reported without showing any dot.
  EXPECT_TRUE(watch.dots.empty());
}

TEST_F(Gesture, NotifiesClientOrParent) {
  struct Case {
    const char* what;
    DWORD flags;
    bool toParent;
  };
  // Both windows belong to the test class, so either one logs the notification. The sender fields
  // stay the client in both cases.
  const Case cases[] = {{"client", 0, false}, {"parent", SHRG_NOTIFYPARENT, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log() = {};
    SHRGINFO rg = Request(c.flags);
    // The call returns whatever the notified window's procedure returned for GN_CONTEXTMENU.
    EXPECT_EQ(SHRecognizeGesture(&rg), static_cast<DWORD>(kGestureAnswer));
    ASSERT_EQ(Log().gestures.size(), 1u);
    const NMRGINFO& nm = Log().gestures[0];
    EXPECT_EQ(nm.hdr.hwndFrom, client);
    EXPECT_EQ(nm.hdr.idFrom, 55u);
    // The notification gives the press point in screen coordinates, not in the client coordinates
    // of the request.
    EXPECT_EQ(nm.ptAction.x, Screen().x);
    EXPECT_EQ(nm.ptAction.y, Screen().y);
    EXPECT_EQ(nm.dwItemSpec, 0u);
  }
}

TEST_F(Gesture, NoTargetOrNoRequestGivesZero) {
  // A top-level window without a parent, so a request for the parent has no one to notify.
  HWND lone = MakeWindow({0, 0, 100, 100}, WS_OVERLAPPED | WS_VISIBLE);
  SHRGINFO rg = Request(SHRG_NOTIFYPARENT);
  rg.hwndClient = lone;
  EXPECT_EQ(SHRecognizeGesture(&rg), 0u);
  DestroyWindow(lone);
  // A null request returns 0 instead of failing.
  EXPECT_EQ(SHRecognizeGesture(nullptr), 0u);
}
