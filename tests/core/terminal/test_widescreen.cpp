// The main form on a real screen of a handheld's size and density, run
// under Xvfb by widescreen_test.sh (with or without a window manager): it
// covers the whole screen, every control a finger must hit is at least
// 7 mm in both directions, and the host's picture keeps its proportions.
// The on-screen keyboard opened from it covers the screen as well, with keys
// of the same least size. Screenshots are left in VORLICK_TEST_SHOTS when set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/link/sendqueue.h"
#include "core/terminal/uterm.h"
#include "dialogs/onscreenkeys.h"
#include "platform/progfile.h"
#include "support/qtenv.h"

namespace fs = std::filesystem;

namespace {

const auto* kEnv = testing_qt::UseApplication<QApplication>();
using testing_qt::WaitFor;

bool IsRed(QRgb c) {
  return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

QRect RedArea(const QImage& shot, const QRect& area) {
  QRect found;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (IsRed(shot.pixel(x, y))) found |= QRect(x, y, 1, 1);
    }
  }
  return found;
}

QRect ToQRect(const screen::TRect& r) {
  return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
}

TEST(WideScreen, FormFillsTheScreenWithFingerSizedControlsAndAPictureInProportion) {
  // Xvfb's output reports no physical size (Qt then assumes 96 dots per
  // inch), like many a handheld's panel: the density is given the way an
  // administrator gives it.
  const char* dpiText = std::getenv("VORLICK_SCREEN_DPI");
  if (QGuiApplication::platformName() != "xcb" || dpiText == nullptr) {
    GTEST_SKIP() << "runs on an X server of known density (widescreen_test.sh)";
  }
  const double dpi = std::atof(dpiText);

  fs::path dir = fs::path(testing::TempDir()) / ("widescreen-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "registry");
  setenv("VORLICK_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  // A host that accepts and stays silent: the panel then shows the
  // function buttons rather than a connection error.
  QTcpServer host;
  ASSERT_TRUE(host.listen(QHostAddress::LocalHost, 0));
  // The keyboard button shown: it is a touch target too.
  std::ofstream(dir / "vorlick.ini")
      << "[SCANNER]\nID=WIDE1\nVirtKB=1\nAutodisconnect=600\n"
      << "[TCPIP]\nServer=127.0.0.1\nPort=" << host.serverPort() << "\n";
  platform::OverrideProgramFile((dir / "vorlick").string());
  setenv("VORLICK_FULLSCREEN", "1", 1);
  {
    TTermN form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(WaitFor([&] { return form.StatusText().empty(); }, 10000))
        << "status: " << form.StatusText();
    QScreen* screen = form.screen();
    ASSERT_NE(screen, nullptr);
    const QRect whole = screen->geometry();
    ASSERT_TRUE(WaitFor([&] { return form.geometry() == whole; }, 5000))
        << "form at " << form.geometry().width() << "x" << form.geometry().height() << "+"
        << form.x() << "+" << form.y() << ", screen " << whole.width() << "x" << whole.height();

    // Every touch target, at least 7 mm both ways and inside the form.
    auto millimetres = [&](int pixels) { return pixels * 25.4 / dpi; };
    std::vector<std::pair<std::string, QWidget*>> targets = {
        {"close", form.findChild<QToolButton*>("sbCloseApp")},
        {"setup", form.sbSetup},
        {"input line", form.EditSend},
        {"keyboard", form.btKeys}};
    for (auto* b : form.FFunctionButtons) targets.emplace_back(b->text().toStdString(), b);
    for (const auto& [name, w] : targets) {
      ASSERT_NE(w, nullptr) << name;
      EXPECT_TRUE(w->isVisible()) << name;
      EXPECT_GE(millimetres(w->width()), 7.0) << name << " " << w->width() << " px wide";
      EXPECT_GE(millimetres(w->height()), 7.0) << name << " " << w->height() << " px high";
      const QRect onForm(w->mapTo(&form, QPoint(0, 0)), w->size());
      EXPECT_TRUE(form.rect().contains(onForm)) << name << " reaches beyond the form";
    }

    // A square of 200 x 200 picture pixels (factor 4: 6.25 host units per
    // pixel across, 32000 / 2720 down), and the design form's example
    // button over the picture's bottom rows.
    ASSERT_EQ(form.Screen().PictureFactor(), 4);
    form.ReceiveBatch({"H 0xFFFFFF", "C", "F 0xFF0000", "H 0xFF0000", "3 625 1177 1875 3530 0 0",
                       "6 400 32377 7600 36518 1 Back"});
    const screen::TRect picture = form.Layout().picture;
    const double scale = double(picture.Right - picture.Left) / 960;
    const QRect display = ToQRect(form.Layout().display);
    QImage shot;
    const bool drawn = WaitFor(
        [&] {
          QCoreApplication::processEvents();
          shot = screen->grabWindow(0).toImage();
          return RedArea(shot, display).width() > 10;
        },
        5000);
    if (const char* shots = std::getenv("VORLICK_TEST_SHOTS")) {
      fs::create_directories(shots);
      shot.save(QString::fromStdString(std::string(shots) + "/form-" +
                                       std::to_string(whole.width()) + "x" +
                                       std::to_string(whole.height()) + ".png"));
    }
    ASSERT_TRUE(drawn) << "no square on the display";
    const QRect square = RedArea(shot, display);
    EXPECT_NEAR(square.width(), 200 * scale, 3) << "the square across";
    EXPECT_NEAR(square.height(), 200 * scale, 3) << "the square down";
    EXPECT_NEAR(square.left(), picture.Left + 100 * scale, 3);
    EXPECT_NEAR(square.top(), picture.Top + 100 * scale, 3);
    EXPECT_TRUE(display.contains(ToQRect(picture)));

    // The whole screen is the form's: its head strip reaches the right
    // edge and its white background the bottom row.
    EXPECT_EQ(QColor(shot.pixel(whole.width() - 1, 1)), QColor(Qt::blue));
    for (int x = 0; x < whole.width(); x += 7) {
      ASSERT_EQ(QColor(shot.pixel(x, whole.height() - 1)), QColor(Qt::white)) << "x " << x;
    }

    auto* back = form.findChild<QPushButton*>("HostButton1");
    ASSERT_NE(back, nullptr);
    const double rows = picture.Bottom - picture.Top;
    EXPECT_GE(back->y(), picture.Top + 0.8 * rows) << "above the picture's bottom strip";
    EXPECT_LE(back->geometry().bottom(), picture.Bottom + 0.05 * rows) << "below the picture";
    EXPECT_NEAR(back->x(), picture.Left + 4 * scale * 4, 3);

    // The on-screen keyboard covers the screen too, its keys a finger's size.
    bool inspected = false;
    QTimer::singleShot(200, [&] {
      auto* keys = dynamic_cast<TDlgOnScreenKeys*>(QApplication::activeModalWidget());
      if (keys == nullptr) return;
      inspected = true;
      EXPECT_TRUE(WaitFor([&] { return keys->geometry() == whole; }, 5000))
          << "keyboard at " << keys->width() << "x" << keys->height();
      for (const char* name : {"btNum1", "btNumOK", "btA", "btPasswd", "btBack", "btCancel"}) {
        auto* key = keys->findChild<QPushButton*>(name);
        ASSERT_NE(key, nullptr) << name;
        EXPECT_GE(millimetres(key->width()), 7.0) << name << " " << key->width() << " px wide";
        EXPECT_GE(millimetres(key->height()), 7.0) << name << " " << key->height() << " px high";
      }
      if (const char* shots = std::getenv("VORLICK_TEST_SHOTS")) {
        screen->grabWindow(0).save(QString::fromStdString(std::string(shots) + "/keyboard-" +
                                                          std::to_string(whole.width()) + "x" +
                                                          std::to_string(whole.height()) + ".png"));
      }
      keys->reject();
    });
    form.btKeys->click();
    EXPECT_TRUE(inspected) << "the keyboard did not open";

    ClosingRequested = true;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.ConnectionRunning(); }, 5000));
  }
  ClosingRequested = false;
  unsetenv("VORLICK_FULLSCREEN");
  platform::OverrideProgramFile("");
}

}  // namespace
