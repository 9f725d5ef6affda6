// The road of a scan up to the window: the reference adapter reads lines
// from a FIFO in a temporary program folder and the terminal types each code,
// framed by "|", into the active window of the application.
#include <QtCore/qtestsupport_core.h>
#include <QtWidgets/qtestsupport_widgets.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "device/scanner/barcodereader.h"
#include "platform/codepage.h"
#include "program_folder.h"

namespace {

class KeyRecorder : public QWidget {
 public:
  QString typed;

 protected:
  void keyPressEvent(QKeyEvent* event) override { typed += event->text(); }
};

QString Typed(const std::string& bytes) {
  return QString::fromStdU16String(platform::AnsiToUtf16(bytes));
}

class ScannerToWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "test_scanner_fifo";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
  }
  static void TearDownTestSuite() { app_.reset(); }

  void SetUp() override {
    fifo_ = folder_.Path("scanner.fifo").string();
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    folder_.AddLibrary(LIB_READERSYMBOL, "readersymbol.so");
    std::ofstream(folder_.Path("readersymbol.conf"))
        << "# test scanner\nDevice = " << fifo_ << "\n";
    window_.resize(240, 320);
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }

  void TearDown() override {
    device::StopScanner();
    device::FinalizeReader();
  }

  // Writes BYTES to the FIFO the adapter reads, waiting for it to take
  // what does not fit into the pipe at once.
  void Scan(const std::string& bytes) {
    const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << "no reader on the FIFO: " << std::strerror(errno);
    ::fcntl(fd, F_SETFL, 0);
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0) << std::strerror(errno);
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }

  // Waits (bounded, only against hanging) until the window got TAIL last.
  void WaitForTyped(const QString& tail) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_.typed.endsWith(tail); }, 20000))
        << window_.typed.toStdString();
  }

  static inline std::unique_ptr<QApplication> app_;
  TempProgramFolder folder_;
  std::string fifo_;
  KeyRecorder window_;
};

TEST_F(ScannerToWindow, LinesFromTheFifoArriveAsFramedCodes) {
  device::StartScanner();
  ASSERT_TRUE(device::ReaderLoaded());

  Scan("4006381333931\n");
  WaitForTyped("|4006381333931|");
  EXPECT_EQ(window_.typed, "|4006381333931|");
  EXPECT_THAT(folder_.LogTexts(),
              ::testing::Contains("CallBack Barcode, ReadCode:4006381333931, Kind:LINE, ErrMsg:"));

  // CR LF endings, empty lines, a code in several writes.
  window_.typed.clear();
  Scan("5901234123457\r\n\n\r\n47");
  Scan("11\n");
  WaitForTyped("|4711|");
  EXPECT_EQ(window_.typed, "|5901234123457||4711|");

  // Once stopped, the adapter has let go of the device: no reader is left.
  device::StopScanner();
  EXPECT_LT(::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK), 0);
  EXPECT_EQ(errno, ENXIO);
}

// A serial scanner, played by a pseudo terminal: codes arrive, and when the
// device goes away the adapter says so and the terminal logs it.
TEST_F(ScannerToWindow, SerialDeviceAndItsLoss) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string device = ::ptsname(master);
  std::ofstream(folder_.Path("readersymbol.conf")) << "DEVICE=" << device << "\nbaud=115200\n";

  device::StartScanner();
  ASSERT_TRUE(device::ReaderLoaded());
  const std::string scan = "9780201633610\r\n";
  ASSERT_EQ(::write(master, scan.data(), scan.size()), static_cast<ssize_t>(scan.size()));
  WaitForTyped("|9780201633610|");
  EXPECT_EQ(window_.typed, "|9780201633610|");

  ::close(master);
  const std::string error = ("Barcodereader error:" + device + ": ").substr(0, 20 + 51);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (const std::string& line : folder_.LogTexts()) {
          if (line.starts_with(error)) return true;
        }
        return false;
      },
      20000));
  EXPECT_EQ(window_.typed, "|9780201633610|");
}

TEST_F(ScannerToWindow, CodesOfAnyBytesNeverCrash) {
  device::StartScanner();
  ASSERT_TRUE(device::ReaderLoaded());

  std::string all_bytes;
  for (int b = 1; b < 256; ++b) {
    if (b != '\n') all_bytes += static_cast<char>(b);
  }
  const std::string huge(100000, 'x');
  const std::string with_zero(
      "12\0"
      "34",
      5);
  Scan(all_bytes + "\n" + huge + "\n" + with_zero + "\nEND\n");
  WaitForTyped("|END|");

  const QString expected = Typed("|" + all_bytes.substr(0, 51) + "|") +
                           Typed("|" + huge.substr(0, 51) + "|") + "|12|" + "|END|";
  EXPECT_EQ(window_.typed, expected);
}

TEST_F(ScannerToWindow, CallbackFromAnyThreadTypesOnlyCodes) {
  // Straight to the callback, as an adapter's own thread calls it: a scan
  // with only an error types nothing; a code with an error is still typed.
  std::thread adapter([] {
    device::ScanCallback("", "", "no decode");
    device::ScanCallback("4711", "EAN8", "");
    device::ScanCallback("08", "", "weak");
  });
  adapter.join();
  WaitForTyped("|08|");
  EXPECT_EQ(window_.typed, "|4711||08|");
}

TEST_F(ScannerToWindow, ScansReachTheWindowWithoutFocusOrAreDroppedWithALogLine) {
  // Another window takes the focus and goes away: none of ours has it, and
  // the scan still reaches the window that had it last.
  auto other = std::make_unique<KeyRecorder>();
  other->show();
  other->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(other.get()));
  other.reset();
  ASSERT_EQ(QGuiApplication::focusWindow(), nullptr);
  device::ScanCallback("1111", "", "");
  WaitForTyped("|1111|");
  EXPECT_EQ(window_.typed, "|1111|");

  // No window shown at all: nothing can take it, and the log says so.
  window_.hide();
  device::ScanCallback("2222", "", "");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        for (const std::string& line : folder_.LogTexts()) {
          if (line.starts_with("Typed input of 6 characters dropped: no window")) return true;
        }
        return false;
      },
      5000));
  EXPECT_EQ(window_.typed, "|1111|");
}

}  // namespace
