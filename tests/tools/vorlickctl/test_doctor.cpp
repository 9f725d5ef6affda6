// vorlickctl doctor on a device made wrong in one way at a time. The command
// runs as an ordinary user (as the super-user every file is writable): when
// the tests run as root, as "nobody" through setpriv.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "support/tlscerts.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;

// A listening socket that stands for the host (never accepts: the
// connection completes in the kernel's backlog, which must hold one for
// each doctor run of a test).
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
};

// A TLS host with one certificate: finishes each handshake, then closes.
struct TlsHost : Listener {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  std::thread worker;
  explicit TlsHost(const testing_tls::TestCert& cert) {
    SSL_CTX_use_certificate(ctx, cert.cert);
    SSL_CTX_use_PrivateKey(ctx, cert.key);
    worker = std::thread([this] {
      for (int c; (c = ::accept(fd, nullptr, nullptr)) >= 0;) {
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, c);
        if (SSL_accept(ssl) == 1) SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(c);
      }
    });
  }
  ~TlsHost() {
    ::shutdown(fd, SHUT_RDWR);  // ends the accept
    worker.join();
    SSL_CTX_free(ctx);
  }
};

// A Unix socket standing for the session's Wayland display.
struct FakeDisplay {
  int fd = -1;
  explicit FakeDisplay(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::chmod(path.c_str(), 0777);
  }
  ~FakeDisplay() { ::close(fd); }
};

void Put(const fs::path& p, const std::string& text, unsigned mode = 0600) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, fs::perms(mode));
}

// P as the user doctor runs as cannot read it: root's alone when the tests
// run as root (a mode keeps no super-user out, so doctor drops to "nobody"),
// else no read bits at all.
void Unreadable(const fs::path& p) {
  if (::geteuid() == 0 && ::chown(p.c_str(), 0, 0) != 0) ADD_FAILURE() << "chown " << p;
  fs::permissions(p, fs::perms(::geteuid() == 0 ? 0600 : 0));
}

