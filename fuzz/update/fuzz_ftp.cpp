// Arbitrary server bytes against the FTP client: login, folder change and a
// download over socket pairs that hold the bytes, so every reply line, the
// passive reply and the data path see fuzzed input without a network.
//
// Input: one option byte, then the control connection's bytes up to the
// first NUL, then the data connection's bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "update/tcpip.h"

namespace {

class FuzzFtp : public T_FTP {
 public:
  FuzzFtp(std::string control, std::string data)
      : control_(std::move(control)), data_(std::move(data)) {}

 protected:
  // Each connection is one end of a socket pair whose other end has written
  // its bytes and is closed: the client reads them, then the end of stream.
  void OpenSocketOut(platform::SocketHandle& socket, uint16_t port, uint32_t address) override {
    Close(socket);
    const std::string& bytes = opened_++ == 0 ? control_ : data_;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      Trace(-1, "Failed to open output socket", TTraceLevel::tt_socket);
      return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(pair[1], bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(pair[1]);
    socket = pair[0];
    Trace(1,
          "Opened output socket " + std::to_string(port) + " to host " +
              platform::FormatIPv4(address) + " successfully; ID " + std::to_string(socket),
          TTraceLevel::tt_socket);
  }

 private:
  std::string control_;
  std::string data_;
  int opened_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 1 || size > 200'000) return 0;
  const uint8_t options = bytes[0];
  std::string rest(reinterpret_cast<const char*>(bytes + 1), size - 1);
  size_t split = rest.find('\0');
  std::string control = rest.substr(0, split);
  std::string data = split == std::string::npos ? std::string() : rest.substr(split + 1);

  std::ostringstream target;
  const bool into_target = options & 1;
  int64_t events = 0;
  {
    FuzzFtp ftp(control, data);
    ftp.Hostname = "127.0.0.1";
    ftp.URI = "app.zip";
    ftp.Timeout = 1000;
    ftp.DownloadTimeout = 3000;
    if (options & 2) ftp.MemoryLimit = 64;
    ftp.OnTrace = [&](int32_t, const std::string&, TTraceLevel, bool& abort) {
      if ((options & 4) && events > 0) abort = true;
    };
    ftp.OnDataReceived = [&](T_FTP&, t_ftp_mode, int32_t n) { events += n > 0 ? n : 0; };
    try {
      ftp.Login();
      ftp.ChangeDir("update/CE");
      ftp.Download(into_target ? &target : nullptr);
      // A completed download holds exactly what arrived, and what SIZE said.
      size_t held = into_target ? target.str().size() : ftp.Stream().Size();
      if (static_cast<int64_t>(held) != events) __builtin_trap();
      if (ftp.FileSize() > 0 && ftp.FileSize() != events) __builtin_trap();
      if (!into_target && held > ftp.MemoryLimit) __builtin_trap();
    } catch (const ETcpIpError&) {
      // Refusing bad server bytes is the expected outcome.
    }
  }
  return 0;
}
