// The main form as an operator uses it: keys, buttons, taps, scans, layout.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/link/sendqueue.h"
#include "core/protocol/protocol.h"
#include "core/terminal/uterm.h"
#include "platform/error.h"
#include "platform/progfile.h"
#include "platform/protectedconfig.h"
#include "setup/forms/usetup.h"

namespace fs = std::filesystem;

#include "support/qtenv.h"

namespace {

const auto* kEnv = testing_qt::UseApplication<QApplication>();
using testing_qt::WaitFor;

std::vector<std::string> TakeQueue() {
  std::unique_lock lock(SendQueueLock);
  std::vector<std::string> out(SendQueue.begin(), SendQueue.end());
  SendQueue.clear();
  return out;
}

// A program folder with the given vorlick.ini; the host is never reached
// (port 9 on loopback refuses), which these tests do not need.
class Terminal : public ::testing::Test {
 protected:
  template <class Form = TTermN>
  void Install(const std::string& scannerSection) {
    dir_ = fs::path(testing::TempDir()) /
           ("uterm-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "registry");
    setenv("VORLICK_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    if (wholeIni_.empty()) {
      std::ofstream(dir_ / "vorlick.ini")
          << "[SCANNER]\nID=ABC123\n"
          << scannerSection << "[TCPIP]\nServer=127.0.0.1\nPort=9\n";
    } else {
      std::ofstream(dir_ / "vorlick.ini") << wholeIni_;
    }
    platform::OverrideProgramFile((dir_ / "vorlick").string());
    ClosingRequested = false;
    TakeQueue();
    form_ = std::make_unique<Form>();
  }
  void TearDown() override {
    ClosingRequested = true;
    if (form_) {
      if (!QTest::qWaitFor([this] { return !form_->ConnectionRunning(); }, 5000)) {
        ADD_FAILURE() << "connection thread did not end";
      }
      form_.reset();
    }
    ClosingRequested = false;
    platform::OverrideProgramFile("");
  }
  std::string Key() const { return platform::Protected().ScrambleKeyOrDefault(); }
  template <typename T>
  T* Find(const char* name) {
    return form_->findChild<T*>(name);
  }

  static inline int counter_ = 0;
  std::string wholeIni_;  // when set, the whole vorlick.ini of Install
  fs::path dir_;
  std::unique_ptr<TTermN> form_;
};

}  // namespace

TEST_F(Terminal, KeysAndButtonsBecomeHostMessages) {
  Install("F5isEscape=0\n");
  struct Case {
    int vk;
    const char* message;
  } keys[] = {{121, "K#10\n"}, {123, "K#12\n"}, {27, "K#C\n"}, {116, "K#5\n"}, {38, "K#U\n"}};
  for (const auto& k : keys) {
    EXPECT_TRUE(form_->HandleKey(k.vk));
    EXPECT_EQ(TakeQueue(), std::vector<std::string>{k.message}) << k.vk;
  }
  EXPECT_FALSE(form_->HandleKey('A'));  // goes on to the input line
  EXPECT_TRUE(TakeQueue().empty());

  // The Enter button with an empty line still sends "S".
  QTest::mouseClick(Find<QPushButton>("btEnter"), Qt::LeftButton);
  EXPECT_EQ(TakeQueue(), std::vector<std::string>{"S\n"});
  form_->EditSend->setText("Lot 42");
  QTest::mouseClick(Find<QPushButton>("btEnter"), Qt::LeftButton);
  auto sent = TakeQueue();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(protocol::DescribeMessage(sent[0], Key()).text, "Lot 42");
  EXPECT_TRUE(form_->EditSend->text().isEmpty());
  QTest::mouseClick(Find<QPushButton>("btF5"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>("btF7"), Qt::LeftButton);
  EXPECT_EQ(TakeQueue(), (std::vector<std::string>{"K#5\n", "K#7\n"}));
}

TEST_F(Terminal, F5AsEscapeAndTypedKeysThroughTheForm) {
  Install("F5isEscape=1\n");
  form_->show();
  QApplication::setActiveWindow(form_.get());
  QTest::mouseClick(Find<QPushButton>("btF5"), Qt::LeftButton);
  EXPECT_EQ(TakeQueue(), std::vector<std::string>{"K#C\n"});
  form_->EditSend->setFocus();
  QTest::keyClick(form_->EditSend, Qt::Key_F5);
  QTest::keyClicks(form_->EditSend, "ab");
  EXPECT_EQ(TakeQueue(), std::vector<std::string>{"K#C\n"});
  EXPECT_EQ(form_->EditSend->text(), "ab");
  QTest::keyClick(form_->EditSend, Qt::Key_Return);
  auto sent = TakeQueue();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(protocol::DescribeMessage(sent[0], Key()).text, "ab");
}

TEST_F(Terminal, SwipesOnTheDisplay) {
  Install("");
  form_->SBoxDisplayMouseDown(50);
  form_->SBoxDisplayMouseUp(60);  // exactly 10 pixels: nothing
  EXPECT_TRUE(TakeQueue().empty());
  form_->SBoxDisplayMouseDown(50);
  form_->SBoxDisplayMouseUp(61);
  form_->SBoxDisplayMouseDown(50);
  form_->SBoxDisplayMouseUp(39);
  EXPECT_EQ(TakeQueue(), (std::vector<std::string>{"K#D\n", "K#U\n"}));
  form_->SBoxDisplayDblClick();
  EXPECT_EQ(TakeQueue(), std::vector<std::string>{"S\n"});
}

TEST_F(Terminal, DisplayHeightFollowsTheClientHeight) {
  Install("");
  // A screen so coarse that the designed controls are already finger-sized.
  ::setenv("VORLICK_SCREEN_DPI", "60", 1);
  form_->show();
  form_->resize(240, 339);
  EXPECT_EQ(form_->SBoxDisplay->height(), 174);
  form_->resize(240, 600);
  EXPECT_EQ(form_->SBoxDisplay->height(), 434);
  EXPECT_EQ(form_->Screen().PictureFactor(), 1);
  form_->resize(480, 600);
  EXPECT_EQ(form_->Screen().PictureFactor(), 4);
  // Function buttons: two rows of four across the panel.
  EXPECT_EQ(Find<QPushButton>("btF4")->geometry(), QRect(360, 1, 120, 36));
  EXPECT_EQ(Find<QPushButton>("btEnter")->geometry(), QRect(360, 35, 120, 36));
  // The top strip's buttons stay at the right edge.
  EXPECT_EQ(form_->sbSetup->geometry(), QRect(480 - 58, 1, 34, 20));
  EXPECT_EQ(form_->LedConnected->x(), 480 - 80);
  ::unsetenv("VORLICK_SCREEN_DPI");
}

TEST_F(Terminal, KeyboardButtonAndTopPanelFollowTheSettings) {
  Install("VirtKB=0\nHidetoppanel=1\n");
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  EXPECT_FALSE(form_->btKeys->isVisible());
  EXPECT_EQ(form_->EditSend->width(), form_->SBoxDisplay->width());
  EXPECT_FALSE(Find<QWidget>("panHead")->isVisible());
  ASSERT_NE(form_->FMainMenu, nullptr);
  // The display starts at the top, where the host expects it, with the input
  // line below it; the menu bar lies along the bottom edge, below the panel.
  EXPECT_EQ(form_->SBoxDisplay->geometry(), QRect(0, 1, 240, 174));
  EXPECT_EQ(form_->EditSend->y(), 175);
  const QRect menu = form_->FMainMenu->geometry();
  EXPECT_TRUE(menu.isValid());
  EXPECT_EQ(menu.bottom(), form_->height() - 1);
  EXPECT_GT(menu.top(), Find<QWidget>("panMainError")->geometry().bottom());
  auto menus = form_->FMainMenu->actions();
  ASSERT_EQ(menus.size(), 1);
  EXPECT_EQ(menus[0]->text(), "Menu");
  QStringList items;
  for (auto* a : menus[0]->menu()->actions()) items << a->text();
  EXPECT_EQ(items, (QStringList{"Exit application", "Barcodeinput", "Setup"}));
  form_->close();
  form_.reset();

  Install("VirtKB=1\n");
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
  EXPECT_TRUE(form_->btKeys->isVisible());
  EXPECT_EQ(form_->EditSend->width(), form_->SBoxDisplay->width() - form_->btKeys->width() - 2);
  EXPECT_EQ(form_->FMainMenu, nullptr);
}

TEST_F(Terminal, StatusTextHidesTheFunctionButtons) {
  Install("");
  form_->show();
  form_->SetErrorText("No connection:127.0.0.1:9");
  EXPECT_EQ(Find<QLabel>("panMainError")->text(), "No connection:127.0.0.1:9");
  EXPECT_FALSE(Find<QPushButton>("btF1")->isVisible());
  form_->SetErrorText("");
  EXPECT_TRUE(Find<QPushButton>("btF1")->isVisible());
  EXPECT_TRUE(Find<QLabel>("panMainError")->text().isEmpty());
}

TEST_F(Terminal, ScansGoToTheHostOrToSetup) {
  Install("SendBIDClassification=1\n");
  form_->show();
  QApplication::setActiveWindow(form_.get());
  form_->EditSend->setFocus();
  // A scanner that types its code framed by "|": the code goes to the host
  // with its classification, and nothing reaches the input line.
  QTest::keyClicks(form_->EditSend, "|4006381333931|");
  auto sent = TakeQueue();
  ASSERT_EQ(sent.size(), 1u);
  auto info = protocol::DescribeMessage(sent[0], Key());
  EXPECT_EQ(info.kind, protocol::TMessageInfo::Kind::Barcode);
  EXPECT_EQ(info.text, "K134006381333931");
  EXPECT_TRUE(form_->EditSend->text().isEmpty());
  // The administrator password opens setup instead of reaching the host.
  QTest::keyClicks(
      form_->EditSend,
      QString::fromStdString("|" + platform::Protected().AdminPasswordOrDefault() + "|"));
  EXPECT_TRUE(TakeQueue().empty());
  EXPECT_TRUE(QTest::qWaitFor([this] { return form_->Setup().isVisible(); }, 2000));
}

TEST_F(Terminal, HostBatchesDrawAndPlaceButtons) {
  Install("");
  form_->ReceiveBatch({"C", "I PWD", "6 1000 2000 7000 6000 3 Done"});
  EXPECT_EQ(form_->EditSend->echoMode(), QLineEdit::Password);
  auto* b = Find<QPushButton>("HostButton3");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->text(), "Done");
  QTest::mouseClick(b, Qt::LeftButton);
  EXPECT_EQ(TakeQueue(), std::vector<std::string>{"K#3\n"});
  // A batch whose number does not convert ends with the conversion error;
  // the form keeps running.
  EXPECT_THROW(form_->ReceiveBatch({"2 1-2 0 0 0 1"}), platform::EConvertError);
  form_->ReceiveBatch({"I NUM"});
  EXPECT_EQ(form_->EditSend->echoMode(), QLineEdit::Normal);
}

// The host buttons on the form, oldest first.
std::vector<QPushButton*> HostButtons(TTermN& form) {
  std::vector<QPushButton*> out;
  for (auto* b : form.findChildren<QPushButton*>(Qt::FindDirectChildrenOnly)) {
    if (b->objectName().startsWith("HostButton")) out.push_back(b);
  }
  return out;
}

TEST_F(Terminal, HostButtonsStayOnTheFormAndEqualOnesAreNotStacked) {
  Install("");
  // A button reaching far beyond the form is cut at its edges.
  form_->ReceiveBatch({"6 0 0 2147483647 3000 1 W", "6 -2147483647 -2147483647 0 0 2 Z"});
  auto* wide = Find<QPushButton>("HostButton1");
  ASSERT_NE(wide, nullptr);
  EXPECT_TRUE(form_->rect().contains(wide->geometry())) << wide->width() << "x" << wide->height();
  EXPECT_EQ(wide->width(), form_->width());
  auto* outside = Find<QPushButton>("HostButton2");
  ASSERT_NE(outside, nullptr);
  EXPECT_TRUE(outside->geometry().isEmpty());

  // A host that sends its buttons with every screen keeps two buttons, and
  // so does the replay after a resize.
  const std::vector<std::string> screen = {"C", "6 1000 28000 7000 32000 1 Back",
                                           "6 17000 28000 23000 32000 4 Done"};
  for (int i = 0; i < 300; ++i) form_->ReceiveBatch(screen);
  form_->resize(form_->width(), form_->height() + 10);
  EXPECT_EQ(HostButtons(*form_).size(), 4u);
  // Another caption, number or rectangle is another button.
  form_->ReceiveBatch({"6 1000 28000 7000 32000 1 Undo", "6 1000 28000 7000 32000 5 Back",
                       "6 1000 28000 7000 32200 1 Back"});
  EXPECT_EQ(HostButtons(*form_).size(), 7u);
  // The reused button still acts.
  QPushButton* back = nullptr;
  for (auto* b : HostButtons(*form_)) {
    if (back == nullptr && b->text() == "Back" && b->objectName() == "HostButton1") back = b;
  }
  ASSERT_NE(back, nullptr);
  TakeQueue();
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(TakeQueue(), std::vector<std::string>{"K#1\n"});
}

TEST_F(Terminal, HostButtonsAreBoundedOldestFirstWithOneLogLine) {
  Install("");
  std::vector<std::string> batch;
  for (int i = 0; i < 300; ++i) {
    batch.push_back("6 " + std::to_string(i * 10) + " 0 " + std::to_string(i * 10 + 900) + " 900 " +
                    std::to_string(i) + " B" + std::to_string(i));
  }
  form_->ReceiveBatch(batch);
  const auto buttons = HostButtons(*form_);
  ASSERT_EQ(buttons.size(), TTermN::kMaxHostButtons);
  EXPECT_EQ(buttons.front()->text(), "B44");
  EXPECT_EQ(buttons.back()->text(), "B299");
  form_->ReceiveBatch({"6 0 0 100 100 999 More"});
  EXPECT_EQ(HostButtons(*form_).size(), TTermN::kMaxHostButtons);

  std::ifstream in(dir_ / "vorlick.err.txt");
  std::stringstream log;
  log << in.rdbuf();
  const std::string text = log.str();
  const std::string line = "More than 256 host buttons";
  const auto first = text.find(line);
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find(line, first + 1), std::string::npos) << text;
}

