// The main form on a real screen of a handheld's size and density, run
// under Xvfb by widescreen_test.sh (with or without a window manager): it
// covers the whole screen; the host's picture keeps the rows of the form as
// designed at every density, stretched over the display area (or kept in
// proportion where the installation asks for it); where the installation
// asks for finger-sized panels, every control a finger must hit is at
// least 7 mm in both directions.
// The on-screen keyboard opened from it covers the screen as well, with keys
// of the same least size. Every dialog the operator meets (setup, message,
// manual barcode, update, keyboard) covers the screen as well, with every
// control a finger's size and its text inside it; on a screen of the design
// width each stays exactly as designed. Screenshots are left in
// VORLICK_TEST_SHOTS when set.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "core/link/sendqueue.h"
#include "core/terminal/uterm.h"
#include "dialogs/manualinput.h"
#include "dialogs/onscreenkeys.h"
#include "dialogs/signature.h"
#include "dialogs/usermessage.h"
#include "platform/progfile.h"
#include "platform/protectedconfig.h"
#include "setup/forms/usetup.h"
#include "support/qtenv.h"
#include "update/autoupdate/autoupdate.h"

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

  explicit Installation(const std::string& scannerSettings, const std::string& id = "WIDE1") {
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
        << "[SCANNER]\nID=" << id << "\nAutodisconnect=600\n"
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
  // proportion, as hosts written for wide screens want it, and the panels
  // a finger's size, as the installation may ask.
  Installation installation("VirtKB=1\nPictureLayout=Proportional\nTouchPanels=1\n");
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

// Hosts written for factor-4 screens line their buttons up with their text
// rows on the form as designed: a head strip 22 high, then the display area
// down to 166 pixels above the form's bottom (40 for the frame, then the
// input line, 28, the panel, 72, and a margin of 26), on small screens as
// if the form were 340 high. However dense the screen, the host's picture
// fills exactly those rows by default, and a tap on such a button (factor
// 4: form pixels (0,424)-(96,448); factor 1: (0,178)-(40,189)) reaches the
// host.
TEST(WideScreen, HostPictureKeepsItsRowsAtEveryDensity) {
  if (QGuiApplication::platformName() != "xcb") {
    GTEST_SKIP() << "runs on an X server (widescreen_test.sh)";
  }
  Installation installation("");
  TTermN form;
  ShowConnected(form);
  if (HasFatalFailure()) return;
  const QRect whole = form.screen()->geometry();
  const bool wide = whole.width() > screen::TFormLayout::kWideWidth;
  ASSERT_EQ(form.Screen().PictureFactor(), wide ? 4 : 1);
  const int h = whole.height() > 400 ? whole.height() - 40 : 300;
  const QRect display(0, 22, whole.width(), h - 72 - 28 - 26);
  const QRect button =
      wide ? QRect(QPoint(0, 424), QPoint(95, 447)) : QRect(QPoint(0, 178), QPoint(39, 188));
  form.ReceiveBatch(
      {"H 0xFF0000", "C", wide ? "6 0 4989 600 5271 1 SAVE" : "6 0 33694 4000 35584 1 SAVE"});
  QImage shot;
  ASSERT_TRUE(WaitFor(
      [&] {
        QCoreApplication::processEvents();
        shot = form.screen()->grabWindow(0).toImage();
        return IsRed(shot.pixel(display.center()));
      },
      5000));
  SaveShot(shot, "rows-" + std::to_string(whole.width()) + "x" + std::to_string(whole.height()));

  // The picture's rows, in a column clear of the button: red from the
  // display's top to its bottom, nothing else.
  for (const int x : {whole.width() / 2, whole.width() - 3}) {
    int first = -1, last = -1, count = 0;
    for (int y = 0; y < whole.height(); ++y) {
      if (!IsRed(shot.pixel(x, y))) continue;
      if (first < 0) first = y;
      last = y;
      ++count;
    }
    EXPECT_EQ(first, display.top()) << "column " << x;
    EXPECT_EQ(last, display.bottom()) << "column " << x;
    EXPECT_EQ(count, display.height()) << "column " << x;
  }
  EXPECT_EQ(form.EditSend->geometry(), QRect(0, display.bottom() + 1, whole.width(), 28));
  auto* panel = form.findChild<QWidget*>("panMainError");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->geometry(), QRect(0, display.bottom() + 29, whole.width(), 72));

  auto* save = form.findChild<QPushButton*>("HostButton1");
  ASSERT_NE(save, nullptr);
  EXPECT_EQ(save->geometry(), button);
  QWidget* hit = form.childAt(button.center());
  ASSERT_NE(hit, nullptr);
  ASSERT_EQ(hit, save) << "a tap on the host's button hits " << hit->objectName().toStdString();
  installation.received.clear();
  QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&form, button.center()));
  EXPECT_TRUE(WaitFor([&] { return installation.received.contains("K#1\n"); }, 5000))
      << installation.received.toStdString();
  Close(form);
}

