// The main form on a real screen of a handheld's size and density, run
// under Xvfb by widescreen_test.sh (with or without a window manager): it
// covers the whole screen, every control a finger must hit is at least
// 7 mm in both directions, and the host's picture is stretched over the
// display area (or kept in proportion where the installation asks for it).
// The on-screen keyboard opened from it covers the screen as well, with keys
// of the same least size. Screenshots are left in VORLICK_TEST_SHOTS when set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/link/sendqueue.h"
#include "core/terminal/uterm.h"
#include "dialogs/onscreenkeys.h"
#include "dialogs/signature.h"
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

void SaveShot(const QImage& shot, const std::string& name) {
  if (const char* shots = std::getenv("VORLICK_TEST_SHOTS")) {
    fs::create_directories(shots);
    shot.save(QString::fromStdString(std::string(shots) + "/" + name + ".png"));
  }
}

// A terminal installation in a fresh folder whose host accepts and records
// what the terminal sends; the form covers the screen (FullScreen=1).
struct Installation {
  fs::path dir;
  QTcpServer host;
  QByteArray received;

  explicit Installation(const std::string& scannerSettings) {
    static int n = 0;
    dir = fs::path(testing::TempDir()) /
          ("widescreen-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    fs::remove_all(dir);
    fs::create_directories(dir / "registry");
    setenv("VORLICK_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    EXPECT_TRUE(host.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&host, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = host.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, [this, s] { received += s->readAll(); });
      }
    });
    std::ofstream(dir / "vorlick.ini")
        << "[SCANNER]\nID=WIDE1\nAutodisconnect=600\n"
        << "FullScreen=1\n"
        << scannerSettings << "[TCPIP]\nServer=127.0.0.1\nPort=" << host.serverPort() << "\n";
    platform::OverrideProgramFile((dir / "vorlick").string());
  }
  ~Installation() {
    ClosingRequested = false;
    platform::OverrideProgramFile("");
  }
};

// Shows FORM over the whole screen, connected and with its function buttons.
void ShowConnected(TTermN& form) {
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  ASSERT_TRUE(WaitFor([&] { return form.StatusText().empty(); }, 10000))
      << "status: " << form.StatusText();
  const QRect whole = form.screen()->geometry();
  ASSERT_TRUE(WaitFor([&] { return form.geometry() == whole; }, 5000))
      << "form at " << form.geometry().width() << "x" << form.geometry().height() << "+" << form.x()
      << "+" << form.y() << ", screen " << whole.width() << "x" << whole.height();
}

void Close(TTermN& form) {
  ClosingRequested = true;
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.ConnectionRunning(); }, 5000));
}