// Thousands of buttons in one batch: only those that stay become widgets,
// and the outcome is the one of placing them one by one.
TEST_F(Terminal, ABatchOfThousandsOfHostButtonsMakesOnlyTheButtonsThatStay) {
  Install("");
  struct CountButtons : QObject {
    int made = 0;
    bool eventFilter(QObject* o, QEvent* e) override {
      // Only buttons come into being in a batch; the child is not whole
      // yet when this arrives, so its kind cannot be asked.
      if (e->type() == QEvent::ChildAdded) ++made;
      return QObject::eventFilter(o, e);
    }
  } count;
  form_->installEventFilter(&count);
  std::vector<std::string> batch;
  for (int i = 0; i < 10000; ++i) {
    batch.push_back("6 " + std::to_string(i % 20 * 1000) + " 0 " +
                    std::to_string(i % 20 * 1000 + 900) + " 900 " + std::to_string(i) + " B" +
                    std::to_string(i));
  }
  form_->ReceiveBatch(batch);
  form_->removeEventFilter(&count);
  EXPECT_EQ(count.made, static_cast<int>(TTermN::kMaxHostButtons));
  const auto buttons = HostButtons(*form_);
  ASSERT_EQ(buttons.size(), TTermN::kMaxHostButtons);
  EXPECT_EQ(buttons.front()->text(), "B9744");
  EXPECT_EQ(buttons.back()->text(), "B9999");
  TakeQueue();
  QTest::mouseClick(buttons.back(), Qt::LeftButton);
  EXPECT_EQ(TakeQueue(), std::vector<std::string>{"K#9999\n"});
}