// ---- Dialogs ------------------------------------------------------------------------

// Where W is, as "x,y wxh" in DIALOG's pixels.
std::string Place(const QWidget* w, const QWidget* dialog) {
  const QPoint at = w->mapTo(dialog, QPoint(0, 0));
  std::ostringstream out;
  out << at.x() << "," << at.y() << " " << w->width() << "x" << w->height();
  return out.str();
}

// A control's name in its dialog: the object names of its parents and its
// own (class name and place among its siblings for those without one).
std::string PathOf(const QWidget* w, const QWidget* dialog) {
  std::string path;
  for (const QObject* o = w; o != nullptr && o != dialog; o = o->parent()) {
    std::string name = o->objectName().toStdString();
    if (name.empty()) {
      name = o->metaObject()->className();
      if (o->parent() != nullptr) {
        name += "#" + std::to_string(o->parent()->children().indexOf(const_cast<QObject*>(o)));
      }
    }
    path = path.empty() ? name : name + "/" + path;
  }
  return path;
}

// What DIALOG shows now, one line a control: every visible widget with its
// place, its font's pixel size and, for a tab bar, its tabs' places.
std::vector<std::string> Controls(QWidget* dialog, const std::string& what) {
  std::vector<std::string> lines = {what + " " + Place(dialog, dialog) + " font " +
                                    std::to_string(QFontInfo(dialog->font()).pixelSize())};
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->isWindow()) continue;
    std::string line = what + "/" + PathOf(w, dialog) + " " + Place(w, dialog) + " font " +
                       std::to_string(QFontInfo(w->font()).pixelSize());
    if (auto* bar = qobject_cast<QTabBar*>(w)) {
      for (int i = 0; i < bar->count(); ++i) {
        const QRect r = bar->tabRect(i);
        line += " tab " + std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
                std::to_string(r.width()) + "x" + std::to_string(r.height());
      }
    }
    lines.push_back(line);
  }
  return lines;
}

// The text W shows and the room it has for it; an empty text for controls
// that show none or whose text may scroll.
struct TTextRoom {
  QString text;
  QRect room;
};

