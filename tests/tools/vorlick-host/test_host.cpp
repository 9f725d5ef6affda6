// vorlick-host as terminals meet it: the real program on loopback, plain
// sockets speaking the terminal's side of the protocol.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/protocol.h"
#include "support/tlscerts.h"

namespace {

constexpr int kWaitMs = 20000;               // only a hung host ever waits this long
constexpr size_t kLimit = 32 * 1024 * 1024;  // the host's longest line
const std::string kLimitText = std::to_string(kLimit);
const std::string kKey = "Tk7#host";

// The host program with its output on a pipe.
class Host {
 public:
  // fileLimit: the host's limit of open descriptors (0: as the test's).
  explicit Host(std::vector<std::string> args, std::string protectedFile = {},
                rlim_t fileLimit = 0) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      if (!protectedFile.empty()) setenv("VORLICK_PROTECTED", protectedFile.c_str(), 1);
      if (fileLimit > 0) {
        rlimit limit{fileLimit, fileLimit};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
      args.insert(args.begin(), {VORLICK_HOST, "--port", "0", "--bind", "127.0.0.1"});
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(VORLICK_HOST, argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    // Read all along, so that the host never waits for the pipe: a host
    // that logs a line for each of a thousand connections fills it long
    // before the test asks for a line.
    reader_ = std::thread([this] { Drain(); });
    for (std::string line; (line = Line()).rfind("listening on ", 0) != 0;) {
      if (line.empty()) {
        Stop(nullptr, SIGKILL);
        reader_.join();
        close(out_);
        throw std::runtime_error("host did not start");
      }
    }
  }
  ~Host() {
    if (pid_ > 0) Stop();
    reader_.join();  // the pipe ends with the host
    close(out_);
  }

  uint16_t Port() const { return port_; }
  pid_t Pid() const { return pid_; }

  // The next line the host printed for peer (other peers' lines are kept),
  // waiting at most waitMs for each line.
  std::string Next(const std::string& peer, int waitMs = kWaitMs) {
    std::string prefix = peer + " ";
    for (;;) {
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->rfind(prefix, 0) == 0) {
          std::string line = it->substr(prefix.size());
          pending_.erase(it);
          return line;
        }
      }
      std::string line = Line(waitMs);
      if (line.empty()) return "<no more output>";
      pending_.push_back(line);
    }
  }