class Doctor : public ::testing::Test {
 public:
  fs::path dir_;
  Listener host_;

  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("doctor-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "prog");
    fs::create_directories(dir_ / "run");
    fs::permissions(dir_, fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Prog(const std::string& name) const { return dir_ / "prog" / name; }

  // A device with nothing wrong.
  void MakeReady() {
    fs::copy_file(READERSYMBOL, Prog("readersymbol.so"), fs::copy_options::overwrite_existing);
    Put(Prog("vorlick.ini"),
        "[TCPIP]\nServer=127.0.0.1\nPort=" + std::to_string(host_.port) +
            "\n[Scanner]\nID=T00001\n",
        0644);
    Put(Prog("vorlick-protected.ini"),
        "AdminPassword=site-own\nUnlockSequence=123456\nUpdatePublicKey=" + std::string(64, 'b') +
            "\n");
    Put(Prog("scanner.fifo"), "", 0644);
    Put(Prog("readersymbol.conf"), "Device=" + Prog("scanner.fifo").string() + "\n", 0644);
  }

  // Runs doctor; stdout in OUT, the exit status returned. INSTALLED: the
  // copy of vorlickctl in the program folder, without --dir, as an
  // administrator runs the installed one.
  int Run(std::string& out, bool withDisplay = true, bool installed = false) {
    const bool root = ::geteuid() == 0;
    if (root) {
      for (const auto& e : fs::recursive_directory_iterator(dir_)) {
        if (::lchown(e.path().c_str(), kNobody, kNobody) != 0) return -1;
      }
      if (::chown(dir_.c_str(), kNobody, kNobody) != 0) return -1;
    }
    std::unique_ptr<FakeDisplay> display;
    std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY VORLICK_PROTECTED= HOME=" + dir_.string() +
                      " XDG_RUNTIME_DIR=" + (dir_ / "run").string() +
                      " VORLICK_REGISTRY_DIR=" + (dir_ / "registry").string();
    if (withDisplay) {
      display = std::make_unique<FakeDisplay>((dir_ / "run" / "wayland-9").string());
      env += " WAYLAND_DISPLAY=wayland-9";
    }
    if (ownerOverride_) ownerOverride_();
    std::string cmd = env + (root ? " setpriv --reuid=65534 --regid=65534 --clear-groups " : " ") +
                      (installed ? Prog("vorlickctl").string() + " doctor --timeout 2000"
                                 : std::string(VORLICKCTL) + " doctor --timeout 2000 --dir " +
                                       (dir_ / "prog").string());
    FILE* p = ::popen(cmd.c_str(), "r");
    out = "\n";  // every line, the first too, starts after a line end
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int raw = ::pclose(p);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  // Runs after the fixture has been handed to the user, before doctor.
  std::function<void()> ownerOverride_;
};

TEST_F(Doctor, AReadyDeviceIsReady) {
  MakeReady();
  std::string out;
  EXPECT_EQ(Run(out), 0) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
  EXPECT_NE(
      out.find("OK    host       127.0.0.1:" + std::to_string(host_.port) + " accepts connections"),
      std::string::npos)
      << out;
  EXPECT_NE(out.rfind("\nready\n"), std::string::npos) << out;
}

// The installed vorlickctl, run without --dir, checks the terminal's log
// beside it, not a log of its own.
TEST_F(Doctor, WithoutDirTheTerminalsLogIsChecked) {
  MakeReady();
  fs::copy_file(VORLICKCTL, Prog("vorlickctl"));
  Put(Prog("vorlick.err.txt"), "", 0444);
  std::string out;
  EXPECT_EQ(Run(out, true, true), 1) << out;
  EXPECT_NE(
      out.find("\nFAIL  log        " + Prog("vorlick.err.txt").string() + " cannot be written"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("vorlickctl.err.txt"), std::string::npos) << out;
}

// Each case breaks one thing; doctor names it in the right line and the
// exit status tells whether the device can run.
TEST_F(Doctor, EachFaultIsReportedInItsOwnLine) {
  struct Case {
    const char* what;
    std::function<void(Doctor&)> breakIt;
    const char* line;  // the start of the line that must appear
    int exitCode;
    bool display = true;
    size_t complaints = 1;
    const char* also = nullptr;    // the start of another line that must appear
    const char* absent = nullptr;  // a text that must not appear
  } cases[] = {
      {"no scanner ID",
       [](Doctor& d) { Put(d.Prog("vorlick.ini"), "[TCPIP]\nServer=127.0.0.1\n", 0644); },
       "FAIL  settings   Scanner ID is missing: the terminal does not connect", 1, true, 1,
       "WARN  host       not checked"},
      // Terminals set up this way connect: a warning, and the host is checked.
      {"scanner ID of three characters",
       [](Doctor& d) {
         Put(d.Prog("vorlick.ini"),
             "[TCPIP]\nServer=127.0.0.1\nPort=" + std::to_string(d.host_.port) +
                 "\n[Scanner]\nID=T01\n",
             0644);
       },
       "WARN  settings   Scanner ID \"T01\" has 3 characters; it needs exactly 6: the terminal "
       "connects, but the setup dialog does not close with it",
       0, true, 1, "OK    host       127.0.0.1:"},
      {"settings file unreadable",
       [](Doctor& d) { d.ownerOverride_ = [&d] { Unreadable(d.Prog("vorlick.ini")); }; },
       "FAIL  settings   cannot read ", 1, true, 1, nullptr, "missing"},
      {"protected file unreadable",
       [](Doctor& d) { d.ownerOverride_ = [&d] { Unreadable(d.Prog("vorlick-protected.ini")); }; },
       "FAIL  protected  cannot read ", 1, true, 1, nullptr, "AdminPassword"},
      {"scanner device unreadable",
       [](Doctor& d) { d.ownerOverride_ = [&d] { Unreadable(d.Prog("scanner.fifo")); }; },
       "FAIL  scanner    scanner device: cannot read ", 1},
      {"roll-back allowed",
       [](Doctor& d) {
         std::ofstream(d.Prog("vorlick-protected.ini"), std::ios::app)
             << "UpdateAllowDowngrade=1\nUpdateMaxBytes=1000000\n";
       },
       "WARN  update     UpdateAllowDowngrade=1: an older signed version is installed too", 0, true,
       1, "OK    update     an update unpacks to at most 1000000 bytes (UpdateMaxBytes set)"},
      {"update bound unusable",
       [](Doctor& d) {
         std::ofstream(d.Prog("vorlick-protected.ini"), std::ios::app) << "UpdateMaxBytes=1G\n";
       },
       "WARN  update     UpdateMaxBytes is not a number of bytes, so an update unpacks to at most "
       "268435456 bytes",
       0},
      {"host down",
       [](Doctor& d) {
         Put(d.Prog("vorlick.ini"), "[TCPIP]\nServer=127.0.0.1\nPort=1\n[Scanner]\nID=T00001\n",
             0644);
       },
       "FAIL  host       127.0.0.1:1: Connection refused", 1},
      {"default password",
       [](Doctor& d) {
         Put(d.Prog("vorlick-protected.ini"),
             "UnlockSequence=123456\nUpdatePublicKey=" + std::string(64, 'b') + "\n");
       },
       "WARN  password   the administrator password is the published default", 0},
      {"unusable unlock sequence",
       [](Doctor& d) {
         Put(d.Prog("vorlick-protected.ini"),
             "AdminPassword=a\nUnlockSequence=123\nUpdatePublicKey=" + std::string(64, 'b') + "\n");
       },
       "FAIL  unlock     UnlockSequence is not six digits", 1},
      {"protected file readable by all",
       [](Doctor& d) { fs::permissions(d.Prog("vorlick-protected.ini"), fs::perms(0644)); },
       "FAIL  protected", 1},
      {"no update key",
       [](Doctor& d) {
         Put(d.Prog("vorlick-protected.ini"), "AdminPassword=a\nUnlockSequence=123456\n");
       },
       "WARN  update     no UpdatePublicKey", 0},
      {"site key too short",
       [](Doctor& d) {
         std::ofstream(d.Prog("vorlick-protected.ini"), std::ios::app) << "ConfigCodeKey=short\n";
       },
       "FAIL  configcode ConfigCodeKey is shorter than 16 characters", 1},
      {"folder not writable",
       [](Doctor& d) {
         d.ownerOverride_ = [&d] {
           if (::chown(d.Prog("").c_str(), 0, 0) != 0) return;
           fs::permissions(d.Prog(""), fs::perms(0755));
           if (::geteuid() != 0) fs::permissions(d.Prog(""), fs::perms(0555));
         };
       },
       "FAIL  folder", 1, true, 2},  // the log cannot be created either
      {"key map line refused",
       [](Doctor& d) { Put(d.Prog("keymap.ini"), "F13=K#1\nF14=Jump\n", 0644); },
       "WARN  keymap     1 map line(s) refused", 0},
      {"adapter missing", [](Doctor& d) { fs::remove(d.Prog("readersymbol.so")); },
       "FAIL  scanner    adapter", 1},
      {"adapter without entry points",
       [](Doctor& d) {
         fs::copy_file(BHTLIB, d.Prog("readersymbol.so"), fs::copy_options::overwrite_existing);
       },
       "FAIL  scanner    adapter", 1},
      {"scanner device missing", [](Doctor& d) { fs::remove(d.Prog("scanner.fifo")); },
       "FAIL  scanner    the scanner device", 1},
      {"no display", [](Doctor&) {}, "FAIL  display", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "prog");
    fs::create_directories(dir_ / "prog");
    ownerOverride_ = nullptr;
    MakeReady();
    c.breakIt(*this);
    std::string out;
    EXPECT_EQ(Run(out, c.display), c.exitCode) << out;
    EXPECT_NE(out.find(std::string("\n") + c.line), std::string::npos) << out;
    // Only the broken check complains.
    const std::string verdict = std::string(c.line).substr(0, 4);
    size_t complaints = 0;
    for (size_t at = out.find("\n" + verdict); at != std::string::npos;
         at = out.find("\n" + verdict, at + 1)) {
      ++complaints;
    }
    EXPECT_EQ(complaints, c.complaints) << out;
    if (c.also) {
      EXPECT_NE(out.find(std::string("\n") + c.also), std::string::npos) << out;
    }
    if (c.absent) {
      EXPECT_EQ(out.find(c.absent), std::string::npos) << out;
    }
    if (::geteuid() == 0) {
      if (::chown(Prog("").c_str(), 0, 0) != 0) ADD_FAILURE() << "chown";
    }
    fs::permissions(Prog(""), fs::perms(0755));
  }
}

// With TLS on, the host's certificate is judged as the terminal judges it.
TEST_F(Doctor, TlsHostIsCheckedAgainstThePins) {
  auto cert = testing_tls::MakeCert("host");
  auto other = testing_tls::MakeCert("other");
  TlsHost tlsHost(*cert);
  struct Case {
    const char* what;
    std::string pin;
    int port;
    std::string line;
    int exitCode;
  } cases[] = {
      {"the host's pin", cert->pin, tlsHost.port,
       "OK    tls        127.0.0.1:" + std::to_string(tlsHost.port) +
           " speaks TLS 1.3, its certificate carries a pinned key",
       0},
      {"another key's pin", other->pin, tlsHost.port,
       "FAIL  tls        certificate of 127.0.0.1:" + std::to_string(tlsHost.port) +
           " does not match the pinned key (its pin is " + cert->pin + ")",
       1},
      {"a host that does not speak TLS", cert->pin, host_.port,
       "FAIL  tls        TLS handshake with 127.0.0.1:" + std::to_string(host_.port) + " failed",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeReady();
    Put(Prog("vorlick.ini"),
        "[TCPIP]\nServer=127.0.0.1\nPort=" + std::to_string(c.port) + "\nTLS=1\nTLSPin=" + c.pin +
            "\n[Scanner]\nID=T00001\n",
        0644);
    std::string out;
    EXPECT_EQ(Run(out), c.exitCode) << out;
    EXPECT_NE(out.find("\n" + c.line), std::string::npos) << out;
    const size_t failures = [&] {
      size_t n = 0;
      for (size_t at = out.find("\nFAIL"); at != std::string::npos; at = out.find("\nFAIL", at + 1))
        ++n;
      return n;
    }();
    EXPECT_EQ(failures, c.exitCode == 0 ? 0u : 1u) << out;
  }
}

TEST_F(Doctor, BadArgumentsGiveUsage) {
  std::string out;
  const std::string ctl = VORLICKCTL;
  for (const char* args : {" doctor --timeout 0", " doctor --timeout x", " doctor extra"}) {
    const int raw = std::system((ctl + args + " >/dev/null 2>&1").c_str());
    EXPECT_EQ(WEXITSTATUS(raw), 2) << args;
  }
  const int raw = std::system((ctl + " doctor --dir /no/such/folder >/dev/null 2>&1").c_str());
  EXPECT_EQ(WEXITSTATUS(raw), 1);
}

}  // namespace