TTextRoom TextRoomOf(QWidget* w) {
  QStyle* style = w->style();
  if (auto* check = qobject_cast<QCheckBox*>(w)) {
    QStyleOptionButton o;
    o.initFrom(check);
    o.text = check->text();
    return {check->text(), style->subElementRect(QStyle::SE_CheckBoxContents, &o, check)};
  }
  if (auto* radio = qobject_cast<QRadioButton*>(w)) {
    QStyleOptionButton o;
    o.initFrom(radio);
    o.text = radio->text();
    return {radio->text(), style->subElementRect(QStyle::SE_RadioButtonContents, &o, radio)};
  }
  if (auto* button = qobject_cast<QPushButton*>(w)) {
    QStyleOptionButton o;
    o.initFrom(button);
    o.text = button->text();
    return {button->text(), style->subElementRect(QStyle::SE_PushButtonContents, &o, button)};
  }
  if (auto* combo = qobject_cast<QComboBox*>(w)) {
    QStyleOptionComboBox o;
    o.initFrom(combo);
    o.editable = combo->isEditable();
    return {combo->currentText(),
            style->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxEditField, combo)};
  }
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    if (qobject_cast<QComboBox*>(w->parentWidget()) != nullptr) return {};
    // Inside the frame, less the line's own margins (two pixels across, one
    // down); an empty line must still have room for a line of text.
    QStyleOptionFrame o;
    o.initFrom(edit);
    o.rect = edit->contentsRect();
    o.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &o, edit) : 0;
    const QRect inside = style->subElementRect(QStyle::SE_LineEditContents, &o, edit);
    return {edit->displayText().isEmpty() ? QString("Xg") : edit->displayText(),
            inside.marginsRemoved(edit->textMargins()).adjusted(2, 1, -2, -1)};
  }
  if (auto* label = qobject_cast<QLabel*>(w)) {
    return {label->text(), label->contentsRect()};
  }
  return {};
}

// A control a finger must hit: buttons of every kind, edit boxes, combo
// boxes (not the parts of a composite control).
bool IsTouchTarget(const QWidget* w) {
  const QWidget* parent = w->parentWidget();
  if (qobject_cast<const QComboBox*>(parent) != nullptr) return false;
  if (qobject_cast<const QTabBar*>(parent) != nullptr) return true;  // its scroll buttons
  return qobject_cast<const QAbstractButton*>(w) != nullptr ||
         qobject_cast<const QLineEdit*>(w) != nullptr ||
         qobject_cast<const QComboBox*>(w) != nullptr;
}

// The smallest touch target seen per dialog, in millimetres, for the log.
std::map<std::string, std::pair<double, std::string>> g_smallest;

void Smallest(const std::string& what, const std::string& name, double mm) {
  auto [it, added] = g_smallest.emplace(what, std::make_pair(mm, name));
  if (!added && mm < it->second.first) it->second = {mm, name};
}