  // Signals the host to stop; returns the exit status and the lines printed
  // until the end.
  int Stop(std::string* rest = nullptr, int signal = SIGTERM) {
    kill(pid_, signal);
    std::string all;
    for (const auto& line : pending_) all += line + "\n";  // read, not asked for
    for (std::string line; !(line = Line()).empty();) all += line + "\n";
    if (rest) *rest = all;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  // One line of output without its LF; empty at the end or after waitMs.
  std::string Line(int waitMs = kWaitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t lf = std::string::npos;
    arrived_.wait_for(lock, std::chrono::milliseconds(waitMs),
                      [&] { return (lf = buffer_.find('\n')) != std::string::npos || ended_; });
    if (lf == std::string::npos) return {};
    std::string line = buffer_.substr(0, lf);
    buffer_.erase(0, lf + 1);
    if (line.rfind("listening on ", 0) == 0) port_ = uint16_t(std::stoi(line.substr(13)));
    return line;
  }

  void Drain() {
    char chunk[4096];
    for (;;) {
      ssize_t n = read(out_, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      if (n <= 0) {
        ended_ = true;
      } else {
        buffer_.append(chunk, size_t(n));
      }
      arrived_.notify_all();
      if (ended_) return;
    }
  }

  pid_t pid_ = 0;
  int out_ = -1;
  uint16_t port_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::string buffer_;  // what the host printed and no one has asked for yet
  bool ended_ = false;
  std::deque<std::string> pending_;
};

// The terminal's end of a connection.
class Terminal {
 public:
  explicit Terminal(Host& host) : host_(host) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(host.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("connect");
    }
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    peer_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    EXPECT_EQ(Said(), "connected");
  }
  ~Terminal() { Close(); }

  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  void Raw(const std::string& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  }
  // The host's next log line about this terminal.
  std::string Said() { return host_.Next(peer_); }

  // Sends a message (with its LF), checks how the host printed it and
  // returns the screen it answered with ("" when the host says it sent none).
  std::string Exchange(const std::string& message, const std::string& printed) {
    Raw(message);
    EXPECT_EQ(Said(), printed);
    return Screen();
  }
  // The batch the host announces next: "sent NAME (N lines)", then N lines;
  // "" when the host says something else ("no answer").
  std::string Screen() {
    std::string sent = Said();
    lastName_ = sent;
    size_t open = sent.rfind(" (");
    if (sent.rfind("sent ", 0) != 0 || open == std::string::npos) return "";
    lastName_ = sent.substr(5, open - 5);
    int lines = std::stoi(sent.substr(open + 2));
    std::string batch;
    while (lines > 0) {
      size_t lf = in_.find('\n');
      if (lf != std::string::npos) {
        // The host's question for acknowledged delivery, which this
        // terminal does not offer (and a terminal's interpreter ignores),
        // is no part of a screen.
        if (in_.rfind("Y HELLO 1 ", 0) != 0) {
          batch += in_.substr(0, lf + 1);
          --lines;
        }
        in_.erase(0, lf + 1);
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      char chunk[4096];
      ssize_t n = poll(&p, 1, kWaitMs) > 0 ? recv(fd_, chunk, sizeof chunk, 0) : -1;
      if (n <= 0) return batch + "<connection ended>";
      in_.append(chunk, size_t(n));
    }
    return batch;
  }
  const std::string& LastName() const { return lastName_; }
  const std::string& Peer() const { return peer_; }

  // Messages as the terminal builds them, with the test's key.
  static std::string Ident(const std::string& id) {
    return protocol::IdentificationMessage(id, "vorlick", 10203);
  }
  static std::string Scan(const std::string& code) { return protocol::BarcodeMessage(code, kKey); }
  static std::string Type(const std::string& text) {
    return protocol::InputLineMessage(text, kKey);
  }

 private:
  Host& host_;
  int fd_ = -1;
  std::string peer_, in_, lastName_;
};

std::string WriteFile(const std::string& name, const std::string& bytes) {
  std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

bool Has(const std::string& batch, const std::string& line) {
  return ("\n" + batch).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

TEST(HostLog, PrintsEveryMessageDecoded) {
  Host host({"--key", kKey});
  Terminal t(host);
  struct Case {
    std::string sent, printed;
  } cases[] = {
      {Terminal::Ident("ABC123"),
       "identification: scanner \"ABC123\", program \"vorlick\", version \"10203\""},
      {"KCE(ABC123\n",
       "identification (malformed, expected KCE(ID#PROGRAM#VERSION, VERSION in digits, no closing "
       "parenthesis)): \"KCE(ABC123\""},
      {"KCE(ABC123#vorlick#10203)\n",
       "identification (malformed, expected KCE(ID#PROGRAM#VERSION, VERSION in digits, no closing "
       "parenthesis)): \"KCE(ABC123#vorlick#10203)\""},
      {"K#1\n", "key 1 (F1)"},
      {"K#12\n", "key 12 (F12)"},
      {"K#C\n", "key C (Clear or Escape)"},
      {"K#L\n", "key L (Left)"},
      {"K#U\n", "key U (Up)"},
      {"K#13\n", "key 13 (host button 13)"},
      {"K#013\n", "key 013 (not a key name the terminal sends)"},
      {Terminal::Type("Hello \"world\""), "input line: \"Hello \\\"world\\\"\""},
      {Terminal::Type(""), "input line: \"\""},
      {Terminal::Scan(std::string("40\x01\xFF"
                                  "1\\",
                                  6)),
       "barcode: \"40\\x01\\xFF1\\\\\""},
      {"SZZ01\n", "input line (not hexadecimal, cannot descramble): \"SZZ01\""},
      {"B123\n", "barcode (not hexadecimal, cannot descramble): \"B123\""},
      {protocol::SignatureMessage("Qk02AAAA"), "signature: 8 characters of signature text"},
      {"hello\tthere\r\n", "unknown line: \"hello\\x09there\\x0D\""},
      {"\n", "unknown line: \"\""},
  };
  for (const auto& c : cases) {
    t.Raw(c.sent);
    EXPECT_EQ(t.Said(), c.printed) << c.sent;
    if (c.sent[0] == 'X') {
      EXPECT_EQ(t.Said(), "signature not saved: not a bitmap file (6 bytes)");
    }
  }
  // Only printing: nothing is ever sent back.
  t.Close();
  EXPECT_EQ(t.Said(), "disconnected");
  std::string rest;
  EXPECT_EQ(host.Stop(&rest, SIGINT), 0);
  EXPECT_NE(rest.find("vorlick-host: stopped"), std::string::npos) << rest;
}

TEST(HostLog, SignaturesAreSavedAsPictureFiles) {
  const std::string dir = testing::TempDir() + "host-signatures-" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Host host({"--key", kKey, "--signatures", dir});
  Terminal t(host);
  // A bitmap file of 2 x 1 pixels, 24 bits: headers, one row padded to 8.
  std::string bmp = "BM";
  auto put32 = [&bmp](uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp += char((v >> (8 * i)) & 0xFF);
  };
  put32(62), put32(0), put32(54), put32(40), put32(2), put32(1);
  bmp += std::string("\x01\x00\x18\x00", 4);
  put32(0), put32(8), put32(0), put32(0), put32(0), put32(0);
  bmp += std::string(6, '\0') + std::string(2, '\0');
  ASSERT_EQ(bmp.size(), 62u);
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < bmp.size(); i += 3) {
    uint32_t n = uint8_t(bmp[i]) << 16;
    if (i + 1 < bmp.size()) n |= uint8_t(bmp[i + 1]) << 8;
    if (i + 2 < bmp.size()) n |= uint8_t(bmp[i + 2]);
    b64 += abc[(n >> 18) & 63];
    b64 += abc[(n >> 12) & 63];
    b64 += i + 1 < bmp.size() ? abc[(n >> 6) & 63] : '=';
    b64 += i + 2 < bmp.size() ? abc[n & 63] : '=';
  }
  std::vector<std::string> paths;
  for (int round = 1; round <= 2; ++round) {
    t.Raw(protocol::SignatureMessage(b64));
    EXPECT_EQ(t.Said(),
              "signature: " + std::to_string(b64.size()) + " characters of signature text");
    const std::string saved = t.Said();
    const std::string prefix = "signature saved: 2 x 1 pixels, 62 bytes, " + dir + "/signature-";
    ASSERT_EQ(saved.rfind(prefix, 0), 0u) << saved;
    paths.push_back(saved.substr(saved.find(dir)));
    std::ifstream in(paths.back(), std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_EQ(file.str(), bmp);
  }
  EXPECT_NE(paths[0], paths[1]);  // never replaced, also within one second
  t.Raw(protocol::SignatureMessage("Qk0*"));
  t.Said();
  EXPECT_EQ(t.Said(), "signature not saved: the text is not Base64");
  std::filesystem::remove_all(dir);
}

TEST(HostLog, KeyDefaultsToTheProtectedConfiguration) {
  std::string file = WriteFile("protected.ini", "# site values\nScrambleKey = " + kKey + "\n");
  Host host({}, file);
  Terminal t(host);
  t.Raw(Terminal::Scan("4006381333931"));
  EXPECT_EQ(t.Said(), "barcode: \"4006381333931\"");
}

TEST(HostScript, BlocksFollowIdentificationAndEachInputThenCycle) {
  std::string script = WriteFile("three.host",
                                 "# greeting\r\n"
                                 "C\r\n"
                                 "P N 1 1 One\r\n"
                                 "\r\n\r\n"
                                 "P N 1 3 Two\n"
                                 "# not sent\n"
                                 "B 1\n"
                                 "  \n"
                                 "P N 1 5 Three");
  Host host({"--key", kKey, "--script", script});
  const std::string one = "C\nP N 1 1 One\n", two = "P N 1 3 Two\nB 1\n", three = "P N 1 5 Three\n";
  {
    Terminal t(host);
    EXPECT_EQ(t.Exchange(Terminal::Ident("S1"),
                         "identification: scanner \"S1\", program "
                         "\"vorlick\", version \"10203\""),
              one);
    EXPECT_EQ(t.LastName(), "block 1 of 3");
    EXPECT_EQ(t.Exchange("K#5\n", "key 5 (F5)"), two);
    EXPECT_EQ(t.Exchange(Terminal::Scan("X1"), "barcode: \"X1\""), three);
    EXPECT_EQ(t.Exchange(Terminal::Type("ok"), "input line: \"ok\""), one);
    EXPECT_EQ(t.Exchange("K#2\n", "key 2 (F2)"), two);
    // A signature or junk does not move the script on.
    t.Raw(protocol::SignatureMessage("AAAA") + "junk\n" + "K#3\n");
    EXPECT_EQ(t.Said(), "signature: 4 characters of signature text");
    EXPECT_EQ(t.Said(), "signature not saved: not a bitmap file (3 bytes)");
    EXPECT_EQ(t.Said(), "unknown line: \"junk\"");
    EXPECT_EQ(t.Said(), "key 3 (F3)");
    EXPECT_EQ(t.Screen(), three);
  }
  // The same terminal after an idle disconnect: its current block again,
  // then on from there; another terminal starts at the beginning.
  Terminal again(host);
  again.Raw(Terminal::Ident("S1"));
  again.Said();
  EXPECT_EQ(again.Screen(), three);
  EXPECT_EQ(again.Exchange("K#1\n", "key 1 (F1)"), one);
  Terminal other(host);
  other.Raw(Terminal::Ident("S2"));
  other.Said();
  EXPECT_EQ(other.Screen(), one);
}

// --record: what the host sends each terminal, a stream file per write in a
// folder per connection, for vorlickctl lint and replay.
TEST(HostRecord, EachWriteIsAStreamFileInItsConnectionsFolder) {
  std::string script = WriteFile("record.host", "H 0xFFFFFF\nC\nP N 1 1 One\n\nP N 1 3 Two\n");
  const std::filesystem::path dir =
      testing::TempDir() + "host-record-" + std::to_string(getpid()) + "/streams";
  std::filesystem::remove_all(dir.parent_path());
  Host host({"--key", kKey, "--script", script, "--record", dir.string()});
  std::vector<std::string> sent;
  std::string peer;
  {
    Terminal t(host);
    peer = t.Peer();
    sent.push_back(t.Exchange(Terminal::Ident("REC001"),
                              "identification: scanner \"REC001\", program \"vorlick\", "
                              "version \"10203\""));
    sent.push_back(t.Exchange("K#1\n", "key 1 (F1)"));
    sent.push_back(t.Exchange("K#1\n", "key 1 (F1)"));
  }
  EXPECT_EQ(host.Stop(), 0);
  std::vector<std::filesystem::path> folders;
  for (const auto& e : std::filesystem::directory_iterator(dir)) folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  std::string name = peer;
  name[name.find(':')] = '-';
  EXPECT_EQ(folders[0].filename().string(), "000001-" + name + "-REC001");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folders[0])) ++files;
  // The host's question for acknowledged delivery is a write of its own,
  // first.
  EXPECT_EQ(files, sent.size() + 1);
  {
    std::ifstream in(folders[0] / "000001.stream", std::ios::binary);
    const std::string hello((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(hello.rfind("Y HELLO 1 ", 0), 0u) << hello;
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    const std::filesystem::path file = folders[0] / ("00000" + std::to_string(i + 2) + ".stream");
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, sent[i]) << file;
  }
}

TEST(HostDemo, PickingFlowFromSignOnToCompleteOrder) {
  Host host({"--key", kKey, "--demo"});
  Terminal t(host);
  auto step = [&](const std::string& message, const std::string& printed,
                  const std::string& screen) {
    std::string batch = t.Exchange(message, printed);
    EXPECT_EQ(t.LastName(), "screen " + screen) << printed;
    return batch;
  };
  std::string s = step(Terminal::Ident("D1"),
                       "identification: scanner \"D1\", program "
                       "\"vorlick\", version \"10203\"",
                       "sign-on");
  EXPECT_EQ(s.rfind("H 0xFFFFFF\nC\n", 0), 0u);  // white whatever the indicator shows
  EXPECT_TRUE(Has(s, "6 400 32377 7600 36518 1 Back")) << s;
  EXPECT_TRUE(Has(s, "6 16400 32377 23600 36518 4 Done")) << s;
  EXPECT_EQ(t.Exchange("K#4\n", "key 4 (F4)"), "");  // nothing to be done yet
  EXPECT_EQ(t.LastName(), "no answer");

  s = step(Terminal::Type("anna"), "input line: \"anna\"", "password");
  EXPECT_TRUE(Has(s, "I PWD")) << s;
  EXPECT_NE(s.find("anna"), std::string::npos);
  EXPECT_EQ(("\n" + s).find("\n6 "), std::string::npos) << "host buttons are sent once";
  // The password is never printed, only its length.
  s = step(Terminal::Type("s3cret!"), "input line: password entry, 7 characters (not shown)",
           "location");
  EXPECT_TRUE(Has(s, "B 1")) << s;

  // As the operator enters them: a typed location in any case, an EAN with
  // or without the classification prefix.
  struct Line {
    std::string location, typed, scanned, quantity;
  } lines[] = {{"A-12-03", "A-12-03", "4006381333931", "24"},
               {"B-04-17", "b-04-17", "K134012345678901", "6"},
               {"C-07-02", "C-07-02", "4098765432101", "5"}};
  for (const auto& l : lines) {
    EXPECT_NE(s.find(l.location), std::string::npos) << s;
    s = step(Terminal::Scan("Z-99-99"), "barcode: \"Z-99-99\"", "location with error");
    EXPECT_TRUE(Has(s, "B 3")) << s;
    EXPECT_NE(s.find("Wrong location \"Z-99-99\""), std::string::npos) << s;
    s = step(Terminal::Type(l.typed), "input line: \"" + l.typed + "\"", "item");
    s = step(Terminal::Scan("4000000000000"), "barcode: \"4000000000000\"", "item with error");
    EXPECT_TRUE(Has(s, "B 3")) << s;
    s = step(Terminal::Scan(l.scanned), "barcode: \"" + l.scanned + "\"", "quantity");
    EXPECT_TRUE(Has(s, "I NUM")) << s;
    for (const char* bad : {"0", "99", "2x", ""}) {
      s = step(Terminal::Type(bad), "input line: \"" + std::string(bad) + "\"",
               "quantity with error");
      EXPECT_TRUE(Has(s, "I NUM") && Has(s, "B 3")) << s;
    }
    s = step(Terminal::Type(l.quantity), "input line: \"" + l.quantity + "\"", "confirm");
    EXPECT_NE(s.find(" " + l.quantity + " of "), std::string::npos) << s;
    // F1 goes back to the quantity, which is then entered again.
    step("K#1\n", "key 1 (F1)", "quantity");
    step(Terminal::Type(l.quantity), "input line: \"" + l.quantity + "\"", "confirm");
    s = step("K#4\n", "key 4 (F4)", &l == &lines[2] ? "complete" : "location");
  }
  EXPECT_NE(s.find("35 pieces"), std::string::npos) << s;
  s = step(Terminal::Type(""), "input line: \"\"", "location");
  EXPECT_NE(s.find("4711-0816"), std::string::npos) << s;
  s = step("K#4\n", "key 4 (F4)", "sign-on");
  EXPECT_NE(s.find("You have signed off."), std::string::npos) << s;
}

TEST(HostDemo, OperatorTextCannotInjectCommands) {
  Host host({"--key", kKey, "--demo"});
  Terminal t(host);
  t.Raw(Terminal::Ident("D2"));
  t.Said();
  t.Screen();
  // A user name and a scanned code with line breaks come back as one line each.
  std::string s = t.Exchange(Terminal::Type("ann\nC\nB 9"), "input line: \"ann\\x0AC\\x0AB 9\"");
  EXPECT_NE(s.find("ann?C?B 9"), std::string::npos) << s;
  EXPECT_FALSE(Has(s, "B 9")) << s;
  t.Exchange(Terminal::Type("pw"), "input line: password entry, 2 characters (not shown)");
  s = t.Exchange(Terminal::Scan("X\nU evil;u;p"), "barcode: \"X\\x0AU evil;u;p\"");
  EXPECT_EQ(s.find("\nU "), std::string::npos) << s;
}

TEST(HostDemo, TerminalsKeepTheirOwnStateAcrossConnections) {
  Host host({"--key", kKey, "--demo"});
  Terminal a(host), b(host);
  for (Terminal* t : {&a, &b}) {
    t->Raw(Terminal::Ident(t == &a ? "A" : "B"));
    t->Said();
    t->Screen();
  }
  a.Exchange(Terminal::Type("anna"), "input line: \"anna\"");
  EXPECT_EQ(a.LastName(), "screen password");
  b.Exchange(Terminal::Type("bert"), "input line: \"bert\"");
  EXPECT_EQ(b.LastName(), "screen password");
  a.Exchange(Terminal::Type("pw"), "input line: password entry, 2 characters (not shown)");
  EXPECT_EQ(a.LastName(), "screen location");
  // b is still at its password: what it types is hidden.
  b.Exchange(Terminal::Type(""), "input line: password entry, 0 characters (not shown)");
  EXPECT_EQ(b.LastName(), "screen password with error");

  // a closes (idle) and comes back: same place, no beep on the redraw.
  a.Close();
  EXPECT_EQ(a.Said(), "disconnected");
  Terminal a2(host);
  a2.Raw("K#U\n");  // a queued key may overtake the identification
  EXPECT_EQ(a2.Said(), "key U (Up)");
  a2.Screen();  // not identified yet: shown the sign-on
  EXPECT_EQ(a2.LastName(), "screen sign-on");
  a2.Raw(Terminal::Ident("A"));
  a2.Said();
  std::string s = a2.Screen();
  EXPECT_EQ(a2.LastName(), "screen location");
  EXPECT_FALSE(Has(s, "B 1")) << s;
}

TEST(HostRobustness, JunkLongLinesAndBrokenConnectionsDisturbNoOne) {
  Host host({"--key", kKey, "--demo"});
  Terminal calm(host), wild(host);
  calm.Raw(Terminal::Ident("CALM"));
  calm.Said();
  calm.Screen();

  wild.Raw(std::string("\x00\x01\xFE junk\n", 9));
  EXPECT_EQ(wild.Said(), "unknown line: \"\\x00\\x01\\xFE junk\"");
  // Over the limit: dropped up to its LF, in pieces as the network delivers it.
  std::string huge(kLimit + 5, 'S');
  wild.Raw(huge.substr(0, 700000));
  wild.Raw(huge.substr(700000) + "\n" + "K#2\n");
  EXPECT_EQ(wild.Said(),
            "line longer than " + kLimitText + " bytes: dropping it up to its line feed");
  EXPECT_EQ(wild.Said(), "dropped a line of " + std::to_string(kLimit + 5) + " bytes");
  EXPECT_EQ(wild.Said(), "key 2 (F2)");
  wild.Screen();  // not identified yet: shown the sign-on
  EXPECT_EQ(wild.LastName(), "screen sign-on");
  // A line of exactly the limit still counts.
  wild.Raw("K#" + std::string(kLimit - 2, '7') + "\n");
  EXPECT_NE(wild.Said().find("... (" + std::to_string(kLimit - 2) + " bytes) (not a key name"),
            std::string::npos);
  // A key name the terminal never sends reaches no application.

  calm.Exchange(Terminal::Type("carl"), "input line: \"carl\"");
  EXPECT_EQ(calm.LastName(), "screen password");

  wild.Raw("K#1");  // and gone mid-line
  wild.Close();
  EXPECT_EQ(wild.Said(), "disconnected (dropped an unfinished line: \"K#1\")");
  Terminal gone(host);
  gone.Raw(std::string(kLimit + 1, 'x'));
  EXPECT_EQ(gone.Said(),
            "line longer than " + kLimitText + " bytes: dropping it up to its line feed");
  gone.Close();
  EXPECT_EQ(gone.Said(), "disconnected (dropped an unfinished line of " +
                             std::to_string(kLimit + 1) + " bytes)");

  calm.Exchange(Terminal::Type("pw"), "input line: password entry, 2 characters (not shown)");
  EXPECT_EQ(calm.LastName(), "screen location");
  EXPECT_EQ(host.Stop(), 0);
}

TEST(HostRobustness, TerminalThatNeverReadsIsClosed) {
  // One block of about 200 KiB ("7" does nothing on the terminal).
  std::string block;
  while (block.size() < 200 * 1024) block += "7 " + std::string(100, 'x') + "\n";
  Host host({"--key", kKey, "--script", WriteFile("big.host", block)});
  Terminal reader(host), sink(host);
  std::string keys;
  for (int i = 0; i < 200; ++i) keys += "K#1\n";
  sink.Raw(Terminal::Ident("SINK") + keys);
  std::string line;
  int sent = 0;
  while ((line = sink.Said()).rfind("terminal does not read", 0) != 0) {
    ASSERT_NE(line, "<no more output>");
    sent += line.rfind("sent block 1 of 1", 0) == 0;
  }
  EXPECT_LT(sent, 200);
  EXPECT_EQ(sink.Said(), "disconnected");
  // The other terminal is served as before.
  reader.Raw(Terminal::Ident("READER"));
  reader.Said();
  EXPECT_EQ(reader.Screen(), block);
}

TEST(HostArguments, BadOnesGiveUsageAndStatus2) {
  std::string script = WriteFile("ok.host", "C\n");
  std::string empty = WriteFile("empty.host", "# nothing\n\n");
  std::string err = testing::TempDir() + "host.err";
  struct Case {
    std::string args;
    int status;
    std::string says;
  } cases[] = {
      {"--port 70000", 2, "--port needs a number from 0 to 65535"},
      {"--port x1", 2, "--port needs a number"},
      {"--port", 2, "Missing value after '--port'"},
      {"--bind my-host", 2, "--bind needs a numeric address"},
      {"--verbose", 2, "Unknown option 'verbose'"},
      {"extra", 2, "unknown argument 'extra'"},
      {"--demo=yes", 2, "Unexpected value after '--demo'"},
      {"--demo --script " + script, 2, "either --script or --demo"},
      {"--script /nonexistent/x.host", 1, "cannot read the script"},
      {"--script " + empty, 1, "holds no command line"},
      {"--tls", 2, "Missing value after '--tls'"},
      {"--idle-limit -1", 2, "--idle-limit needs seconds"},
      {"--room-after soon", 2, "--room-after needs seconds"},
      {"--record", 2, "Missing value after '--record'"},
      {"--record /proc/no-such/streams", 1, "--record: cannot make the folder"},
      {"--tls " + script, 2, "--tls needs two files: CERT KEY"},
      {"--tls " + script + " " + script, 1, "--tls: no PEM certificate in " + script},
  };
  for (const auto& c : cases) {
    std::string cmd = std::string(VORLICK_HOST) + " " + c.args + " >/dev/null 2>" + err;
    int raw = std::system(cmd.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << c.args;
    std::stringstream text;
    text << std::ifstream(err).rdbuf();
    EXPECT_NE(text.str().find(c.says), std::string::npos) << c.args << ": " << text.str();
    if (c.status == 2) {
      EXPECT_NE(text.str().find("usage: vorlick-host"), std::string::npos) << c.args;
    }
  }
}

// CPU time (user and system) a process has used so far, in seconds.
double CpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;  // fields 14 and 15 follow
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / double(sysconf(_SC_CLK_TCK));
}

TEST(HostRobustness, TlsHostOutOfDescriptorsStillServesAGoodTerminal) {
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < 1500) GTEST_SKIP() << "needs 1,500 descriptors for the test itself";
  own.rlim_cur = std::min<rlim_t>(own.rlim_max, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  auto cert = testing_tls::MakeCert("127.0.0.1");
  cert->Save(testing::TempDir(), "host-descriptors");
  Host host({"--key", kKey, "--tls", cert->certFile, cert->keyFile}, {}, 1024);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(host.Port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // 1,000 connections that start a handshake record and say no more: each
  // pending TLS connection takes the host three descriptors.
  std::vector<pollfd> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    idle.push_back({fd, POLLOUT, 0});
  }
  size_t started = 0;
  for (int round = 0; round < 100 && started < idle.size(); ++round) {
    poll(idle.data(), idle.size(), 200);
    for (auto& p : idle) {
      if (p.events == 0 || !(p.revents & POLLOUT)) continue;
      send(p.fd, "\x16\x03\x01", 3, MSG_NOSIGNAL);
      p.events = 0;
      ++started;
    }
  }
  EXPECT_EQ(started, idle.size());
  sleep(1);
  // No spinning while they sit there.
  const double cpuBefore = CpuSeconds(host.Pid());
  sleep(2);
  EXPECT_LT(CpuSeconds(host.Pid()) - cpuBefore, 1.0);

  // A good terminal gets through well before the 10 s handshake limit
  // would free anything.
  const auto start = std::chrono::steady_clock::now();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval wait{kWaitMs / 1000, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  const std::string peer = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  ASSERT_EQ(SSL_connect(ssl), 1)
      << "no handshake after "
      << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << " s";
  const std::string ident = Terminal::Ident("GOOD");
  ASSERT_EQ(SSL_write(ssl, ident.data(), int(ident.size())), int(ident.size()));
  EXPECT_EQ(host.Next(peer), "connected");
  EXPECT_EQ(host.Next(peer),
            "identification: scanner \"GOOD\", program \"vorlick\", version \"10203\"");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "the good terminal was identified after " << seconds << " s\n";
  EXPECT_LT(seconds, 8.0);
  SSL_free(ssl);
  SSL_CTX_free(context);
  close(fd);
  for (const auto& p : idle) close(p.fd);

  std::string rest;
  EXPECT_EQ(host.Stop(&rest), 0);
  rest.insert(0, "\n");
  size_t reports = 0;
  for (size_t at = 0; (at = rest.find("\nout of file descriptors", at)) != std::string::npos;
       ++at) {
    ++reports;
  }
  EXPECT_EQ(reports, 1u) << "said once";
}

// Idle terminals that fill the host's descriptors, each after its
// identification: once they have been silent longer than the host allows
// (--room-after), the oldest make room for a real terminal, and the host
// waits without spinning until then.
TEST(HostRobustness, IdleConnectionsAtTheDescriptorLimitMakeRoomWithoutSpinning) {
  rlimit own{};
  getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_max < 1500) GTEST_SKIP() << "needs 1,500 descriptors for the test itself";
  own.rlim_cur = std::min<rlim_t>(own.rlim_max, 4096);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &own), 0);
  auto cert = testing_tls::MakeCert("127.0.0.1");
  cert->Save(testing::TempDir(), "host-idle-flood");
  struct Case {
    const char* name;
    bool tls;
    int connections;  // a few more than 1,024 descriptors hold: one each, three with TLS
  } cases[] = {{"plain", false, 1020}, {"tls", true, 345}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args{"--key", kKey, "--room-after", "5"};
    if (c.tls) args.insert(args.end(), {"--tls", cert->certFile, cert->keyFile});
    Host host(args, {}, 1024);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(host.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    struct Link {
      int fd = -1;
      SSL* ssl = nullptr;
      std::string peer;
    };
    // A terminal's connection that identifies itself; false when the host
    // did not take up its handshake within waitMs (the connection stays).
    auto dial = [&](const std::string& id, int waitMs, Link& l) {
      l.fd = socket(AF_INET, SOCK_STREAM, 0);
      timeval wait{waitMs / 1000, (waitMs % 1000) * 1000};
      setsockopt(l.fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      setsockopt(l.fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
      if (connect(l.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
      sockaddr_in local{};
      socklen_t length = sizeof local;
      getsockname(l.fd, reinterpret_cast<sockaddr*>(&local), &length);
      l.peer = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
      const std::string ident = Terminal::Ident(id);
      if (c.tls) {
        l.ssl = SSL_new(context);
        SSL_set_fd(l.ssl, l.fd);
        if (SSL_connect(l.ssl) != 1) return false;
        return SSL_write(l.ssl, ident.data(), int(ident.size())) == int(ident.size());
      }
      return send(l.fd, ident.data(), ident.size(), MSG_NOSIGNAL) == ssize_t(ident.size());
    };
    // Each one identified before the next comes, until the host takes no
    // more: the last one waits with the system.
    std::vector<Link> flood(size_t(c.connections));
    for (int i = 0; i < c.connections; ++i) {
      std::string id = std::to_string(i);
      id.insert(0, 5 - id.size(), '0');  // F00000 ...
      Link& l = flood[size_t(i)];
      if (!dial("F" + id, 2000, l) || host.Next(l.peer, 2000) != "connected") {
        flood.resize(size_t(i) + 1);
        break;
      }
      EXPECT_EQ(host.Next(l.peer),
                "identification: scanner \"F" + id + "\", program \"vorlick\", version \"10203\"");
    }
    ASSERT_GT(flood.size(), c.tls ? 300u : 900u);  // the host took nearly all it could
    // The host is full now: this terminal waits until the oldest idle
    // connections have been silent for 5 s.
    const double cpuBefore = CpuSeconds(host.Pid());
    Link good;
    ASSERT_TRUE(dial("GOOD01", kWaitMs, good));
    EXPECT_EQ(host.Next(good.peer), "connected");
    EXPECT_EQ(host.Next(good.peer),
              "identification: scanner \"GOOD01\", program \"vorlick\", version \"10203\"");
    const double cpu = CpuSeconds(host.Pid()) - cpuBefore;
    std::cout << c.name << ": the host used " << cpu
              << " s of CPU until the good terminal was in\n";
    EXPECT_LT(cpu, 1.0) << "spinning while out of descriptors";
    // Room was made by closing the connection idle longest.
    const std::string closed = host.Next(flood.front().peer);
    EXPECT_EQ(closed.rfind("no line for ", 0), 0u) << closed;
    EXPECT_NE(closed.find(" ms: closing the connection to make room (out of descriptors)"),
              std::string::npos)
        << closed;

    SSL_free(good.ssl);
    close(good.fd);
    for (auto& l : flood) {
      SSL_free(l.ssl);
      close(l.fd);
    }
    SSL_CTX_free(context);
    std::string rest;
    EXPECT_EQ(host.Stop(&rest), 0);
    rest.insert(0, "\n");
    size_t reports = 0;
    for (size_t at = 0; (at = rest.find("\nout of file descriptors", at)) != std::string::npos;
         ++at) {
      ++reports;
    }
    EXPECT_EQ(reports, 1u) << "said once";
  }
}
