// The FTP client against a real server (pyftpdlib) and against a scripted
// server for the replies a real server will not give on demand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "support/ftp_server.h"
#include "update/tcpip.h"

using ftptest::DataEnd;
using ftptest::PatternBytes;
using ftptest::PyFtpServer;
using ftptest::Script;
using ftptest::ScriptedFtpServer;
using ftptest::TempDir;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

namespace {

constexpr const char* kUser = "scanner";
constexpr const char* kPassword = "Tr1cky-Secret";

// One component report as the Recorder keeps it: the message id, the text and the level the
// component gave it.
struct TraceLine {
  int32_t id;
  std::string text;
  TTraceLevel level;
};

// Everything the component reports, recorded for the checks.
struct Recorder {
  // Every trace line in arrival order; the checks search it by id and by text, and compare
  // positions to check ordering.
  std::vector<TraceLine> trace;
  // Byte counts from OnDataReceived in order, including the zero counts that mark the end of a
  // transfer.
  std::vector<int32_t> data_events;
  int completions = 0;
  // Set the abort flag on the first data block of a transfer.
  bool abort_on_data = false;
  // Taken from the second and later id 1 lines, so it never names the control connection, which is
  // opened first; each new data connection replaces it.
  std::string data_socket;  // "ID n" of the last data connection

