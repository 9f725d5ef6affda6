/*
 * Tests the signature dialog, where a pen draws on a white picture with a black frame. The dialog
 * times out after two minutes, reports a state to a callback when it is created and destroyed, and
 * returns the drawing as a base64 BMP file. Each test points the program file into its own temp
 * folder, so the message file holding the dialog's texts is read and written there. The message
 * manager is freed around every test so no texts carry over between tests.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialogs/signature.h"
#include "platform/progfile.h"
#include "support/formtest.h"

namespace fs = std::filesystem;

namespace {

class SignatureTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { formtest::EnsureApplication(); }
  // SignatureMsgForm chooses the message-file section the dialog reads; it is reset before every
  // test because TextsComeFromTheMessageFile changes it.
  void SetUp() override {
    texts::FreeMsgManager();
    dir_ = fs::temp_directory_path() / ("vorlick-sig-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    platform::OverrideProgramFile((dir_ / "vorlick").string());
    SignatureMsgForm = 102;
  }
  void TearDown() override {
    texts::FreeMsgManager();
    platform::OverrideProgramFile("");
    fs::remove_all(dir_);
  }

  // A move carries no button of its own, while press and release carry the left button. buttons is
  // the held state after the event, so a release passes none.
  static void Send(QWidget* w, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, w->mapToGlobal(at),
                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  // Stylus down at the first point, moved through the others, lifted.
  static void Stroke(TDlgSignature& d, std::initializer_list<QPoint> points) {
    auto it = points.begin();
    Send(d.imSignature, QEvent::MouseButtonPress, *it, Qt::LeftButton);
    for (++it; it != points.end(); ++it)
      Send(d.imSignature, QEvent::MouseMove, *it, Qt::LeftButton);
    // The lift comes at the last point, so a one-point list is a tap.
    Send(d.imSignature, QEvent::MouseButtonRelease, *(points.end() - 1), Qt::NoButton);
  }
  static bool Black(const QImage& image, int x, int y) {
    return image.pixelColor(x, y) == QColor(Qt::black);
  }
  static int BlackCount(const QImage& image) {
    int n = 0;
    // The frame is black: look inside it.
    for (int y = 1; y < image.height() - 1; ++y)
      for (int x = 1; x < image.width() - 1; ++x) n += Black(image, x, y);
    return n;
  }

  fs::path dir_;
};

TEST_F(SignatureTest, StrokesDrawTapsAndHoveringDoNot) {
  TDlgSignature d;
  d.show();
  const QImage& picture = d.Picture();
  EXPECT_EQ(picture.size(), d.imSignature->size());
  // The drawing area matches the widget: 240 by 249 pixels.
  EXPECT_EQ(picture.size(), QSize(240, 320 - 22 - 49));
  // White with a black frame.
  EXPECT_TRUE(Black(picture, 0, 0));
  EXPECT_TRUE(Black(picture, picture.width() - 1, picture.height() - 1));
  EXPECT_EQ(BlackCount(picture), 0);
  EXPECT_TRUE(d.tmrTimeOut->isActive());
  EXPECT_EQ(d.tmrTimeOut->interval(), 120000);

  // Moving without the stylus down draws nothing but restarts the time-out.
  d.tmrTimeOut->stop();
  Send(d.imSignature, QEvent::MouseMove, {30, 30}, Qt::NoButton);
  Send(d.imSignature, QEvent::MouseMove, {90, 90}, Qt::NoButton);
  EXPECT_TRUE(d.tmrTimeOut->isActive());
  // A tap leaves no mark.
  Stroke(d, {{50, 50}});
  EXPECT_EQ(BlackCount(picture), 0);

  // Two strokes: each line starts at its own down position.
  Stroke(d, {{20, 40}, {60, 40}, {100, 40}});
  Stroke(d, {{20, 140}, {100, 140}});
  for (int x = 20; x <= 100; x += 10) {
    EXPECT_TRUE(Black(picture, x, 40)) << x;
    EXPECT_TRUE(Black(picture, x, 140)) << x;
  }
  EXPECT_FALSE(Black(picture, 60, 90));   // between them: not joined
  EXPECT_FALSE(Black(picture, 100, 90));  // from the end of one to the start of the other
  EXPECT_FALSE(Black(picture, 20, 90));
  // The pen is 2 pixels wide.
  EXPECT_TRUE(Black(picture, 60, 139) || Black(picture, 60, 141));
  EXPECT_FALSE(Black(picture, 60, 137));
  EXPECT_FALSE(Black(picture, 60, 143));
}

TEST_F(SignatureTest, ResultsAndDialogStates) {
  std::vector<int> states;
  // The three checks on states show the callback called with 0 on construction and with 1 on
  // destruction, and never during exec.
  auto recorder = [&states](QObject*, int state) { states.push_back(state); };
  struct Case {
    const char* name;
    std::function<void(TDlgSignature&)> act;
    int result;
  } cases[] = {
      {"OK", [](TDlgSignature& d) { QTest::mouseClick(d.btOK, Qt::LeftButton); }, 1},
      {"Cancel", [](TDlgSignature& d) { QTest::mouseClick(d.btCancel, Qt::LeftButton); }, 0},
      {"close", [](TDlgSignature& d) { QTest::mouseClick(d.sbCloseApp, Qt::LeftButton); }, 0},
      // No movement: the time-out ends it (shortened, it counts from the show).
      {"time-out", [](TDlgSignature& d) { d.tmrTimeOut->start(1); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    states.clear();
    {
      TDlgSignature d(nullptr, recorder);
      EXPECT_EQ(states, std::vector<int>{0});
      // exec blocks, so the action is queued to run once its event loop has started.
      QTimer::singleShot(0, &d, [&] { c.act(d); });
      EXPECT_EQ(d.exec(), c.result);
      EXPECT_EQ(states, std::vector<int>{0});
    }
    // Leaving the block destroys the dialog, which adds state 1.
    EXPECT_EQ(states, (std::vector<int>{0, 1}));
  }
}

TEST_F(SignatureTest, ButtonsShareThePanel) {
  TDlgSignature d;
  d.show();
  d.resize(300, 320);
  QApplication::processEvents();
  // The panel follows the dialog's width while each button keeps 140, with OK at x 155.
  EXPECT_EQ(d.panButtons->width(), 300);
  EXPECT_EQ(d.btCancel->width(), 140);
  EXPECT_EQ(d.btOK->width(), 140);
  EXPECT_EQ(d.btOK->x(), 155);
}

TEST_F(SignatureTest, SignatureIsABitmapFileInBase64) {
  TDlgSignature d;
  d.show();
  Stroke(d, {{30, 100}, {200, 100}});
  const std::string text = d.GetSignature();
  // Only base64 characters are allowed, so there are no line breaks or padding blanks.
  EXPECT_EQ(
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  const QByteArray file = QByteArray::fromBase64(QByteArray::fromStdString(text));
  ASSERT_GE(file.size(), 54);
  // Header fields are read little-endian, the byte order of BMP headers.
  auto u32 = [&](int at) {
    return quint32(uchar(file[at])) | quint32(uchar(file[at + 1])) << 8 |
           quint32(uchar(file[at + 2])) << 16 | quint32(uchar(file[at + 3])) << 24;
  };
  auto u16 = [&](int at) { return quint16(uchar(file[at]) | uchar(file[at + 1]) << 8); };
  const int w = d.imSignature->width(), h = d.imSignature->height();
  EXPECT_EQ(file.left(2), "BM");
  // The size field must equal the decoded file's full length.
  EXPECT_EQ(u32(2), quint32(file.size()));
  EXPECT_EQ(u32(10), 54u);  // pixels right after the headers
  EXPECT_EQ(u32(14), 40u);  // information header
  EXPECT_EQ(u32(18), quint32(w));
  EXPECT_EQ(u32(22), quint32(h));  // positive: rows bottom up
  EXPECT_EQ(u16(28), 24);          // bits per pixel
  EXPECT_EQ(u32(30), 0u);          // no compression
  // Each row of 3-byte pixels is padded to a multiple of 4: at width 240 the row is 720 bytes and
  // needs no padding, while width 241 would give 723, rounded up to 724.
  EXPECT_EQ(file.size(), 54 + h * ((w * 3 + 3) / 4 * 4));

  // A real image reader agrees.
  const fs::path bmp = dir_ / "signature.bmp";
  std::ofstream(bmp, std::ios::binary).write(file.constData(), file.size());
  QProcess python;
  // An outside reader checks the file: pixel 100,100 lies on the stroke, 100,60 on blank paper and
  // 0,0 on the frame.
  python.start(
      "/usr/bin/python3",
      {"-c",
       "import sys\nfrom PIL import Image\nf = Image.open(sys.argv[1])\nim = f.convert('RGB')\n"
       "print(f.format, im.size[0], im.size[1], im.getpixel((100, 100)), "
       "im.getpixel((100, 60)), im.getpixel((0, 0)))",
       QString::fromStdString(bmp.string())});
  ASSERT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(),
            "BMP " + std::to_string(w) + " " + std::to_string(h) +
                " (0, 0, 0) (255, 255, 255) (0, 0, 0)");

  // OK without drawing: the white picture with its frame.
  TDlgSignature empty;
  empty.show();
  QImage read;
  ASSERT_TRUE(read.loadFromData(
      QByteArray::fromBase64(QByteArray::fromStdString(empty.GetSignature())), "BMP"));
  EXPECT_EQ(read.size(), empty.imSignature->size());
  EXPECT_EQ(read.pixelColor(0, 0), QColor(Qt::black));
  EXPECT_EQ(read.pixelColor(10, 10), QColor(Qt::white));
}

TEST_F(SignatureTest, TextsComeFromTheMessageFile) {
  // Only section 102 lines apply to the first dialog. The 3001 line sets just OK's hint, so its
  // text stays the built-in OK. Section 103 only overrides Cancel, so the second dialog keeps the
  // built-in title.
  std::ofstream(dir_ / "vorlick-uk.MSG", std::ios::binary)
      << "102\t0002000\tF\tUnterschrift\r\n"
         "102\t3001\tB\tSend the signature\r\n"
         "102\t0004000\tB\tAbbrechen\r\n"
         "102\t0005000\tL\tBitte unterschreiben\r\n"
         "103\t0004000\tB\tAnnuler\r\n";
  TDlgSignature d;
  EXPECT_EQ(d.windowTitle(), "Unterschrift");
  EXPECT_EQ(d.property("Tag").toInt(), 102);
  EXPECT_EQ(d.btOK->text(), "OK");
  EXPECT_EQ(d.btOK->toolTip(), "Send the signature");
  EXPECT_TRUE(d.btOK->property("ShowHint").toBool());
  EXPECT_EQ(d.btCancel->text(), "Abbrechen");
  EXPECT_EQ(d.lbMasterCaption->text(), "Bitte unterschreiben");
  SignatureMsgForm = 103;
  TDlgSignature other;
  EXPECT_EQ(other.btCancel->text(), "Annuler");
  EXPECT_EQ(other.windowTitle(), "Signature input");
  EXPECT_EQ(other.property("Tag").toInt(), 103);
}

TEST_F(SignatureTest, MsgCreateWritesTheDialogsTexts) {
  // Exactly one class is registered for texts, so MsgCreate writes this dialog's section followed
  // by the standard strings.
  ASSERT_EQ(texts::MsgClasses().size(), 1u);
  EXPECT_EQ(texts::MsgClasses()[0].Name, "TDlgSignature");
  texts::DMMsg().MsgCreate();
  texts::FreeMsgManager();
  std::ifstream in(dir_ / "vorlick-uk.MSG", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  // Written entries carry a * after the type letter, and the section heading is padded with 52
  // equals signs; only the start of the file is compared.
  const std::string expected = "102\t0001000\t_*\tSignatur" + std::string(52, '=') +
                               "\r\n"
                               "102\t0002000\tF*\tSignature input\r\n"
                               "102\t0003000\tB*\tOK\r\n"
                               "102\t0004000\tB*\tCancel\r\n"
                               "102\t0005000\tL*\tSignature\r\n"
                               "900\t0001000\t_*\tStandard Strings";
  EXPECT_EQ(file.str().substr(0, expected.size()), expected);
}

}  // namespace