// DIALOG as it is now on the screen of DPI dots per inch: it covers the
// screen (its own picture is what the screen shows); every control lies on
// the screen, fully in view; every touch target is at least 7 mm both ways
// (every tab of a tab bar too); every text fits its control.
void ExpectTouchable(QWidget* dialog, double dpi, const std::string& what) {
  SCOPED_TRACE(what);
  auto millimetres = [&](int pixels) { return pixels * 25.4 / dpi; };
  QScreen* screen = dialog->screen();
  const QRect whole = screen->geometry();
  EXPECT_TRUE(WaitFor([&] { return dialog->geometry() == whole; }, 5000))
      << what << " at " << dialog->width() << "x" << dialog->height() << "+" << dialog->x() << "+"
      << dialog->y() << ", screen " << whole.width() << "x" << whole.height();
  QCoreApplication::processEvents();
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->isWindow()) continue;
    const std::string name = PathOf(w, dialog);
    const QRect global(w->mapToGlobal(QPoint(0, 0)), w->size());
    EXPECT_TRUE(whole.contains(global)) << name << " at " << Place(w, dialog) << " off the screen";
    if (IsTouchTarget(w)) {
      EXPECT_EQ(w->visibleRegion().boundingRect(), w->rect()) << name << " partly hidden";
      EXPECT_GE(millimetres(w->width()), 7.0) << name << " " << w->width() << " px wide";
      EXPECT_GE(millimetres(w->height()), 7.0) << name << " " << w->height() << " px high";
      Smallest(what, name, millimetres(std::min(w->width(), w->height())));
    }
    if (auto* bar = qobject_cast<QTabBar*>(w)) {
      const QFontMetrics metrics(bar->font());
      for (int i = 0; i < bar->count(); ++i) {
        const QRect tab = bar->tabRect(i);
        const std::string tabName = name + " tab \"" + bar->tabText(i).toStdString() + "\"";
        EXPECT_GE(millimetres(tab.width()), 7.0) << tabName << " " << tab.width() << " px wide";
        EXPECT_GE(millimetres(tab.height()), 7.0) << tabName << " " << tab.height() << " px high";
        EXPECT_TRUE(bar->rect().contains(tab)) << tabName << " beyond its bar";
        EXPECT_LE(metrics.horizontalAdvance(bar->tabText(i)), tab.width() - 4) << tabName;
        EXPECT_LE(metrics.height(), tab.height()) << tabName;
        Smallest(what, tabName, millimetres(std::min(tab.width(), tab.height())));
      }
    }
    const TTextRoom text = TextRoomOf(w);
    if (!text.text.isEmpty()) {
      const QFontMetrics metrics(w->font());
      // A label that wraps its words needs the room its lines take.
      auto* label = qobject_cast<QLabel*>(w);
      const bool wraps = label != nullptr && label->wordWrap();
      const QSize needed =
          metrics
              .boundingRect(QRect(0, 0, wraps ? text.room.width() : 100000, 100000),
                            Qt::AlignLeft | (wraps ? Qt::TextWordWrap : 0), text.text)
              .size();
      EXPECT_LE(needed.width(), text.room.width())
          << name << " \"" << text.text.toStdString() << "\" wider than its control";
      EXPECT_LE(needed.height(), text.room.height())
          << name << " \"" << text.text.toStdString() << "\" higher than its control";
    }
    if (auto* memo = qobject_cast<QPlainTextEdit*>(w)) {
      // A message (a few lines) shows whole; a log may scroll.
      if (memo->lineWrapMode() != QPlainTextEdit::NoWrap && memo->blockCount() <= 4) {
        EXPECT_FALSE(memo->verticalScrollBar()->isVisible())
            << name << " does not show its whole text";
      }
    }
  }
  // The screen shows the dialog: its own picture and the screen's agree
  // (once a window manager has put it in front).
  QImage shot;
  int differ = 0;
  const bool shown = WaitFor(
      [&] {
        const QImage own = dialog->grab().toImage();
        shot = screen->grabWindow(0).toImage().copy(dialog->geometry());
        if (own.size() != shot.size()) return false;
        differ = 0;
        for (int y = 0; y < shot.height(); y += 2) {
          for (int x = 0; x < shot.width(); x += 2) differ += own.pixel(x, y) != shot.pixel(x, y);
        }
        return differ < shot.width() * shot.height() / 4 / 100;
      },
      5000);
  SaveShot(shot, what + "-" + std::to_string(whole.width()) + "x" + std::to_string(whole.height()));
  EXPECT_TRUE(shown) << "the screen shows something else than " << what << " (" << differ << " of "
                     << shot.width() * shot.height() / 4 << " pixels differ)";
}

// Every page of every tab control in DIALOG in turn, then DIALOG as on the
// page it showed: CHECK with a name for each.
void EveryPage(QWidget* dialog, const std::string& what,
               const std::function<void(const std::string&)>& check) {
  for (QTabWidget* tabs : dialog->findChildren<QTabWidget*>()) {
    const int shown = tabs->currentIndex();
    for (int i = 0; i < tabs->count(); ++i) {
      tabs->setCurrentIndex(i);
      EXPECT_EQ(tabs->currentIndex(), i) << what << ": page " << i << " not shown";
      QCoreApplication::processEvents();
      check(what + "." + tabs->widget(i)->objectName().toStdString());
    }
    tabs->setCurrentIndex(shown);
  }
}

// Collects the controls of every dialog on a screen of the design size, for
// the comparison with the design.
std::vector<std::string> g_design;