TEST(WideScreen, FormFillsTheScreenWithFingerSizedControlsAndAPictureInProportion) {
  // Xvfb's output reports a physical size made for 96 dots per inch, like
  // many a handheld's panel; the X server's resolution is the real one.
  // The terminal must find it by itself: the test only measures with it.
  const char* dpiText = std::getenv("WIDESCREEN_DPI");
  if (QGuiApplication::platformName() != "xcb" || dpiText == nullptr) {
    GTEST_SKIP() << "runs on an X server of known density (widescreen_test.sh)";
  }
  const double dpi = std::atof(dpiText);

  // The keyboard button shown: it is a touch target too. The picture in
  // proportion, as hosts written for wide screens want it.
  Installation installation("VirtKB=1\nPictureLayout=Proportional\n");
  {
    TTermN form;
    ShowConnected(form);
    if (HasFatalFailure()) return;
    QScreen* screen = form.screen();
    const QRect whole = screen->geometry();
    if (whole.width() <= screen::TFormLayout::kWideWidth) {
      Close(form);
      GTEST_SKIP() << "a small screen: the controls keep their design sizes";
    }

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
      // Every caption inside its key.
      for (auto* key : keys->findChildren<QPushButton*>()) {
        const QFontMetrics metrics(key->font());
        EXPECT_LE(metrics.horizontalAdvance(key->text()), key->width() - 4)
            << key->objectName().toStdString() << " \"" << key->text().toStdString() << "\"";
        EXPECT_LE(metrics.height(), key->height()) << key->objectName().toStdString();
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

    // The signature pad covers the screen too, its buttons a finger's size
    // with their texts inside.
    inspected = false;
    QTimer::singleShot(300, [&] {
      auto* pad = dynamic_cast<TDlgSignature*>(QApplication::activeModalWidget());
      if (pad == nullptr) return;
      inspected = true;
      EXPECT_TRUE(WaitFor([&] { return pad->geometry() == whole; }, 5000))
          << "signature pad at " << pad->width() << "x" << pad->height();
      for (const char* name : {"btOK", "btCancel", "sbCloseApp"}) {
        auto* control = pad->findChild<QAbstractButton*>(name);
        ASSERT_NE(control, nullptr) << name;
        EXPECT_GE(millimetres(control->width()), 7.0) << name << " " << control->width() << " px";
        EXPECT_GE(millimetres(control->height()), 7.0) << name << " " << control->height() << " px";
        const QFontMetrics metrics(control->font());
        EXPECT_LE(metrics.horizontalAdvance(control->text()), control->width() - 4) << name;
      }
      SaveShot(screen->grabWindow(0).toImage(),
               "signature-" + std::to_string(whole.width()) + "x" + std::to_string(whole.height()));
      pad->reject();
    });
    form.ReceiveBatch({"X"});
    EXPECT_TRUE(inspected) << "the signature pad did not open";
    Close(form);
  }
}

// A host written for the terminal: a picture filled in one colour, inverse
// text in row 18, and a button at the form pixels its coordinates give
// (the picture factor entering twice). Stretched, the default, the fill
// covers the whole display area, the row lands where the stretched picture
// puts it and the button exactly at its pixels, and a tap on it sends its
// key. Kept in proportion, the picture has its own proportions at the
// display's top, the rest of the area in the fill colour.
TEST(WideScreen, HostScreensLandWhereThePictureLayoutPutsThem) {
  if (QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "runs on an X server (widescreen_test.sh)";
  }
  for (const bool proportional : {false, true}) {
    SCOPED_TRACE(proportional ? "proportional" : "stretched");
    Installation installation(proportional ? "PictureLayout=Proportional\n" : "");
    TTermN form;
    ShowConnected(form);
    if (HasFatalFailure()) return;
    const QRect whole = form.screen()->geometry();
    const int f = whole.width() > screen::TFormLayout::kWideWidth ? 4 : 1;
    ASSERT_EQ(form.Screen().PictureFactor(), f);
    // Factor 4: the button of a host written for factor-4 devices, form
    // pixels (0,424)-(96,448). Factor 1: form pixels (0,178)-(40,189).
    const std::string button = f == 4 ? "6 0 4989 600 5271 1 SAVE" : "6 0 33694 4000 35584 1 SAVE";
    const QRect wanted =
        f == 4 ? QRect(QPoint(0, 424), QPoint(95, 447)) : QRect(QPoint(0, 178), QPoint(39, 188));
    form.ReceiveBatch({"H 0xFF0000", "C", "F 0x000000", "P I 20 18 XX", button});
    const QRect display = ToQRect(form.Layout().display);
    QImage shot;
    ASSERT_TRUE(WaitFor(
        [&] {
          QCoreApplication::processEvents();
          shot = form.screen()->grabWindow(0).toImage();
          return IsRed(shot.pixel(display.center()));
        },
        5000));
    SaveShot(shot, std::string("host-") + (proportional ? "proportional-" : "stretched-") +
                       std::to_string(whole.width()) + "x" + std::to_string(whole.height()));

    auto* save = form.findChild<QPushButton*>("HostButton1");
    ASSERT_NE(save, nullptr);

    // The text of row 18, columns 20 and 21: black cells (as high as the
    // font, more than the row) on the red fill, from the picture's place on
    // the form.
    QRect picture = display;
    if (proportional) {
      picture.setHeight(display.width() * 170 / 240);
      EXPECT_LE(picture.height(), display.height());
    }
    const double across = picture.width() / 240.0, down = picture.height() / 170.0;
    const QRectF cells(QPointF(picture.left() + 152 * across, picture.top() + 153 * down),
                       QPointF(picture.left() + 168 * across, picture.top() + 162 * down));
    const QRect near = cells.toAlignedRect().adjusted(-2, -2, 2, int(9 * down) + 2);
    QRect dark;
    int stray = 0;
    for (int y = display.top(); y <= display.bottom(); ++y) {
      for (int x = display.left(); x <= display.right(); ++x) {
        const QPoint at(x, y);
        const QRgb c = shot.pixel(at);
        if (save->geometry().adjusted(-1, -1, 1, 1).contains(at)) continue;
        if (qRed(c) < 60 && qGreen(c) < 60 && qBlue(c) < 60) dark |= QRect(at, QSize(1, 1));
        if (!near.contains(at)) stray += !IsRed(c);
      }
    }
    EXPECT_EQ(stray, 0) << "pixels of the display area in another colour than the fill";
    EXPECT_NEAR(dark.top(), cells.top(), 1.5) << "row 18";
    EXPECT_GE(dark.bottom() + 1, cells.bottom() - 1) << "row 18";
    EXPECT_NEAR(dark.left(), cells.left(), 1.5) << "column 20";
    EXPECT_NEAR(dark.right() + 1, cells.right(), 1.5) << "column 21";

    if (!proportional || f == 1) {
      EXPECT_EQ(save->geometry(), wanted);
    }
    // A tap at the button's centre reaches the host as its key.
    installation.received.clear();
    QWidget* hit = form.childAt(wanted.center());
    ASSERT_NE(hit, nullptr);
    if (hit == save) {
      QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&form, wanted.center()));
      EXPECT_TRUE(WaitFor([&] { return installation.received.contains("K#1\n"); }, 5000))
          << installation.received.toStdString();
    } else {
      EXPECT_TRUE(proportional && f == 4) << "the tap hits " << hit->objectName().toStdString();
    }
    Close(form);
  }
}

}  // namespace