// The update configuration is written once per batch, by its last valid
// "U" (a host that sends thousands of them must not keep the terminal busy
// writing the file again and again).
TEST_F(Terminal, TheLastUpdateCommandOfABatchIsWrittenOnce) {
  Install("");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
  std::vector<std::string> batch;
  for (int i = 0; i < 16000; ++i) batch.push_back("U ftp" + std::to_string(i) + ";upd;pw");
  batch.push_back("U ftp-last;;");  // incomplete: ignored
  form_->ReceiveBatch(batch);
  int writes = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      if ((event->mask & IN_MOVED_TO) && event->len > 0 &&
          std::string(event->name) == "autoupdate.ini") {
        ++writes;
      }
      if (event->mask & IN_Q_OVERFLOW) writes += 1000;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  std::ifstream in(dir_ / "autoupdate.ini");
  std::stringstream ini;
  ini << in.rdbuf();
  fs::remove(dir_ / "autoupdate.ini");  // before the status timer opens the update
  EXPECT_EQ(writes, 1);
  EXPECT_NE(ini.str().find("FTPSERVER=ftp15999\n"), std::string::npos) << ini.str();
}

// A host button's click is a handler of outside input: an error in it is
// reported and ends there.
TEST_F(Terminal, AnErrorInAHostButtonsClickIsReportedAndTheFormGoesOn) {
  struct FailingQueue : TTermN {
    void QueueMessage(std::string) override { throw platform::Exception("queue refused"); }
  };
  Install<FailingQueue>("");
  form_->ReceiveBatch({"6 1000 2000 7000 6000 3 Done"});
  auto* b = Find<QPushButton>("HostButton3");
  ASSERT_NE(b, nullptr);
  QTest::mouseClick(b, Qt::LeftButton);
  std::ifstream in(dir_ / "vorlick.err.txt");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("queue refused"), std::string::npos) << log.str();
  EXPECT_TRUE(form_->isEnabled());
}