void Inspect(QWidget* dialog, double dpi, bool wide, const std::string& what) {
  auto check = [&](const std::string& name) {
    if (wide) {
      ExpectTouchable(dialog, dpi, name);
    } else {
      const auto lines = Controls(dialog, name);
      g_design.insert(g_design.end(), lines.begin(), lines.end());
    }
  };
  if (dialog->findChild<QTabWidget*>() != nullptr) {
    EveryPage(dialog, what, check);
  } else {
    check(what);
  }
}

// Opens the modal dialog of type T by OPEN (which returns when it has
// closed) and runs CHECK on it once it is in front; CHECK closes it.
template <class T>
bool WithModal(const std::function<void()>& open, const std::function<void(T*)>& check) {
  bool seen = false;
  QTimer poll;
  poll.setInterval(50);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget());
    if (dialog == nullptr || seen) return;
    seen = true;
    poll.stop();
    check(dialog);
  });
  poll.start();
  open();
  return seen;
}

TDlgSetup* ShownSetup() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* setup = dynamic_cast<TDlgSetup*>(w); setup != nullptr && setup->isVisible()) {
      return setup;
    }
  }
  return nullptr;
}

// The design's controls, as written by the program before the dialogs were
// made for dense screens (VORLICK_WRITE_DESIGN=1 writes them anew).
std::vector<std::string> DesignFile() {
  std::vector<std::string> lines;
  std::ifstream in(DIALOG_DESIGN_FILE);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

TEST(WideScreen, EveryDialogCoversTheScreenWithFingerSizedControlsOrStaysAsDesigned) {
  const char* dpiText = std::getenv("WIDESCREEN_DPI");
  if (QGuiApplication::platformName() != "xcb" || dpiText == nullptr) {
    GTEST_SKIP() << "runs on an X server of known density (widescreen_test.sh)";
  }
  const double dpi = std::atof(dpiText);
  const bool wide = QGuiApplication::primaryScreen()->geometry().width() > TDlgBaseCE::kDesignWidth;
  g_design.clear();
  g_smallest.clear();

  // Not configured: the message says so, then the setup opens.
  {
    Installation installation("VirtKB=1\n", "");
    TTermN form;
    const bool seen = WithModal<TDlgUserMessage>(
        [&] {
          form.show();
          ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
          WaitFor([&] { return ShownSetup() != nullptr; }, 5000);
        },
        [&](TDlgUserMessage* message) {
          Inspect(message, dpi, wide, "message");
          message->accept();
        });
    EXPECT_TRUE(seen) << "the message did not show";
    TDlgSetup* setup = ShownSetup();
    ASSERT_NE(setup, nullptr) << "the setup did not open";
    // Unlocked, so that every page can be shown.
    setup->edAdminPass->setText(
        QString::fromStdString(platform::Protected().AdminPasswordOrDefault()));
    Inspect(setup, dpi, wide, "setup");
    setup->hide();
  }

  Installation installation("VirtKB=1\n");
  TTermN form;
  ShowConnected(form);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WithModal<TDlgOnScreenKeys>([&] { form.btKeys->click(); },
                                          [&](TDlgOnScreenKeys* keys) {
                                            Inspect(keys, dpi, wide, "keyboard");
                                            keys->reject();
                                          }))
      << "the keyboard did not open";
  EXPECT_TRUE(
      WithModal<TDlgBarcodeInput>([&] { form.findChild<QAction*>("mnuBarcode")->trigger(); },
                                  [&](TDlgBarcodeInput* input) {
                                    Inspect(input, dpi, wide, "barcode");
                                    input->reject();
                                  }))
      << "the manual barcode input did not open";
  // An update from a server that refuses the connection: the dialog as it
  // opens, then as the failed run leaves it.
  bool updateClosed = false;
  EXPECT_TRUE(WithModal<TDlgAutoUpdate>(
      [&] {
        form.ReceiveBatch({"U 127.0.0.1:1;user;secret"});
        WaitFor([&] { return updateClosed; }, 20000);
      },
      [&](TDlgAutoUpdate* update) {
        update->tmrStart->stop();
        Inspect(update, dpi, wide, "update");
        update->btOKClick();
        EXPECT_TRUE(
            WaitFor([&] { return update->mLog->toPlainText().contains("THREAD END"); }, 10000));
        // The log shows its scroll bar from a queued call after the line
        // that needs it: on a loaded machine the picture came before it.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        Inspect(update, dpi, wide, "update.ended");
        update->reject();
        updateClosed = true;
      }))
      << "the update dialog did not open";
  Close(form);

  for (const auto& [what, smallest] : g_smallest) {
    std::cout << "smallest target of " << what << ": " << smallest.second << " "
              << std::round(smallest.first * 10) / 10 << " mm\n";
  }
  if (wide) return;
  // On a screen of the design size every control stays where the design
  // puts it, as large, in the same font.
  if (std::getenv("VORLICK_WRITE_DESIGN") != nullptr) {
    std::ofstream out(DIALOG_DESIGN_FILE);
    out << "# The dialogs' controls on a 240 x 339 screen, as designed: place in the dialog\n"
           "# and font size (test_widescreen, VORLICK_WRITE_DESIGN=1 writes it anew).\n";
    for (const auto& line : g_design) out << line << "\n";
    return;
  }
  const std::vector<std::string> design = DesignFile();
  ASSERT_FALSE(design.empty()) << DIALOG_DESIGN_FILE;
  std::map<std::string, std::string> now;
  for (const auto& line : g_design) now[line.substr(0, line.find(' '))] = line;
  for (const auto& line : design) {
    const std::string name = line.substr(0, line.find(' '));
    auto it = now.find(name);
    if (it == now.end()) {
      ADD_FAILURE() << name << " not shown";
    } else {
      EXPECT_EQ(it->second, line);
    }
  }
}

