// The main form's support file: its stream, replayed as the replay tool
// does, gives the form's picture, also when the kept batches begin long
// after the host buttons, the smoothing and the background they depend on;
// and it says so when the dropped batches still show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QLocalSocket>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/link/sendqueue.h"
#include "core/protocol/protocol.h"
#include "core/screen/imagecanvas.h"
#include "core/terminal/application.h"
#include "core/terminal/uterm.h"
#include "platform/progfile.h"
#include "support/qtenv.h"
#include "update/unzip.h"

namespace fs = std::filesystem;

namespace {

const auto* kEnv = testing_qt::UseApplication<QApplication>();

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The host buttons a stream makes, as "NUMBER CAPTION L,T,R,B".
struct Buttons : screen::TScreenEffects {
  std::vector<std::string> made;
  void HostButton(int32_t n, const screen::TRect& b, std::string_view caption) override {
    made.push_back(std::to_string(n) + " " + std::string(caption) + " " + std::to_string(b.Left) +
                   "," + std::to_string(b.Top) + "," + std::to_string(b.Right) + "," +
                   std::to_string(b.Bottom));
  }
};

// The stream files replayed as "vorlickctl replay --led LED" does.
QImage Replay(const fs::path& stream, protocol::TColor led, int32_t factor,
              Buttons* buttons = nullptr) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(stream)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  Buttons none;
  screen::TScreen scr(screen::TImageCanvas::Factory(), buttons ? *buttons : none);
  scr.CreateScreenBitmap(factor == 4 ? 961 : 240);
  scr.SetLedColor(led);
  protocol::TReceiveDecoder decoder;
  for (const auto& f : files) {
    try {
      scr.RunBatch(decoder.Decode(Read(f)));
    } catch (const std::exception&) {
    }
  }
  return static_cast<screen::TImageCanvas&>(scr.Picture()).Image().copy();
}

struct Batch {
  protocol::TColor led;
  std::vector<std::string> lines;
};

// Batches of about 1 KiB that each draw a screen of their own.
std::vector<Batch> Screens(size_t count, bool clear) {
  std::vector<Batch> out;
  for (size_t i = 0; i < count; ++i) {
    Batch b{255, {}};
    if (clear) b.lines.push_back("C");
    for (int row = 2; row <= 18; ++row) {
      b.lines.push_back("P N 1 " + std::to_string(row) + " screen " + std::to_string(i) + " row " +
                        std::to_string(row) + std::string(30, '.'));
    }
    // Drawn with the pen width the picture's last line, frame or ellipse
    // left; over the text, seen at both factors.
    b.lines.push_back("4 2000 1000 5000 4000 1000 4000");
    b.lines.push_back("8 " + std::to_string(100 * i % 24000) + " 31000 0x0000FF");
    out.push_back(std::move(b));
  }
  return out;
}

class SupportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("supportfile-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "registry");
    setenv("VORLICK_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
    // Port 9 on loopback refuses: the form stays unconnected.
    std::ofstream(dir_ / "vorlick.ini")
        << "[SCANNER]\nID=ABC123\n[TCPIP]\nServer=127.0.0.1\nPort=9\n";
    platform::OverrideProgramFile((dir_ / "vorlick").string());
    ClosingRequested = false;
    NewForm(240, 339);
  }
  // A form of its own, shown at this size (wider than 260: factor 4) and
  // laid out: a later resize would make the picture anew.
  void NewForm(int width, int height) {
    if (form_) TearDownForm();
    ClosingRequested = false;
    form_ = std::make_unique<TTermN>();
    form_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    form_->resize(width, height);
    QTest::qWait(50);
  }
  void TearDownForm() {
    ClosingRequested = true;
    if (!QTest::qWaitFor([this] { return !form_->ConnectionRunning(); }, 5000)) {
      ADD_FAILURE() << "connection thread did not end";
    }
    form_.reset();
  }
  void TearDown() override {
    TearDownForm();
    ClosingRequested = false;
    platform::OverrideProgramFile("");
    fs::remove_all(dir_);
  }

  // Runs the batches, writes the support file and unpacks it into out/.
  void Run(const std::vector<Batch>& batches) {
    for (const auto& b : batches) {
      form_->Screen().SetLedColor(b.led);
      form_->ReceiveBatch(b.lines);
    }
    std::string error;
    const std::string path = form_->WriteSupportFile(&error);
    ASSERT_FALSE(path.empty()) << error;
    out_ = dir_ / ("out" + std::to_string(++runs_));
    ASSERT_GT(unzip::ExtractZip(path, out_.string() + "/", "*.*"), 0);
    readme_ = Read(out_ / "README.txt");
  }
  protocol::TColor Led() const {
    const size_t at = readme_.find("--led ");
    return at == std::string::npos ? 1 : std::stoul(readme_.substr(at + 6));
  }
  bool SaysExact() const {
    return readme_.find("replays into picture.png exactly") != std::string::npos;
  }

  fs::path dir_, out_;
  std::string readme_;
  int runs_ = 0;
  std::unique_ptr<TTermN> form_;
};

}  // namespace