// Only a missing scanner ID, server or port keeps the terminal from
// connecting; values the setup dialog would not accept (a scanner ID of
// three characters, as terminals in the field were set up) still connect.
TEST_F(Terminal, ConnectsUnlessASettingIsMissing) {
  const struct {
    const char* ini;
    bool ready;
  } cases[] = {
      {"[SCANNER]\nID=T01\n[TCPIP]\nServer=127.0.0.1\nPort=9\n", true},
      {"[SCANNER]\nID=ABC123\n[TCPIP]\nServer=127.0.0.1\nPort=70000\n", true},
      {"[SCANNER]\nID=\n[TCPIP]\nServer=127.0.0.1\nPort=9\n", false},
      {"[SCANNER]\nID=T01\n[TCPIP]\nServer=\nPort=9\n", false},
      {"[SCANNER]\nID=T01\n[TCPIP]\nServer=127.0.0.1\nPort=0\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini);
    wholeIni_ = c.ini;
    Install("");
    EXPECT_EQ(form_->SettingsReady(), c.ready);
    TearDown();
  }
}

TEST_F(Terminal, ClosingWaitsForTheConnectionThread) {
  Install("");
  form_->show();
  ASSERT_TRUE(QTest::qWaitFor([this] { return form_->ConnectionRunning(); }, 5000));
  form_->close();
  EXPECT_TRUE(form_->isVisible());  // refused while the thread runs
  EXPECT_TRUE(ClosingRequested);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !form_->isVisible(); }, 5000));
  EXPECT_FALSE(form_->ConnectionRunning());
}

// Whatever the layout, the host's picture is never covered: a screenshot of
// the form shows the whole display area in the colour the host filled it with.
TEST_F(Terminal, NothingCoversTheHostPicture) {
  for (const char* settings :
       {"Hidetoppanel=1\nVirtKB=1\n", "Hidetoppanel=0\nVirtKB=1\n", "Hidetoppanel=1\nVirtKB=0\n"}) {
    Install(settings);
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    form_->ReceiveBatch({"H 0000FF", "C"});
    QApplication::processEvents();
    const QImage shot = form_->grab().toImage();
    const QRect display(form_->SBoxDisplay->mapTo(form_.get(), QPoint(0, 0)),
                        form_->SBoxDisplay->size());
    const QRgb fill = shot.pixel(display.center());
    EXPECT_NE(fill, qRgb(255, 255, 255)) << settings;
    int covered = 0;
    for (int y = display.top(); y <= display.bottom(); ++y) {
      for (int x = display.left(); x <= display.right(); ++x) covered += shot.pixel(x, y) != fill;
    }
    EXPECT_EQ(covered, 0) << settings << "display " << display.x() << "," << display.y();
    form_->close();
    form_.reset();
  }
}
