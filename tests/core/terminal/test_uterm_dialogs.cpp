// The main form's dialogs: the on-screen keyboard and the signature for "X".
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/link/sendqueue.h"
#include "core/protocol/protocol.h"
#include "core/terminal/uterm.h"
#include "dialogs/onscreenkeys.h"
#include "dialogs/signature.h"
#include "platform/progfile.h"
#include "platform/protectedconfig.h"
#include "support/qtenv.h"
#include "texts/MsgBase.h"

namespace fs = std::filesystem;

namespace {

// Asks the test support for a QApplication before any test runs, since the form and its dialogs
// are widgets.
const auto* kEnv = testing_qt::UseApplication<QApplication>();

// Takes every message queued for the host so far and empties the queue under its lock, so each
// check sees only what the last step sent. SetUp calls it to drop anything an earlier test left
// behind.
std::vector<std::string> TakeQueue() {
  std::unique_lock lock(SendQueueLock);
  std::vector<std::string> out(SendQueue.begin(), SendQueue.end());
  SendQueue.clear();
  return out;
}

// A configured terminal whose host is never reached (port 9 refuses).
class TerminalDialogs : public ::testing::Test {
 protected:
  // VirtKB=1 gives the form its keyboard button, which the first test asserts is visible. The
  // message texts are freed here and again in TearDown, so no test sees texts held over from
  // another.
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("uterm-dlg-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "registry");
    setenv("VORLICK_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    std::ofstream(dir_ / "vorlick.ini")
        << "[SCANNER]\nID=ABC123\nVirtKB=1\n[TCPIP]\nServer=127.0.0.1\nPort=9\n";
    platform::OverrideProgramFile((dir_ / "vorlick").string());
    texts::FreeMsgManager();
    ClosingRequested = false;
    TakeQueue();
    form_ = std::make_unique<TTermN>();
    form_->show();
  }
  void TearDown() override {
    // Setting ClosingRequested lets the connection thread end. The form is freed only after the
    // thread stops or five seconds pass. The flag is then cleared so the next test's form can
    // connect.
    ClosingRequested = true;
    if (!QTest::qWaitFor([this] { return !form_->ConnectionRunning(); }, 5000)) {
      ADD_FAILURE() << "connection thread did not end";
    }
    form_.reset();
    ClosingRequested = false;
    texts::FreeMsgManager();
    platform::OverrideProgramFile("");
    fs::remove_all(dir_);
  }
  std::string Key() const { return platform::Protected().ScrambleKeyOrDefault(); }
  // Runs ACT once a modal dialog of type T is open.
  template <class T>
  static void WhenOpen(std::function<void(T&)> act) {
    // The click that opens a modal dialog returns only once the dialog closes, so the action must
    // be queued first. It runs from the dialog's own event loop, after WaitFor polls until the
    // active modal widget is a T. A failing ASSERT_NE ends only this lambda, not the test.
    QTimer::singleShot(0, [act] {
      T* open = nullptr;
      testing_qt::WaitFor([&] {
        open = dynamic_cast<T*>(QApplication::activeModalWidget());
        return open != nullptr;
      });
      ASSERT_NE(open, nullptr);
      act(*open);
    });
  }

  fs::path dir_;
  std::unique_ptr<TTermN> form_;
};

TEST_F(TerminalDialogs, KeyboardTextIsSentAsTheInputLine) {
  ASSERT_TRUE(form_->btKeys->isVisible());
  form_->EditSend->setText("old");
  WhenOpen<TDlgOnScreenKeys>([](TDlgOnScreenKeys& keys) {
    EXPECT_EQ(keys.InputText(), "");  // emptied for each use
    for (const char* k : {"btNum4", "btNum2"}) {
      QTest::mouseClick(keys.findChild<QPushButton*>(k), Qt::LeftButton);
    }
    QTest::mouseClick(keys.btNumOK, Qt::LeftButton);
  });
  // Returns only after the queued action has closed the dialog.
  QTest::mouseClick(form_->btKeys, Qt::LeftButton);
  auto sent = TakeQueue();
  ASSERT_EQ(sent.size(), 1u);
  // Messages are scrambled with the key, so reading back with the same key gives the digits in
  // click order: btNum4 and then btNum2 make "42".
  EXPECT_EQ(protocol::DescribeMessage(sent[0], Key()).text, "42");
  EXPECT_TRUE(form_->EditSend->text().isEmpty());

  // Cancel sends nothing and leaves the input line alone.
  form_->EditSend->setText("kept");
  WhenOpen<TDlgOnScreenKeys>([](TDlgOnScreenKeys& keys) {
    QTest::mouseClick(keys.findChild<QPushButton*>("btNum1"), Qt::LeftButton);
    QTest::mouseClick(keys.btCancel, Qt::LeftButton);
  });
  QTest::mouseClick(form_->btKeys, Qt::LeftButton);
  EXPECT_TRUE(TakeQueue().empty());
  EXPECT_EQ(form_->EditSend->text(), "kept");
}

TEST_F(TerminalDialogs, HostInputModeReachesTheKeyboard) {
  auto& keys = form_->OnScreenKeys();
  form_->ReceiveBatch({"I PWD"});
  EXPECT_EQ(keys.edInput->echoMode(), QLineEdit::Password);
  form_->ReceiveBatch({"I NUM"});
  EXPECT_EQ(keys.edInput->echoMode(), QLineEdit::Normal);
}

// Sends one press at FROM, one move to TO with the left button held, and a release, all in the
// area's coordinates. Together they make one straight stroke.
void Draw(TDlgSignature& d, QPoint from, QPoint to) {
  QWidget* area = d.imSignature;
  QMouseEvent down(QEvent::MouseButtonPress, from, area->mapToGlobal(from), Qt::LeftButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(area, &down);
  QMouseEvent move(QEvent::MouseMove, to, area->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(area, &move);
  QMouseEvent up(QEvent::MouseButtonRelease, to, area->mapToGlobal(to), Qt::LeftButton,
                 Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(area, &up);
}

TEST_F(TerminalDialogs, SignatureForTheHost) {
  bool heldOff = false;
  WhenOpen<TDlgSignature>([&heldOff](TDlgSignature& d) {
    // Read while the dialog is open: the form holds off disconnects while the operator signs. The
    // checks after ReceiveBatch show they are allowed again.
    heldOff = !DisconnectAllowed;
    Draw(d, {20, 100}, {200, 100});
    QTest::mouseClick(d.btOK, Qt::LeftButton);
  });
  form_->ReceiveBatch({"X", "I PWD"});
  EXPECT_TRUE(heldOff);
  EXPECT_TRUE(DisconnectAllowed);
  EXPECT_EQ(form_->EditSend->echoMode(), QLineEdit::Password);  // the batch went on
  auto sent = TakeQueue();
  ASSERT_EQ(sent.size(), 1u);
  // The message is 'X', then base64 of a BMP, then '\n', so it carries at least one byte of
  // picture.
  ASSERT_GT(sent[0].size(), 2u);
  EXPECT_EQ(sent[0][0], 'X');
  EXPECT_EQ(sent[0].back(), '\n');
  QImage picture;
  // Drops the leading 'X' and the trailing newline before decoding.
  ASSERT_TRUE(picture.loadFromData(
      QByteArray::fromBase64(QByteArray::fromStdString(sent[0].substr(1, sent[0].size() - 2))),
      "BMP"));
  // The stroke from (20,100) to (200,100) passes through (100,100), while (100,50) is never
  // touched and stays white.
  EXPECT_EQ(picture.pixelColor(100, 100), QColor(Qt::black));
  EXPECT_EQ(picture.pixelColor(100, 50), QColor(Qt::white));
  for (QObject* child : form_->children()) {  // freed
    EXPECT_EQ(dynamic_cast<TDlgSignature*>(child), nullptr);
  }

  // Cancelled: "K#C".
  WhenOpen<TDlgSignature>([](TDlgSignature& d) { QTest::mouseClick(d.btCancel, Qt::LeftButton); });
  // Cancel sends the escape key message "K#C" instead of a picture.
  form_->ReceiveBatch({"X"});
  EXPECT_EQ(TakeQueue(), std::vector<std::string>{"K#C\n"});
  EXPECT_TRUE(DisconnectAllowed);
}

}  // namespace
