/*
 * Downloads one file over FTP in passive mode, either into a caller's stream or into an in-memory
 * buffer, with per-read and whole-download deadlines and trace events for every socket and
 * protocol step. T_TcpIp holds the socket layer: opening, closing, sending, and deadline-bounded
 * reads that also honour a user abort. T_FTP builds on it: Guard logs in on first use, and
 * Download then sends SIZE, opens the data connection with PASV, sends RETR and reads data until
 * the server closes it. During that read FSocket points at the data socket and is put back on
 * every exit. FBusy, FLoggedIn and FControlLost decide what Abort, Logout and the destructor still
 * try to say to the server.
 */
#include "update/tcpip.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <ostream>

using platform::kNoSocket;
using platform::SocketHandle;

namespace {

// Protocol name passed with every EProtocolError raised here.
constexpr const char* kProtocol = "FTP";

// Whole seconds print as seconds: 5000 gives "5 s", 1500 gives "1500 ms".
std::string MillisecondsText(int ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// A reply's decimal number: digits only, at most 18 of them; else -1.
int64_t ParseCount(const std::string& text) {
  // At most 18 digits keeps the value below 10^18, so the int64_t cannot overflow.
  if (text.empty() || text.size() > 18) return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    // For "227" the loop gives 2, then 22, then 227.
    value = value * 10 + (c - '0');
  }
  return value;
}

// "h1,h2,h3,h4,p1,p2" between the first "(" and the following ")": six
// numbers of 0 to 255. False when the reply holds no such list.
bool ParsePassiveReply(const std::string& text, uint32_t& address, uint16_t& port) {
  auto open = text.find('(');
  if (open == std::string::npos) return false;
  auto close = text.find(')', open + 1);
  if (close == std::string::npos) return false;
  std::string list = text.substr(open + 1, close - open - 1);
  uint32_t numbers[6];
  size_t start = 0;
  for (int i = 0; i < 6; ++i) {
    // The first five numbers end at a comma and the sixth runs to the end of the list. Spaces or
    // any other non-digit make ParseCount fail, so "(1, 2,...)" is rejected.
    size_t end = i < 5 ? list.find(',', start) : list.size();
    if (end == std::string::npos) return false;
    int64_t n = ParseCount(list.substr(start, end - start));
    if (n < 0 || n > 255) return false;
    numbers[i] = static_cast<uint32_t>(n);
    start = end + 1;
  }
  // For (192,168,1,2,19,137) the address is 0xC0A80102 and the port is 19 * 256 + 137 = 5001.
  address = numbers[0] << 24 | numbers[1] << 16 | numbers[2] << 8 | numbers[3];
  port = static_cast<uint16_t>(numbers[4] * 256 + numbers[5]);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

void TMemoryStream::Clear() {
  data_.clear();
  position_ = 0;
}

void TMemoryStream::Write(const char* data, size_t size) {
  data_.insert(data_.end(), data, data + size);
  // The position moves to the end, so a Read straight after Write returns 0 until the position is
  // moved back.
  position_ = data_.size();
}

size_t TMemoryStream::Read(char* buffer, size_t size) {
  // Near the end this returns fewer bytes than asked, and 0 once the position reaches the end.
  size_t n = std::min(size, data_.size() - position_);
  std::memcpy(buffer, data_.data() + position_, n);
  position_ += n;
  return n;
}

// ---------------------------------------------------------------------------

T_TcpIp::T_TcpIp() : FBuffer(kBufferSize * kBlocksPerReceive) {}

T_TcpIp::~T_TcpIp() {
  OnTrace = nullptr;
  platform::CloseSocket(FSocket);
}

bool T_TcpIp::IsClosed(SocketHandle socket) {
  uint32_t address;
  uint16_t port;
  // A socket counts as closed if the peer already closed it, there is no handle, or its peer
  // address can no longer be read.
  return FPeerClosed || socket == kNoSocket || !platform::PeerAddress(socket, address, port);
}

void T_TcpIp::Trace(int32_t id, const std::string& text, TTraceLevel level) {
  if (OnTrace) OnTrace(id, text, level, _UserAbort);
}

// Uses the steady clock, so deadlines do not move when the wall clock is changed.
int64_t T_TcpIp::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string T_TcpIp::TimeoutText() const {
  return MillisecondsText(Timeout);
}

void T_TcpIp::OpenSocketOut(SocketHandle& socket, uint16_t port, uint32_t address) {
  // Any previous socket is closed first. On failure the handle is left as kNoSocket and the error
  // goes to FLastError.
  Close(socket);
  const std::string where = std::to_string(port) + " to host " + platform::FormatIPv4(address);
  socket = platform::CreateStreamSocket();
  if (socket != kNoSocket && platform::ConnectSocket(socket, address, port, Timeout)) {
    Trace(1, "Opened output socket " + where + " successfully; ID " + std::to_string(socket),
          TTraceLevel::tt_socket);
    return;
  }
  // Read before Close, so the error reported is the one from the failed create or connect.
  int error = platform::LastSocketError();
  Close(socket);
  Trace(-1, "Failed to open output socket " + where, TTraceLevel::tt_socket);
  FLastError = error;
}

void T_TcpIp::Close(SocketHandle& socket) {
  if (socket == kNoSocket) return;
  platform::CloseSocket(socket);
  Trace(2, "Closed socket ID " + std::to_string(socket), TTraceLevel::tt_socket);
  // Resetting the handle makes a second Close do nothing.
  socket = kNoSocket;
}

void T_TcpIp::Write(SocketHandle socket, const std::string& bytes) {
  // A failed send is neither traced nor thrown, and nothing is returned to the caller.
  if (platform::SendAll(socket, bytes.data(), bytes.size(), Timeout) >= 0) {
    Trace(15,
          "Sent " + std::to_string(bytes.size()) + " bytes on socket ID " + std::to_string(socket),
          TTraceLevel::tt_socket);
  }
}

long T_TcpIp::Read(SocketHandle socket, char* buffer, size_t size, int64_t deadline_ms,
                   const char* what, size_t block) {
  // Uses the earlier of the whole-download deadline and this read's own deadline. The flag records
  // which one applied, for the message. Outside Download, FOverallDeadline is INT64_MAX, so the
  // read's own deadline always wins.
  const bool overall = FOverallDeadline < deadline_ms;
  const int64_t until = overall ? FOverallDeadline : deadline_ms;
  auto timedOut = [&] {
    if (overall) {
      return ETcpIpError("Timed out after " + MillisecondsText(FOverallTimeout) +
                         " for the whole download, waiting for " + what);
    }
    return ETcpIpError("Timed out after " + TimeoutText() + " waiting for " + what);
  };
  // Checked before every read, not only when the socket is idle: a peer
  // that keeps sending must not stretch the limit.
  const int64_t left = until - NowMs();
  if (left <= 0) throw timedOut();
  // The remaining wait is capped at INT32_MAX ms so it fits the int parameter.
  long n =
      platform::Receive(socket, buffer, size, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
  // A timeout throws. Any other failure, or 0 for an orderly close, marks the peer closed and
  // returns n unchanged.
  if (n < 0 && platform::LastSocketError() == ETIMEDOUT) throw timedOut();
  if (n < 1) {
    FPeerClosed = true;
    return n;
  }
  // The count is traced in pieces of `block` bytes. For n = 10000 and block 4096 that is 4096,
  // 4096 and 1808, with the abort flag checked after each piece.
  const long piece = block > 0 ? static_cast<long>(block) : n;
  for (long done = 0; done < n; done += piece) {
    Trace(7,
          "Received " + std::to_string(std::min(piece, n - done)) + " bytes on socket ID " +
              std::to_string(socket),
          TTraceLevel::tt_socket);
    if (_UserAbort) {
      _UserAbort = false;  // honoured; the abort and logout that follow must read
      throw ETcpIpError("User abort");
    }
  }
  return n;
}

std::string T_TcpIp::ReadLine(SocketHandle socket, int64_t deadline_ms, const char* what,
                              bool* ended, size_t* budget) {
  // `budget` is shared across all lines of one reply and counts every byte read, CR and LF
  // included. When the peer closes, `ended` is set and an empty line is returned.
  std::string line;
  char c;
  if (ended) *ended = false;
  for (;;) {
    if (budget != nullptr) {
      if (*budget == 0) {
        throw EProtocolError("Reply longer than " + std::to_string(kMaxReply) + " bytes", 999,
                             kProtocol);
      }
      --*budget;
    }
    if (Read(socket, &c, 1, deadline_ms, what) < 1) {
      if (ended) *ended = true;
      return {};
    }
    if (c == '\n') return line;
    // CR is dropped. Characters past kMaxLine are read but discarded, so the line still ends at
    // its LF.
    if (c != '\r' && line.size() < kMaxLine) line += c;
  }
}

// ---------------------------------------------------------------------------

T_FTP::~T_FTP() {
  // Callbacks are cleared first so none of them runs while the object is being destroyed.
  OnTrace = nullptr;
  OnDataReceived = nullptr;
  OnActionComplete = nullptr;
  try {
    if (FSocket != kNoSocket) Logout();
  } catch (...) {
    // Nothing can be reported from here; the sockets are closed below.
  }
  Close(FDataSocket);
  Close(FControlSocket);
  FSocket = kNoSocket;
}

void T_FTP::ResolveHost() {
  FHost = Hostname;
  uint32_t address = 0;
  // A name that starts with a digit and parses as a nonzero IPv4 address is used as is. Anything
  // else, including address 0, goes to a name lookup.
  if (!Hostname.empty() && Hostname[0] >= '0' && Hostname[0] <= '9' &&
      platform::ParseIPv4(Hostname, address) && address != 0) {
    FAddress = address;
    return;
  }
  if (Hostname.empty() || !platform::LookupIPv4(Hostname, address)) {
    throw ETcpIpError("Couldn't resolve hostname " + Hostname);
  }
  FAddress = address;
}

void T_FTP::Login() {
  FPort = Port;
  // Logging in again ends the previous session first.
  if (FLoggedIn) Logout();
  ResolveHost();
  OpenSocketOut(FSocket, FPort, FAddress);
  if (FSocket == kNoSocket) {
    int error = FLastError;
    if (error == ETIMEDOUT) {
      throw ESocketError("Timed out after " + TimeoutText() + " connecting to " +
                             platform::FormatIPv4(FAddress) + " port " + std::to_string(FPort),
                         static_cast<uint16_t>(error));
    }
    throw ESocketError("Error creating socket", static_cast<uint16_t>(error));
  }
  // Clears the flag a previous connection's close may have left set.
  FPeerClosed = false;
  FLoggedIn = true;
  FControlLost = false;
  FControlSocket = FSocket;
  // The server's greeting comes first. Any reply of 400 or more throws, which ends Login with
  // FLoggedIn already true, so a later Logout still closes the socket.
  ReadResponse();
  SendCommand("USER " + Username);
  ReadResponse();
  // Sent with Write rather than SendCommand so the trace shows only the masked text.
  Write(FControlSocket, "PASS " + Password + "\r\n");
  Trace(13, "PASS ******", TTraceLevel::tt_proto_sent);
  ReadResponse();
  // Binary (image) type makes the data arrive byte for byte.
  SendCommand("TYPE I");
  ReadResponse();
}

void T_FTP::SendCommand(const std::string& text) {
  Write(FControlSocket, text + "\r\n");
  Trace(14, text, TTraceLevel::tt_proto_sent);
}

void T_FTP::ReadResponse() {
  // One deadline for the whole reply, continuation lines included.
  const int64_t deadline = DeadlineMs();
  const char* what = "a reply from the FTP server";
  std::string line;
  bool ended = false;
  size_t budget = kMaxReply;
  try {
    line = ReadLine(FControlSocket, deadline, what, &ended, &budget);
  } catch (...) {
    FControlLost = true;
    throw;
  }
  if (ended) FControlLost = true;
  Trace(12, line, TTraceLevel::tt_proto_get);

  // 999 stands for a reply whose first three characters are not digits.
  FReplyCode = 999;
  if (line.size() >= 3) {
    int64_t code = ParseCount(line.substr(0, 3));
    if (code >= 0) FReplyCode = static_cast<int>(code);
  }
  // Drops the code and its separator: "227 Entering" gives "Entering".
  FReplyText = line.size() > 4 ? line.substr(4) : std::string();
  if (FReplyCode >= 400) {
    throw EProtocolError(FReplyText, static_cast<uint16_t>(FReplyCode), kProtocol);
  }
  try {
    // Lines keep coming while a line has '-' as its fourth character, or starts with a space.
    // "230-Welcome" continues the reply and "230 Done" ends it.
    while (line.find('-') == 3 || line.find(' ') == 0) {
      line = ReadLine(FControlSocket, deadline, what, &ended, &budget);
      if (ended) FControlLost = true;
      Trace(12, line, TTraceLevel::tt_proto_get);
    }
  } catch (...) {
    FControlLost = true;
    throw;
  }
}

void T_FTP::Guard() {
  // No new command may start while a transfer is running. Logging in happens on first use.
  if (FBusy) throw EProtocolBusy();
  if (!FLoggedIn) Login();
}

void T_FTP::ChangeDir(const std::string& folder) {
  Guard();
  SendCommand("CWD " + folder);
  ReadResponse();
}

void T_FTP::OpenDataConnection() {
  if (!Passive) throw ETcpIpError("Only passive data connections are supported");
  SendCommand("PASV");
  ReadResponse();
  // Only 227, the passive-mode reply, carries the address list.
  if (FReplyCode != 227) {
    throw EProtocolError(FReplyText, static_cast<uint16_t>(FReplyCode), kProtocol);
  }
  uint32_t address = 0;
  uint16_t port = 0;
  if (!ParsePassiveReply(FReplyText, address, port)) {
    // Without an address there is no data connection; the server's reply
    // to RETR (or its final reply) ends the download.
    Trace(16, "No data connection: the PASV reply names no address", TTraceLevel::tt_socket);
    Close(FDataSocket);
    return;
  }
  // Data only ever comes from the host we logged in to: a reply naming
  // another host would let the server send us anywhere.
  if (address != FAddress) {
    Trace(16,
          "PASV reply names host " + platform::FormatIPv4(address) +
              "; connecting to the control connection's host " + platform::FormatIPv4(FAddress) +
              " instead",
          TTraceLevel::tt_socket);
  }
  // Only the port is taken from the reply. The host is always the control connection's.
  OpenSocketOut(FDataSocket, port, FAddress);
}

void T_FTP::Download(std::ostream* target) {
  // The whole download, the login it may need included, within
  // DownloadTimeout; the waits after it (abort, logout) have their own.
  struct Overall {
    T_FTP& ftp;
    // Sets the whole-download deadline for the scope of Download. The destructor removes it on
    // every exit, exceptions included. A DownloadTimeout of 0 or less leaves no overall limit.
    Overall(T_FTP& f) : ftp(f) {
      if (ftp.DownloadTimeout > 0) {
        ftp.FOverallTimeout = ftp.DownloadTimeout;
        ftp.FOverallDeadline = ftp.NowMs() + ftp.DownloadTimeout;
      }
    }
    ~Overall() { ftp.FOverallDeadline = INT64_MAX; }
  } overall(*this);
  Guard();
  if (URI.empty()) return;

  SendCommand("SIZE " + URI);
  try {
    ReadResponse();
    // A non-numeric size gives -1, which becomes 0. An error reply also means size 0 (unknown),
    // unless the control connection was lost.
    FFileSize = std::max<int64_t>(ParseCount(FReplyText), 0);
  } catch (const EProtocolError&) {
    if (FControlLost) throw;
    FFileSize = 0;
  }
  // Refuses a memory download that is known to be too large before any data moves.
  if (!target && FFileSize > 0 && static_cast<uint64_t>(FFileSize) > MemoryLimit) {
    throw ETcpIpError(URI + " has " + std::to_string(FFileSize) +
                      " bytes; a download into memory holds at most " +
                      std::to_string(MemoryLimit) + " bytes");
  }

  OpenDataConnection();
  SendCommand("RETR " + URI);
  // The reply read here precedes the data.
  ReadResponse();

  FTransferMode = t_ftp_mode::tftp_download;
  FBusy = true;
  FReceived = 0;
  if (!target) {
    FStream.Clear();
    if (FFileSize > 0) FStream.Reserve(static_cast<size_t>(FFileSize));
  }
  // ReadData reads from FSocket, so it is pointed at the data socket for the transfer and restored
  // on every path.
  const SocketHandle saved = FSocket;
  FSocket = FDataSocket;
  try {
    while (ReadData(target)) {
    }
    // The data connection's close set FPeerClosed. It is cleared before reading the final reply on
    // the control socket.
    FPeerClosed = false;
    ReadResponse();
    FinishTransfer(target);
  } catch (...) {
    FSocket = saved;
    throw;
  }
  FSocket = saved;

  // The server said the transfer was complete, but less (or more) arrived
  // than it announced: the data is not the file.
  if (FFileSize > 0 && FReceived != FFileSize) {
    throw ETcpIpError("Received " + std::to_string(FReceived) + " of the " +
                      std::to_string(FFileSize) + " bytes of " + URI);
  }
}

bool T_FTP::ReadData(std::ostream* target) {
  // With no data connection (a PASV reply without an address), this returns false at once.
  if (FSocket == kNoSocket) return false;
  // With a size announced, one byte past it is all that is asked for: a
  // server that sends without end is found out there, not at the memory
  // limit.
  size_t want = FBuffer.size();
  // For FFileSize 1000, FReceived 900 and a 65536-byte buffer, want is 101: the 100 bytes still
  // due plus one.
  if (FFileSize > 0) {
    want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(want),
                                                 std::max<int64_t>(FFileSize - FReceived, 0) + 1));
  }
  long n =
      Read(FSocket, FBuffer.data(), want, DeadlineMs(), "data from the FTP server", kBufferSize);
  if (n < 0) {
    // A clean end of the data is 0; this is a broken connection.
    int error = platform::LastSocketError();
    throw ESocketError("Data connection failed: " + platform::SocketErrorText(error),
                       static_cast<uint16_t>(error));
  }
  if (n > 0) {
    FReceived += n;
    if (FFileSize > 0 && FReceived > FFileSize) {
      throw ETcpIpError("The server sends more than the " + std::to_string(FFileSize) +
                        " bytes it announced for " + URI);
    }
    if (target) {
      // errno is cleared so the code reported comes from this write.
      errno = 0;
      target->write(FBuffer.data(), n);
      if (!*target) {
        throw ETcpIpError("ftp.do_read, stream write error, OS-Code:" + std::to_string(errno));
      }
    } else {
      // Limits the in-memory buffer even when no size was announced.
      if (FStream.Size() + static_cast<size_t>(n) > MemoryLimit) {
        throw ETcpIpError(URI + " has more than " + std::to_string(MemoryLimit) +
                          " bytes; a download into memory holds at most that");
      }
      FStream.Write(FBuffer.data(), static_cast<size_t>(n));
    }
  }
  // The do-while fires once with 0 when the read returned 0. For n = 5000 and kBufferSize 4096 the
  // events carry 4096 and 904.
  if (OnDataReceived) {
    // One event per block, as many as the blocks were traced.
    long done = 0;
    do {
      const long piece = std::min(static_cast<long>(kBufferSize), n - done);
      OnDataReceived(*this, FTransferMode, static_cast<int32_t>(piece));
      done += piece;
    } while (done < n);
  }
  return n > 0;
}

void T_FTP::FinishTransfer(std::ostream* target) {
  // Drains whatever data remains until the data connection ends.
  while (ReadData(target)) {
  }
  FPeerClosed = false;
  if (FDataSocket != kNoSocket) platform::ShutdownSend(FDataSocket);
  // Keeps FSocket from holding the handle that is about to be closed.
  if (FSocket == FDataSocket) FSocket = kNoSocket;
  Close(FDataSocket);
  // Rewinds the memory buffer so its contents can be read from the start.
  FStream.Seek(0);
  if (OnActionComplete) OnActionComplete(*this, FTransferMode);
  FBusy = false;
}

void T_FTP::Abort() {
  if (!FBusy) return;
  if (FControlLost) {
    // Nobody is listening any more: just drop the transfer.
    Close(FDataSocket);
    FBusy = false;
    return;
  }
  SendCommand("ABOR");
  try {
    ReadResponse();
  } catch (const EProtocolError& e) {
    // 426 is the aborted transfer's reply, and the reply to ABOR itself follows it. Any other
    // error code is rethrown, and FBusy stays set.
    if (e.Code() != 426) throw EProtocolError(e.Message(), e.Code(), kProtocol);
    ReadResponse();  // the reply to ABOR itself follows the aborted transfer's
    Close(FDataSocket);
    FBusy = false;
  }
}

void T_FTP::Logout() {
  // Sockets are closed and state reset even when ABOR or QUIT fails. The first failure is rethrown
  // only after that.
  std::exception_ptr failure;
  try {
    if (FBusy) Abort();
    if (FLoggedIn && FControlSocket != kNoSocket && !FControlLost) {
      SendCommand("QUIT");
      ReadResponse();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (FLoggedIn) {
    Close(FDataSocket);
    if (FSocket == FControlSocket) FSocket = kNoSocket;
    Close(FControlSocket);
    FSocket = kNoSocket;
    FLoggedIn = false;
    FBusy = false;  // no transfer outlives its connection
  }
  if (failure) std::rethrow_exception(failure);
}
