// The form layout the replay tool draws from is the main form's: the real
// form's widgets, at the design size and wider, with and without the head
// strip and the keyboard button, and with finger-sized panels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QFrame>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>
#include <fstream>

#include "core/link/sendqueue.h"
#include "core/screen/formlayout.h"
#include "core/terminal/uterm.h"
#include "platform/progfile.h"
#include "support/qtenv.h"

namespace fs = std::filesystem;

namespace {

// Widgets need a QApplication, not just a QGuiApplication.
const auto* kEnv = testing_qt::UseApplication<QApplication>();

// Builds the right and bottom edges as left plus width and top plus height, so QRect(0,0,240,170)
// becomes 0,0 240,170. QRect's own right() would give 239.
screen::TRect Rect(const QRect& r) {
  return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Compares rectangles as strings, so a failure prints both the expected and the actual edges.
std::string Show(const screen::TRect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + " " + std::to_string(r.Right) +
         "," + std::to_string(r.Bottom);
}

}  // namespace

TEST(FormLayout, IsTheMainFormsLayout) {
  struct Case {
    const char* settings;
    int width, height;
    bool head, keys;
  } cases[] = {
      {"", 240, 339, true, false},
      {"", 480, 640, true, false},
      {"VirtKB=1\n", 240, 339, true, true},
      {"Hidetoppanel=1\n", 240, 339, false, false},
      {"VirtKB=1\n", 480, 800, true, true},
      {"VirtKB=1\nHidetoppanel=1\n", 720, 1280, false, true},
      // Finger-sized panels, where the installation asks for them.
      {"TouchPanels=1\nVirtKB=1\n", 480, 800, true, true},
      {"TouchPanels=1\nVirtKB=1\nHidetoppanel=1\n", 720, 1280, false, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The process id and a case counter keep each case, and each test run, in a folder of its own.
    fs::path dir = fs::path(testing::TempDir()) /
                   ("formlayout-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::remove_all(dir);
    fs::create_directories(dir / "registry");
    // The form stores its registry data in this case's folder.
    setenv("VORLICK_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    // Port 9 on loopback refuses: the form stays unconnected.
    std::ofstream(dir / "vorlick.ini") << "[SCANNER]\nID=ABC123\n"
                                       << c.settings << "[TCPIP]\nServer=127.0.0.1\nPort=9\n";
    // Makes the form read this case's vorlick.ini. The override is cleared after the form is gone.
    platform::OverrideProgramFile((dir / "vorlick").string());
    // Lets the form's connection run. Setting it true later makes the connection end.
    ClosingRequested = false;
    {
      TTermN form;
      form.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
      form.resize(c.width, c.height);
      QTest::qWait(50);  // the form lays itself out after it is shown
      // With the head strip hidden, the layout needs the menu's real height to match the form.
      auto* menu = c.head ? nullptr : form.findChild<QWidget*>("FMainMenu");
      ASSERT_TRUE(c.head || menu != nullptr);
      auto l = screen::MainFormLayout(c.width, c.height, c.head, c.keys,
                                      c.head ? 0 : menu->height(), form.TouchTarget());
      std::string name = std::string(c.settings) + std::to_string(c.width);
      EXPECT_EQ(Show(l.display), Show(Rect(form.SBoxDisplay->geometry()))) << name;
      EXPECT_EQ(Show(l.input), Show(Rect(form.EditSend->geometry()))) << name;
      auto* panel = form.findChild<QWidget*>("panMainError");
      EXPECT_EQ(Show(l.panel), Show(Rect(panel->geometry()))) << name;
      for (size_t i = 0; i < 8; ++i) {
        // Button geometry is relative to the panel, so it is moved into form coordinates before
        // comparing.
        QRect b = form.FFunctionButtons[i]->geometry().translated(panel->pos());
        EXPECT_EQ(Show(l.functionButtons[i]), Show(Rect(b))) << name << " button " << i;
      }
      if (c.keys) {
        EXPECT_EQ(Show(l.keys), Show(Rect(form.btKeys->geometry()))) << name;
      }
      if (c.head) {
        EXPECT_EQ(Show(l.led), Show(Rect(form.LedConnected->geometry()))) << name;
        EXPECT_EQ(Show(l.setup), Show(Rect(form.sbSetup->geometry()))) << name;
        EXPECT_EQ(Show(l.close), Show(Rect(form.findChild<QToolButton*>("sbCloseApp")->geometry())))
            << name;
      }
      ClosingRequested = true;
      // Waits for the connection to stop before the form is destroyed at the end of the scope.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !form.ConnectionRunning(); }, 5000));
    }
    platform::OverrideProgramFile("");
  }
}