  // The three callbacks capture this Recorder, so it must outlive any use of the T_FTP it is
  // attached to.
  void Attach(T_FTP& ftp) {
    ftp.OnTrace = [this](int32_t id, const std::string& s, TTraceLevel level, bool& abort) {
      trace.push_back({id, s, level});
      // The first id 1 line is the control connection; later ones are data connections, and their
      // text is kept from the last "ID " onwards, e.g. "ID 5", to tell data receives from control
      // receives.
      if (id == 1 && CountId(1) > 1) data_socket = s.substr(s.rfind("ID "));
      // Only receive lines (id 7) whose text ends with the data socket's id set the flag, so
      // control replies never trigger the abort.
      if (id == 7 && abort_on_data && !data_socket.empty() && s.ends_with(" " + data_socket)) {
        abort = true;
      }
    };
    ftp.OnDataReceived = [this](T_FTP&, t_ftp_mode mode, int32_t bytes) {
      EXPECT_EQ(mode, t_ftp_mode::tftp_download);
      data_events.push_back(bytes);
    };
    // Every transfer in these tests is a download, so each completion event is also checked for
    // the download mode.
    ftp.OnActionComplete = [this](T_FTP&, t_ftp_mode mode) {
      EXPECT_EQ(mode, t_ftp_mode::tftp_download);
      ++completions;
    };
  }
  int CountId(int32_t id) const {
    int n = 0;
    for (const auto& t : trace) n += t.id == id;
    return n;
  }
  std::vector<std::string> Texts(int32_t id) const {
    std::vector<std::string> out;
    for (const auto& t : trace)
      if (t.id == id) out.push_back(t.text);
    return out;
  }
  // Position of the first line with this id and text, or -1.
  int IndexOf(int32_t id, const std::string& text) const {
    for (size_t i = 0; i < trace.size(); ++i)
      if (trace[i].id == id && trace[i].text == text) return static_cast<int>(i);
    return -1;
  }
  // Negative counts are skipped and zero end markers add nothing, so the sum is the payload size;
  // 100,000 bytes in three blocks plus two zeros gives 100,000.
  int64_t DataBytes() const {
    int64_t sum = 0;
    for (int32_t n : data_events) sum += n > 0 ? n : 0;
    return sum;
  }
};

std::string StreamText(T_FTP& ftp) {
  return std::string(ftp.Stream().Memory(), ftp.Stream().Size());
}

// Runs `op` and returns the exception it raised, or null.
template <typename Op>
std::unique_ptr<ETcpIpError> Raised(Op op) {
  // The handlers run from most derived to the ETcpIpError base, because a base handler placed
  // first would also catch the derived classes and make a copy of the wrong type. Exceptions of
  // any other type are not caught.
  try {
    op();
  } catch (const EProtocolError& e) {
    // A copy of the concrete type is kept, so callers can dynamic_cast to it and read its class
    // name.
    return std::make_unique<EProtocolError>(e);
  } catch (const ESocketError& e) {
    return std::make_unique<ESocketError>(e);
  } catch (const EProtocolBusy& e) {
    return std::make_unique<EProtocolBusy>(e);
  } catch (const ETcpIpError& e) {
    return std::make_unique<ETcpIpError>(e);
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Real server

class FtpRealServer : public testing::Test {
 protected:
  // Runs once per suite: all tests in FtpRealServer share one file tree and one server, and each
  // test creates its own client.
  static void SetUpTestSuite() {
    root_ = new TempDir;
    root_->Write("update/CE/app.zip", PatternBytes(100'000));
    root_->Write("update/CE/empty.zip", "");
    // 16 << 20 is 16,777,216 bytes, far more than one receive or one reported block holds.
    root_->Write("update/CE/big.bin", PatternBytes(16 << 20, 7));
    server_ = new PyFtpServer(root_->Path(), kUser, kPassword);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete root_;
  }
  void SetUp() override {
    // A non-empty Failure() means the shared server did not start; ASSERT stops the test before
    // any connection is tried.
    ASSERT_EQ(server_->Failure(), "");
    ftp_.Hostname = "127.0.0.1";
    ftp_.Port = server_->Port();
    ftp_.Username = kUser;
    ftp_.Password = kPassword;
    rec_.Attach(ftp_);
  }

  static TempDir* root_;
  static PyFtpServer* server_;
  Recorder rec_;
  T_FTP ftp_;
};
TempDir* FtpRealServer::root_ = nullptr;
PyFtpServer* FtpRealServer::server_ = nullptr;

TEST_F(FtpRealServer, DownloadsIntoMemoryAndIntoACallerStream) {
  const std::string file = PatternBytes(100'000);
  ftp_.Login();
  ftp_.ChangeDir("update/CE");
  ftp_.URI = "app.zip";
  ftp_.Download();

  EXPECT_EQ(StreamText(ftp_), file);
  EXPECT_EQ(ftp_.Stream().Position(), 0u);
  EXPECT_EQ(ftp_.FileSize(), 100'000);
  EXPECT_FALSE(ftp_.Busy());
  EXPECT_EQ(rec_.completions, 1);
  EXPECT_EQ(rec_.DataBytes(), 100'000);
  // At least one data block plus the two zero markers checked below.
  ASSERT_GE(rec_.data_events.size(), 3u);
  // The end of a transfer: one 0 from the read loop, one from finishing it.
  EXPECT_THAT(std::vector<int32_t>(rec_.data_events.end() - 2, rec_.data_events.end()),
              ElementsAre(0, 0));

  // The order of the commands sent. PASS is absent here because it is traced under id 13 with the
  // password masked.
  EXPECT_THAT(rec_.Texts(14), ElementsAre(std::string("USER ") + kUser, "TYPE I", "CWD update/CE",
                                          "SIZE app.zip", "PASV", "RETR app.zip"));
  EXPECT_THAT(rec_.Texts(13), ElementsAre("PASS ******"));
  for (const auto& t : rec_.trace) EXPECT_THAT(t.text, Not(HasSubstr(kPassword)));
  EXPECT_THAT(rec_.Texts(1),
              Contains(HasSubstr("Opened output socket " + std::to_string(server_->Port()) +
                                 " to host 127.0.0.1 successfully; ID ")));
  // "USER scanner" is 12 characters, and the line end makes 14 bytes.
  EXPECT_THAT(rec_.Texts(15), Contains(HasSubstr("Sent 14 bytes on socket ID ")));  // USER scanner
  EXPECT_THAT(rec_.Texts(7), Contains(HasSubstr(" bytes on socket ID ")));
  // One id 2 line so far, for the data connection; by the logout below, the second data connection
  // and the control connection bring the count to 3.
  EXPECT_EQ(rec_.CountId(2), 1);  // the data connection
  for (const auto& t : rec_.trace) {
    // Reply lines (12) are tt_proto_get, commands sent (13, 14) are tt_proto_sent, and every other
    // id is tt_socket.
    TTraceLevel want = t.id == 12                 ? TTraceLevel::tt_proto_get
                       : t.id == 13 || t.id == 14 ? TTraceLevel::tt_proto_sent
                                                  : TTraceLevel::tt_socket;
    EXPECT_EQ(t.level, want) << t.id << " " << t.text;
  }

  // The control connection stays open for the next transfer.
  std::ostringstream target;
  rec_.data_events.clear();
  ftp_.Download(&target);
  EXPECT_EQ(target.str(), file);
  EXPECT_EQ(rec_.DataBytes(), 100'000);
  // Three opened sockets: the control connection and two data connections. This shows the second
  // download reused the login.
  EXPECT_EQ(rec_.CountId(1), 3);

  ftp_.Logout();
  EXPECT_FALSE(ftp_.LoggedIn());
  EXPECT_EQ(rec_.Texts(14).back(), "QUIT");
  EXPECT_EQ(rec_.CountId(2), 3);
}

TEST_F(FtpRealServer, EmptyFileGivesEmptyStreamAndTwoEndEvents) {
  ftp_.ChangeDir("update/CE");  // logs in first
  ftp_.URI = "empty.zip";
  ftp_.Download();
  EXPECT_EQ(ftp_.Stream().Size(), 0u);
  EXPECT_EQ(ftp_.FileSize(), 0);
  // Without any data, the transfer still reports both zero end markers.
  EXPECT_THAT(rec_.data_events, ElementsAre(0, 0));
  EXPECT_EQ(rec_.completions, 1);
}

TEST_F(FtpRealServer, ErrorRepliesRaiseProtocolErrors) {
  // The first case fails at login, the second at CWD and the third on the file; each expects the
  // reply code it raises.
  struct Case {
    const char* password;
    const char* folder;
    const char* file;
    uint16_t code;
  } cases[] = {
      {"wrong", "update/CE", "app.zip", 530},
      {kPassword, "update/none", "app.zip", 550},
      {kPassword, "update/CE", "missing.zip", 550},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.password) + " " + c.folder + " " + c.file);
    // A new client for each case, so no login or error state carries over between cases.
    T_FTP ftp;
    ftp.Hostname = "127.0.0.1";
    ftp.Port = server_->Port();
    ftp.Username = kUser;
    ftp.Password = c.password;
    ftp.URI = c.file;
    auto e = Raised([&] {
      ftp.ChangeDir(c.folder);
      ftp.Download();
    });
    auto* pe = dynamic_cast<EProtocolError*>(e.get());
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->Code(), c.code);
    EXPECT_EQ(pe->Protocol(), "FTP");
    // FileSize stays 0 when no size was learned before the failure.
    EXPECT_EQ(ftp.FileSize(), 0);
  }
}

TEST_F(FtpRealServer, MemoryLimitRefusesLargeFilesButNotCallerStreams) {
  ftp_.ChangeDir("update/CE");
  ftp_.URI = "app.zip";
  // The announced 100,000 bytes exceed this limit, so the download is refused before RETR and no
  // transfer starts, which is why Busy() stays false.
  ftp_.MemoryLimit = 50'000;
  auto e = Raised([&] { ftp_.Download(); });
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->ClassName(), "ETcpIpError");
  EXPECT_THAT(e->Message(), AllOf(HasSubstr("app.zip"), HasSubstr("100000"), HasSubstr("50000")));
  EXPECT_THAT(rec_.Texts(14), Not(Contains("RETR app.zip")));
  EXPECT_FALSE(ftp_.Busy());

  std::ostringstream target;
  // A caller stream is not held against MemoryLimit, so the same file downloads in full.
  ftp_.Download(&target);
  EXPECT_EQ(target.str().size(), 100'000u);
}

TEST_F(FtpRealServer, DataIsReportedInBlocksWhateverOneReceiveBrings) {
  // However much one receive brings, data is reported in blocks of at most
  // 32512 bytes: one trace line and one event each.
  ftp_.ChangeDir("update/CE");
  // Trace lines recorded before this point come from logging in and changing folder, and are left
  // out of the comparison.
  const size_t from = rec_.trace.size();
  std::ostringstream big;
  ftp_.URI = "big.bin";
  ftp_.Download(&big);
  EXPECT_EQ(big.str().size(), size_t{16} << 20);
  EXPECT_EQ(rec_.DataBytes(), int64_t{16} << 20);
  // No single event reports more than 32512 bytes, however large one receive was.
  EXPECT_LE(*std::max_element(rec_.data_events.begin(), rec_.data_events.end()), 32512);
  std::vector<int32_t> traced;
  for (size_t i = from; i < rec_.trace.size(); ++i) {
    const TraceLine& t = rec_.trace[i];
    if (t.id == 7 && t.text.ends_with(" " + rec_.data_socket)) {
      // The byte count starts at offset 9 of the receive text, and stoi stops at the first
      // non-digit.
      traced.push_back(std::stoi(t.text.substr(9)));
    }
  }
  std::vector<int32_t> events;
  for (int32_t n : rec_.data_events) {
    if (n > 0) events.push_back(n);
  }
  // One trace line and one positive event per block, in the same order and with the same counts.
  EXPECT_EQ(traced, events);
}

TEST_F(FtpRealServer, UserAbortLeavesBusyUntilLogoutAborts) {
  // The Recorder sets the abort flag on the first receive on the data connection, so Download
  // raises while the transfer is still open.
  rec_.abort_on_data = true;
  ftp_.ChangeDir("update/CE");
  ftp_.URI = "big.bin";
  auto e = Raised([&] { ftp_.Download(); });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message(), "User abort");
  EXPECT_TRUE(ftp_.Busy());

  // While Busy(), other commands are refused with EProtocolBusy instead of being sent.
  auto busy = Raised([&] { ftp_.ChangeDir("update"); });
  ASSERT_NE(busy, nullptr);
  EXPECT_STREQ(busy->ClassName(), "EProtocolBusy");
  EXPECT_EQ(busy->Message(), "Protocol busy");

  // Logout ends the open transfer with ABOR before the connection closes, which clears Busy().
  ftp_.Logout();
  EXPECT_THAT(rec_.Texts(14), Contains("ABOR"));
  EXPECT_FALSE(ftp_.LoggedIn());
  EXPECT_FALSE(ftp_.Busy());
}

TEST(FtpConnect, UnknownHostAndRefusedConnection) {
  Recorder rec;
  T_FTP ftp;
  rec.Attach(ftp);
  // A name under the reserved .invalid domain never resolves, so Login fails before any socket is
  // opened.
  ftp.Hostname = "no-such-host.invalid";
  auto e = Raised([&] { ftp.Login(); });
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->ClassName(), "ETcpIpError");
  EXPECT_EQ(e->Message(), "Couldn't resolve hostname no-such-host.invalid");

  // A bound socket that does not listen refuses connections.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 in the address lets bind pick a free port; getsockname reads the chosen port back.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  ftp.Hostname = "127.0.0.1";
  ftp.Port = ntohs(sa.sin_port);
  e = Raised([&] { ftp.Login(); });
  ::close(s);
  auto* se = dynamic_cast<ESocketError*>(e.get());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Message(), "Error creating socket");
  EXPECT_EQ(se->Code(), ECONNREFUSED);
  // The failed connect is reported once, under id -1, with the port and host.
  EXPECT_THAT(rec.Texts(-1), ElementsAre("Failed to open output socket " +
                                         std::to_string(ftp.Port) + " to host 127.0.0.1"));
  // One id 2 line follows the failed open.
  EXPECT_EQ(rec.CountId(2), 1);
  EXPECT_FALSE(ftp.LoggedIn());
}

TEST(FtpConnect, ConnectTimesOut) {
  // A listener with a full queue that never accepts: further connects hang.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // Backlog 0, and the filler connection below takes the queue, so the client's connect gets no
  // answer until its 300 ms Timeout ends it with ETIMEDOUT.
  ASSERT_EQ(::listen(s, 0), 0);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);

  T_FTP ftp;
  ftp.Hostname = "127.0.0.1";
  ftp.Port = ntohs(sa.sin_port);
  ftp.Timeout = 300;
  auto e = Raised([&] { ftp.Login(); });
  ::close(filler);
  ::close(s);
  auto* se = dynamic_cast<ESocketError*>(e.get());
  ASSERT_NE(se, nullptr);
  EXPECT_EQ(se->Code(), ETIMEDOUT);
  EXPECT_EQ(se->Message(),
            "Timed out after 300 ms connecting to 127.0.0.1 port " + std::to_string(ftp.Port));
}

// ---------------------------------------------------------------------------
// Scripted server

struct Scripted {
  // Username is not set, so the client sends its default user; the multi-line test expects "USER
  // ftp".
  explicit Scripted(Script script, int timeout_ms = 5000) : server(std::move(script)) {
    ftp.Hostname = "127.0.0.1";
    ftp.Port = server.Port();
    ftp.Password = kPassword;
    ftp.URI = "app.zip";
    ftp.Timeout = timeout_ms;
    rec.Attach(ftp);
  }
  // Login, ChangeDir and Download in order. Each case in the scripted tests makes one of these
  // steps fail.
  void Run() {
    ftp.Login();
    ftp.ChangeDir("update/CE");
    ftp.Download();
  }
  ScriptedFtpServer server;  // outlives the client
  // Declared before ftp, so it is destroyed after the client whose callbacks point to it.
  Recorder rec;
  T_FTP ftp;
};

TEST(FtpScriptedServer, ErrorRepliesAtEachStep) {
  struct Case {
    const char* name;
    std::vector<std::string> greeting;
    std::map<std::string, std::vector<std::string>> replies;
    std::vector<std::string> final_reply;
    uint16_t code;
    const char* message;
  } cases[] = {
      {"greeting", {"421 Too many users"}, {}, {"226 Done"}, 421, "Too many users"},
      {"USER", {"220 Hi"}, {{"USER", {"530 No such user"}}}, {"226 Done"}, 530, "No such user"},
      {"PASS",
       {"220 Hi"},
       {{"PASS", {"530 Login incorrect"}}},
       {"226 Done"},
       530,
       "Login incorrect"},
      {"TYPE", {"220 Hi"}, {{"TYPE", {"504 Not supported"}}}, {"226 Done"}, 504, "Not supported"},
      {"CWD", {"220 Hi"}, {{"CWD", {"550 No such folder"}}}, {"226 Done"}, 550, "No such folder"},
      {"PASV refused",
       {"220 Hi"},
       {{"PASV", {"425 No passive mode"}}},
       {"226 Done"},
       425,
       "No passive mode"},
      {"PASV not 227", {"220 Hi"}, {{"PASV", {"200 Fine"}}}, {"226 Done"}, 200, "Fine"},
      {"RETR", {"220 Hi"}, {{"RETR", {"550 No such file"}}}, {"226 Done"}, 550, "No such file"},
      {"final reply", {"220 Hi"}, {}, {"451 Local error"}, 451, "Local error"},
      {"no code", {"hello world"}, {}, {"226 Done"}, 999, "o world"},
      {"closed while waiting", {"220 Hi"}, {{"CWD", {"<close>"}}}, {"226 Done"}, 999, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.greeting = c.greeting;
    script.replies = c.replies;
    script.final_reply = c.final_reply;
    script.file = "payload";
    Scripted s(script);
    auto e = Raised([&] { s.Run(); });
    auto* pe = dynamic_cast<EProtocolError*>(e.get());
    ASSERT_NE(pe, nullptr);
    EXPECT_EQ(pe->Code(), c.code);
    EXPECT_EQ(pe->Message(), c.message);
    EXPECT_EQ(pe->Protocol(), "FTP");
    // ReplyCode keeps the code of the reply that raised.
    EXPECT_EQ(s.ftp.ReplyCode(), c.code);
    // Logging out never raises over a connection that ended, nor talks on it.
    if (std::string(c.name) == "closed while waiting") {
      EXPECT_NO_THROW(s.ftp.Logout());
      EXPECT_THAT(s.rec.Texts(14), Not(Contains("QUIT")));
    }
  }
}

TEST(FtpScriptedServer, MultiLineRepliesAreReadWhole) {
  Script script;
  // Continuation lines start with "220-", or with no code at all as in the indented line; the
  // reply ends only with the "220 " line.
  script.greeting = {"220-Welcome to", "220-the update server", "   an indented line", "220 Ready"};
  script.replies["USER"] = {"331-Password", "331 required"};
  script.file = "payload";
  Scripted s(script);
  s.Run();
  EXPECT_EQ(StreamText(s.ftp), "payload");
  int user = s.rec.IndexOf(14, "USER ftp");
  ASSERT_GE(user, 0);
  for (const char* line :
       {"220-Welcome to", "220-the update server", "   an indented line", "220 Ready"}) {
    int at = s.rec.IndexOf(12, line);
    EXPECT_GE(at, 0) << line;
    EXPECT_LT(at, user) << line;
  }
  // PASS is sent only after the second line of the 331 reply has been read.
  EXPECT_LT(s.rec.IndexOf(12, "331 required"), s.rec.IndexOf(13, "PASS ******"));
  EXPECT_EQ(s.ftp.ReplyCode(), 226);
}

TEST(FtpScriptedServer, PasswordIsSentAfter230ToUser) {
  struct Case {
    std::vector<std::string> pass_reply;
    uint16_t error;  // 0: logged in
  } cases[] = {{{"530 Not now"}, 530}, {{"202 Already logged in"}, 0}};
  for (const auto& c : cases) {
    Script script;
    // Even when USER already gets 230, the client sends PASS; a 530 to it fails the login, while
    // 202 lets the login go on to TYPE I.
    script.replies["USER"] = {"230 Welcome, no password needed"};
    script.replies["PASS"] = c.pass_reply;
    Scripted s(script);
    auto e = Raised([&] { s.ftp.Login(); });
    EXPECT_THAT(s.server.Commands(), Contains(std::string("PASS ") + kPassword));
    if (c.error) {
      auto* pe = dynamic_cast<EProtocolError*>(e.get());
      ASSERT_NE(pe, nullptr);
      EXPECT_EQ(pe->Code(), c.error);
    } else {
      EXPECT_EQ(e, nullptr);
      EXPECT_THAT(s.server.Commands(), Contains("TYPE I"));
    }
    // The server receives the real password, but no trace line contains it.
    for (const auto& t : s.rec.trace) EXPECT_THAT(t.text, Not(HasSubstr(kPassword)));
  }
}

TEST(FtpScriptedServer, SizeAnswersThatAreNoNumberGiveZero) {
  // A refused SIZE, a 213 reply whose text is no number and an empty 213 reply all leave FileSize
  // at 0, and the download still succeeds.
  for (const char* size_reply : {"500 Unknown command", "213 about 7 bytes", "213 "}) {
    SCOPED_TRACE(size_reply);
    Script script;
    script.replies["SIZE"] = {size_reply};
    script.file = "payload";
    Scripted s(script);
    s.Run();
    EXPECT_EQ(s.ftp.FileSize(), 0);
    EXPECT_EQ(StreamText(s.ftp), "payload");
  }
}

TEST(FtpScriptedServer, PassiveDataGoesOnlyToTheControlHost) {
  Script script;
  script.replies["PASV"] = {"227 Entering Passive Mode (10,1,2,3,{p1},{p2})"};
  // 70,000 bytes need more than one block of at most 32512 bytes.
  script.file = PatternBytes(70'000);
  Scripted s(script);
  s.Run();
  EXPECT_EQ(StreamText(s.ftp), script.file);
  // The single id 16 note names both the address from the reply and the control host that is used
  // instead.
  EXPECT_THAT(s.rec.Texts(16), ElementsAre(AllOf(HasSubstr("10.1.2.3"), HasSubstr("127.0.0.1"))));
  EXPECT_THAT(s.rec.Texts(1), Contains(HasSubstr("to host 127.0.0.1")));
  EXPECT_THAT(s.rec.Texts(1), Not(Contains(HasSubstr("10.1.2.3"))));
}

TEST(FtpScriptedServer, PassiveReplyWithoutParenthesesGivesNoDataConnection) {
  Script script;
  // Without parentheses the reply names no address, so no data connection is opened; RETR is sent
  // anyway and the scripted 425 is raised.
  script.replies["PASV"] = {"227 Entering Passive Mode 127,0,0,1,{p1},{p2}"};
  script.replies["RETR"] = {"425 Can't open data connection"};
  script.file = "payload";
  Scripted s(script);
  auto e = Raised([&] { s.Run(); });
  auto* pe = dynamic_cast<EProtocolError*>(e.get());
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->Code(), 425);
  EXPECT_EQ(s.server.DataConnections(), 0);
  // Only the control connection appears under id 1, and the server saw no data connection.
  EXPECT_EQ(s.rec.CountId(1), 1);  // the control connection only
  EXPECT_THAT(s.rec.Texts(16), ElementsAre(HasSubstr("names no address")));
}

TEST(FtpScriptedServer, SilentServerTimesOut) {
  struct Case {
    const char* name;
    std::vector<std::string> greeting;
    DataEnd data_end;
    std::vector<std::string> final_reply;
    const char* waiting_for;
  } cases[] = {
      {"greeting", {}, DataEnd::Complete, {"226 Done"}, "a reply from the FTP server"},
      {"final reply", {"220 Hi"}, DataEnd::Complete, {}, "a reply from the FTP server"},
      {"data", {"220 Hi"}, DataEnd::Stall, {"226 Done"}, "data from the FTP server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.greeting = c.greeting;
    script.data_end = c.data_end;
    script.final_reply = c.final_reply;
    script.file = PatternBytes(10'000);
    Scripted s(script, 300);
    auto e = Raised([&] { s.Run(); });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->ClassName(), "ETcpIpError");
    EXPECT_EQ(e->Message(), std::string("Timed out after 300 ms waiting for ") + c.waiting_for);
  }
}

TEST(FtpScriptedServer, EndlessRepliesAreBoundedInTimeAndSize) {
  struct Case {
    const char* name;
    std::string line;
    int pause_ms;
    int limit_ms;
    const char* error_class;
    std::string message;
  } cases[] = {
      // A line now and then: each arrives well within the limit, the reply
      // never within it.
      {"slow continuation lines", "220-still greeting\r\n", 50, 1000, "ETcpIpError",
       "Timed out after 1 s waiting for a reply from the FTP server"},
      // As fast as the socket takes them: the size bound ends it (with a
      // time limit no loaded machine reaches first).
      {"fast continuation lines", "220-still greeting\r\n", 0, 20000, "EProtocolError",
       "Reply longer than 65536 bytes"},
      {"one endless line", std::string(4000, 'x'), 0, 20000, "EProtocolError",  // no line end
       "Reply longer than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.greeting = {"220-Welcome"};
    script.endless_line = c.line;
    script.endless_pause_ms = c.pause_ms;
    Scripted s(script, c.limit_ms);
    auto e = Raised([&] { s.ftp.Login(); });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->ClassName(), c.error_class);
    EXPECT_EQ(e->Message(), c.message);
    // Nothing more is said on a connection out of step.
    s.ftp.Logout();
    EXPECT_TRUE(s.server.Commands().empty());
    // This caps how many reply lines are traced before the 65,536-byte bound ends the reply:
    // 65,536 / 5 is 13,107.
    EXPECT_LE(s.rec.CountId(12), 65536 / 5);
  }
}

TEST(FtpScriptedServer, WholeDownloadHasAnOverallLimit) {
  Script script;
  script.file = PatternBytes(10);
  script.data_end = DataEnd::Trickle;  // a byte every 200 ms passes every per-read limit
  Scripted s(script, 1000);
  // At one byte per 200 ms, 10 bytes take about 2,000 ms, longer than the 1,500 ms limit on the
  // whole download, so some bytes but not all arrive.
  s.ftp.DownloadTimeout = 1500;
  s.ftp.Login();
  auto e = Raised([&] { s.ftp.Download(); });
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->ClassName(), "ETcpIpError");
  EXPECT_EQ(e->Message(),
            "Timed out after 1500 ms for the whole download, waiting for data from the FTP server");
  EXPECT_GT(s.rec.DataBytes(), 0);
  EXPECT_LT(s.rec.DataBytes(), 10);
  // The limit ends with the download: logging out waits as usual. (The
  // server may still be reading QUIT when the client has its answer.)
  EXPECT_NO_THROW(s.ftp.Logout());
  // Polls for at most 200 × 10 ms, 2 s, until the server has recorded QUIT.
  for (int i = 0; i < 200 && s.server.Commands().back() != "QUIT"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(s.server.Commands().back(), "QUIT");
}

TEST(FtpScriptedServer, BrokenDataConnectionIsAnError) {
  struct Case {
    const char* name;
    DataEnd data_end;
    std::vector<std::string> final_reply;
    const char* class_name;
    std::string message;
  } cases[] = {
      {"closed, 426",
       DataEnd::CloseHalfway,
       {"426 Connection closed"},
       "EProtocolError",
       "Connection closed"},
      {"closed, 226",
       DataEnd::CloseHalfway,
       {"226 Done"},
       "ETcpIpError",
       "Received 5000 of the 10000 bytes of app.zip"},
      {"reset, 226",
       DataEnd::ResetHalfway,
       {"226 Done"},
       "ESocketError",
       "Data connection failed: Connection reset by peer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.data_end = c.data_end;
    script.final_reply = c.final_reply;
    script.file = PatternBytes(10'000);
    Scripted s(script);
    auto e = Raised([&] { s.Run(); });
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->ClassName(), c.class_name);
    EXPECT_EQ(e->Message(), c.message);
  }
}

// A server that announces a size and then sends without end: the client
// stops one byte past the announced size.
TEST(FtpScriptedServer, DataPastTheAnnouncedSizeEndsTheDownload) {
  Script script;
  script.file = PatternBytes(200'000);
  script.data_end = DataEnd::Endless;
  Scripted s(script);
  auto e = Raised([&] { s.Run(); });
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Message(), "The server sends more than the 200000 bytes it announced for app.zip");
  // What was stored never passes the announced 200,000 bytes.
  EXPECT_LE(s.ftp.Stream().Size(), 200'000u);
  EXPECT_LE(s.rec.DataBytes(), 200'000);
}

TEST(FtpScriptedServer, AbortEndsATransferLeftBusy) {
  struct Case {
    std::vector<std::string> abort_reply;
    uint16_t error;  // raised by Abort and again by Logout; 0: none
    bool busy_after_abort;
  } cases[] = {
      {{"426 Transfer aborted", "226 Abort done"}, 0, false},
      {{"225 Nothing to abort"}, 0, true},
      {{"500 What abort"}, 500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.abort_reply[0]);
    Script script;
    // With SIZE refused the size is unknown, so the 50,000-byte limit is only hit while reading,
    // with the data connection stalled and the transfer left busy.
    script.replies["SIZE"] = {"502 No size here"};
    script.replies["ABOR"] = c.abort_reply;
    script.file = PatternBytes(200'000);
    script.data_end = DataEnd::Stall;
    Scripted s(script);
    s.ftp.MemoryLimit = 50'000;  // unknown size: found out while reading
    auto e = Raised([&] { s.Run(); });
    ASSERT_NE(e, nullptr);
    EXPECT_THAT(e->Message(), HasSubstr("50000"));
    EXPECT_TRUE(s.ftp.Busy());
    EXPECT_LE(s.ftp.Stream().Size(), 50'000u);

    // Abort is called first, then Logout, on the same client through member function pointers.
    for (auto op : {&T_FTP::Abort, &T_FTP::Logout}) {
      e = Raised([&] { (s.ftp.*op)(); });
      if (c.error) {
        auto* pe = dynamic_cast<EProtocolError*>(e.get());
        ASSERT_NE(pe, nullptr);
        EXPECT_EQ(pe->Code(), c.error);
      } else {
        EXPECT_EQ(e, nullptr);
      }
      if (op == &T_FTP::Abort) {
        EXPECT_EQ(s.ftp.Busy(), c.busy_after_abort);
      }
    }
    EXPECT_THAT(s.server.Commands(), Contains("ABOR"));
    // When ABOR gets 500, Logout raises after sending it again and QUIT is never sent; otherwise
    // QUIT is the last command.
    EXPECT_EQ(s.server.Commands().back(), c.error ? "ABOR" : "QUIT");
    EXPECT_FALSE(s.ftp.LoggedIn());
    EXPECT_FALSE(s.ftp.Busy());
  }
}

}  // namespace
