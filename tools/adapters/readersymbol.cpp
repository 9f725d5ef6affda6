// Scanner adapter for Linux terminals whose scanner delivers codes as lines of
// text: a serial (or USB serial) scanner, or a FIFO that a test or another
// program writes to. Each line (LF, or CR LF) is one code, reported through
// the registered callback on the adapter's own thread; empty lines are
// skipped, lines longer than 4096 bytes are cut.
//
// Configuration: "readersymbol.conf" in the folder of this library.
//   # comment (also ";")
//   Device=/dev/ttyUSB0    the serial device or FIFO to read (required)
//   Baud=9600              serial line speed; ignored for FIFOs and files
// Keys are case-insensitive, blanks around names and values are ignored.
//
// InitScanner returns 0 (and says why on standard error) when the
// configuration or the device cannot be opened. A device that fails later is
// reported through the callback's error text and reopened every second.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#define READER_EXPORT extern "C" __attribute__((visibility("default")))

using ScanCallbackFn = void (*)(const char* read_code, const char* kind, const char* err_msg);

namespace {

constexpr size_t kMaxLine = 4096;
constexpr const char* kKind = "LINE";

struct Config {
  std::string device;
  speed_t speed = B9600;
};

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool SpeedFor(const std::string& text, speed_t& speed) {
  static const struct {
    const char* text;
    speed_t speed;
  } kSpeeds[] = {{"1200", B1200},   {"2400", B2400},     {"4800", B4800},
                 {"9600", B9600},   {"19200", B19200},   {"38400", B38400},
                 {"57600", B57600}, {"115200", B115200}, {"230400", B230400}};
  for (const auto& s : kSpeeds) {
    if (text == s.text) {
      speed = s.speed;
      return true;
    }
  }
  return false;
}

// The configuration file beside this library.
std::string ConfigPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ConfigPath), &info) == 0 || info.dli_fname == nullptr) {
    return "readersymbol.conf";
  }
  std::string path = info.dli_fname;
  const auto slash = path.find_last_of('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
         "readersymbol.conf";
}

bool ReadConfig(Config& config, std::string& error) {
  const std::string path = ConfigPath();
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Lower(Trim(line.substr(0, eq)));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "device") {
      config.device = value;
    } else if (key == "baud" && !SpeedFor(value, config.speed)) {
      error = path + ": unsupported Baud=" + value;
      return false;
    }
  }
  if (config.device.empty()) {
    error = path + ": no Device= line naming the scanner's device or FIFO";
    return false;
  }
  return true;
}

// Opens the device for reading without blocking. A FIFO is opened for
// writing as well, so it never reads as ended while no writer is connected.
int OpenDevice(const Config& config, std::string& error) {
  int fd = ::open(config.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES)
    fd = ::open(config.device.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + config.device + ": " + std::strerror(errno);
    return -1;
  }
  if (::isatty(fd)) {
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
      ::cfmakeraw(&tio);
      tio.c_cflag |= CLOCAL | CREAD;
      ::cfsetispeed(&tio, config.speed);
      ::cfsetospeed(&tio, config.speed);
      ::tcsetattr(fd, TCSANOW, &tio);
    }
  }
  return fd;
}

class Reader {
 public:
  ~Reader() { Stop(); }

  int32_t Start() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return 1;
    std::string error;
    config_ = Config{};
    if (!ReadConfig(config_, error) || (fd_ = OpenDevice(config_, error)) < 0) {
      std::fprintf(stderr, "readersymbol: %s\n", error.c_str());
      return 0;
    }
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      std::fprintf(stderr, "readersymbol: %s\n", std::strerror(errno));
      ::close(fd_);
      fd_ = -1;
      return 0;
    }
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "readersymbol: cannot start the reading thread: %s\n", e.what());
      CloseAll();
      return 0;
    }
    return 1;
  }

  // Joins the thread: once this returns no callback runs any more.
  void Stop() {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) {
      [[maybe_unused]] ssize_t n = ::write(wake_[1], "x", 1);
      thread_.join();
    }
    CloseAll();
    callback_.store(nullptr);
  }

  void SetCallback(ScanCallbackFn callback) { callback_.store(callback); }

 private:
  void CloseAll() {
    for (int* fd : {&fd_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }

  void Report(const char* code, const char* kind, const char* error) {
    if (ScanCallbackFn callback = callback_.load()) callback(code, kind, error);
  }

  // Waits for input or the stop pipe; false when stopping.
  bool WaitForInput() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return true;  // interrupted: the caller just reads again
    return fds[1].revents == 0;
  }

  void Run() {
    std::string line;
    char buf[512];
    for (;;) {
      if (fd_ < 0) {
        // Device lost: try again every second until it comes back.
        pollfd stop = {wake_[0], POLLIN, 0};
        if (::poll(&stop, 1, 1000) > 0) return;
        std::string error;
        fd_ = OpenDevice(config_, error);
        continue;
      }
      if (!WaitForInput()) return;
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[i] == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) Report(line.c_str(), kKind, "");
            line.clear();
          } else if (line.size() < kMaxLine) {
            line.push_back(buf[i]);
          }
        }
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        const std::string error =
            config_.device +
            (n == 0 ? ": device closed" : std::string(": ") + std::strerror(errno));
        Report("", "", error.c_str());
        ::close(fd_);
        fd_ = -1;
        line.clear();
      }
    }
  }

  std::mutex mutex_;
  std::thread thread_;
  Config config_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<ScanCallbackFn> callback_{nullptr};
};

Reader& TheReader() {
  static Reader reader;
  return reader;
}

}  // namespace

READER_EXPORT int32_t InitScanner() {
  return TheReader().Start();
}

READER_EXPORT void FinishScanner() {
  TheReader().Stop();
}

READER_EXPORT void RegisterCallBack(ScanCallbackFn callback) {
  TheReader().SetCallback(callback);
}