// The manual barcode input on a screen of the design size opens centred
// over the form: at (8,106) over a form of 240 x 339 at the screen's
// corner. Without a window manager nothing else places it.
TEST(WideScreen, BarcodeInputOpensCentredOverTheForm) {
  const char* wm = std::getenv("WIDESCREEN_WM");
  if (QGuiApplication::platformName() != "xcb" || wm == nullptr) {
    GTEST_SKIP() << "runs on an X server (widescreen_test.sh)";
  }
  Installation installation("");
  TTermN form;
  ShowConnected(form);
  if (HasFatalFailure()) return;
  if (form.width() > TDlgBaseCE::kDesignWidth) {
    Close(form);
    GTEST_SKIP() << "a wide screen: the dialog covers it";
  }
  QRect placed, framed;
  EXPECT_TRUE(
      WithModal<TDlgBarcodeInput>([&] { form.findChild<QAction*>("mnuBarcode")->trigger(); },
                                  [&](TDlgBarcodeInput* input) {
                                    EXPECT_TRUE(QTest::qWaitForWindowExposed(input));
                                    QTest::qWait(200);  // a window manager's placement
                                    placed = input->geometry();
                                    framed = input->frameGeometry();
                                    input->reject();
                                  }))
      << "the manual barcode input did not open";
  const QPoint centred((form.width() - 224) / 2, (form.height() - 127) / 2);
  std::cout << "barcode input at " << placed.x() << "," << placed.y() << " " << placed.width()
            << "x" << placed.height() << ", frame at " << framed.x() << "," << framed.y() << " ("
            << wm << ")\n";
  EXPECT_EQ(placed.size(), QSize(224, 127));
  if (std::string(wm) == "nowm") {
    EXPECT_EQ(placed.topLeft(), centred);
  } else {
    // A window manager adds its frame (a title bar above, borders) where it
    // sees fit: the dialog lies as far off as that at most.
    EXPECT_LE(std::abs(placed.x() - centred.x()), 10);
    EXPECT_LE(std::abs(placed.y() - centred.y()), 25);
  }
  Close(form);
}

}  // namespace