TEST_F(SupportFile, ReplaysFromTheLastKeptBatchesOn) {
  // The buttons, the smoothing and the pen width come long before the
  // bound; every screen after them starts with C.
  struct Case {
    int width, height, factor;
  } cases[] = {{240, 339, 1}, {480, 640, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE("factor " + std::to_string(c.factor));
    NewForm(c.width, c.height);
    ASSERT_EQ(form_->Screen().PictureFactor(), c.factor);
    const std::string button = "6 1000 2000 6000 5000 3 OK";
    std::vector<Batch> batches{{255, {"H 0x00FF00", "C", button, "S 1", "2 0 0 0 0 1"}}};
    for (auto& b : Screens(100, true)) batches.push_back(std::move(b));
    Run(batches);
    EXPECT_TRUE(SaysExact()) << readme_;
    EXPECT_NE(readme_.find("earlier batch(es) of this picture not kept"), std::string::npos);
    const std::string prologue = Read(out_ / "stream" / "0000.stream");
    EXPECT_NE(prologue.find("S 0\n"), std::string::npos) << prologue;
    EXPECT_FALSE(fs::exists(out_ / "stream" / "0100.stream")) << "the bound kept too much";

    // The button where the host put it, and the picture.
    Buttons original, replayedButtons;
    screen::TScreen first(screen::TImageCanvas::Factory(), original);
    first.CreateScreenBitmap(c.factor == 4 ? 961 : 240);
    first.RunBatch({button});
    const QImage picture(QString::fromStdString((out_ / "picture.png").string()));
    const QImage replayed = Replay(out_ / "stream", Led(), c.factor, &replayedButtons);
    EXPECT_EQ(replayedButtons.made, original.made) << prologue;
    EXPECT_EQ(replayed.convertToFormat(QImage::Format_RGB32),
              picture.convertToFormat(QImage::Format_RGB32));
    EXPECT_FALSE(QImage(QString::fromStdString((out_ / "form.png").string())).isNull());
  }
}

TEST_F(SupportFile, BackgroundOfABatchBeforeTheConnectionIsKept) {
  // The first batch on the grey start background, the next once connected;
  // neither clears what the other drew.
  Run({{0, {"C", "P N 1 1 before"}}, {32768, {"P N 1 3 after", "P N 1 5 and more"}}});
  EXPECT_TRUE(SaysExact()) << readme_;
  EXPECT_EQ(Led(), 32768u);
  EXPECT_EQ(Read(out_ / "stream" / "0001.stream").rfind("H 0x808080\nC\n", 0), 0u);
  const QImage picture(QString::fromStdString((out_ / "picture.png").string()));
  EXPECT_EQ(Replay(out_ / "stream", Led(), 1).convertToFormat(QImage::Format_RGB32),
            picture.convertToFormat(QImage::Format_RGB32));
  // Without the added line the replay would differ: the check has a point.
  EXPECT_NE(picture.pixelColor(0, 0), QColor(Qt::white));
}

TEST_F(SupportFile, SaysWhenDroppedBatchesStillShow) {
  // A host that only ever draws over its picture, past the bound.
  std::vector<Batch> batches{{255, {"C", "P N 1 1 FIRST SCREEN"}}};
  for (auto& b : Screens(80, false)) {
    b.lines.erase(b.lines.begin(), b.lines.end() - 1);       // a pixel each, far from row 1
    b.lines.insert(b.lines.begin(), std::string(900, '7'));  // no drawing, only size
    batches.push_back(std::move(b));
  }
  Run(batches);
  EXPECT_FALSE(SaysExact()) << readme_;
  EXPECT_NE(readme_.find("does NOT replay into picture.png exactly"), std::string::npos) << readme_;
}

TEST(SingleInstanceChannel, AnswersSupportRequestsAndStillBringsToFront) {
  const fs::path folder = fs::path(testing::TempDir()) / ("instance-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  TSingleInstance instance(folder.string() + "/");
  ASSERT_TRUE(instance.Problem().isEmpty()) << instance.Problem().toStdString();
  int fronts = 0;
  instance.Claim([&] { ++fronts; });
  ASSERT_TRUE(instance.Owned());
  std::string answer = "/opt/vorlick/support-20260101-120000.zip";
  instance.OnSupportRequest([&](std::string* error) {
    if (answer.empty()) *error = "the folder is read-only";
    return answer;
  });

  // What a client sends, and the line it gets back (none for the others).
  auto ask = [&](const QByteArray& request) {
    QLocalSocket client;
    client.connectToServer(instance.Name());
    EXPECT_TRUE(client.waitForConnected(1000));
    client.write(request);
    client.flush();
    if (request.isEmpty() || request.startsWith("front")) {
      client.disconnectFromServer();
      QTest::qWait(100);
      return std::string();
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.canReadLine(); }, 5000)) << request.data();
    return client.readLine().toStdString();
  };
  EXPECT_EQ(ask("support\n"), answer + "\n");
  answer.clear();
  EXPECT_EQ(ask("support\n"), "error: the folder is read-only\n");
  // A writer that throws: reported, answered, and the channel stays.
  instance.OnSupportRequest([](std::string*) -> std::string {
    throw std::runtime_error("the support file cannot be made");
  });
  EXPECT_EQ(ask("support\n"),
            "error: writing the support file failed; the terminal's log has the report\n");
  EXPECT_EQ(fronts, 0);
  ask("front\n");
  EXPECT_EQ(fronts, 1);
  ask("");  // as older versions did: connect and leave
  EXPECT_EQ(fronts, 2);
  fs::remove_all(folder);
}
