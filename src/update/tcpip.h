// Unit tcpip: a small blocking TCP component (T_TcpIp) and the FTP client
// built on it (T_FTP), as the self-update uses them: log in, change the
// remote folder, download one file in passive image mode.
//
// Every operation blocks the calling thread until it is done; one thread
// uses a component at a time, and all events run on that thread. Every wait
// (connect, each whole reply, each data read) is bounded by `Timeout`, and a
// whole download by `DownloadTimeout` when set; an expired wait raises
// ETcpIpError naming what timed out. A reply (all its lines) longer than
// kMaxReply bytes is a protocol error (code 999).
//
// Trace ids: 1 socket opened, -1 socket not opened, 2 socket closed,
// 7 bytes received, 12 reply line, 13 "PASS ******", 14 command sent,
// 15 bytes sent, 16 data connection address (PASV reply not followed or
// unusable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/socket.h"

// Base of the FTP client's errors (message only).
class ETcpIpError : public platform::Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ETcpIpError"; }
};

// A socket call failed; Code() is the socket library's last error.
class ESocketError : public ETcpIpError {
 public:
  ESocketError(std::string message, uint16_t code) : ETcpIpError(std::move(message)), code_(code) {}
  const char* ClassName() const noexcept override { return "ESocketError"; }
  uint16_t Code() const noexcept { return code_; }

 private:
  uint16_t code_;
};

// The server answered with an error reply (code 400 or more), or with a line
// that is no reply (code 999). The message is the reply text after the code.
class EProtocolError : public ETcpIpError {
 public:
  EProtocolError(std::string message, uint16_t code, std::string protocol)
      : ETcpIpError(std::move(message)), code_(code), protocol_(std::move(protocol)) {}
  const char* ClassName() const noexcept override { return "EProtocolError"; }
  uint16_t Code() const noexcept { return code_; }
  const std::string& Protocol() const noexcept { return protocol_; }

 private:
  uint16_t code_;
  std::string protocol_;
};

// A transfer is under way (or was left unfinished by an error).
class EProtocolBusy : public ETcpIpError {
 public:
  EProtocolBusy() : ETcpIpError("Protocol busy") {}
  const char* ClassName() const noexcept override { return "EProtocolBusy"; }
};

enum class TTraceLevel { tt_proto_sent, tt_proto_get, tt_socket };
enum class t_ftp_mode { tftp_download, tftp_upload, tftp_getdir };

// id, text, level, and the abort flag: a handler that sets it to true after
// a received-bytes line (id 7) makes the read raise "User abort".
using TTraceProc =
    std::function<void(int32_t id, const std::string& s, TTraceLevel level, bool& _UserAbort)>;

// Received data, held whole in memory; written at the end, read from Position().
class TMemoryStream {
 public:
  void Clear();
  void Reserve(size_t size) { data_.reserve(size); }
  void Write(const char* data, size_t size);
  void Seek(size_t position) { position_ = position < data_.size() ? position : data_.size(); }
  size_t Read(char* buffer, size_t size);
  size_t Size() const { return data_.size(); }
  size_t Position() const { return position_; }
  const char* Memory() const { return data_.data(); }

 private:
  std::vector<char> data_;
  size_t position_ = 0;
};

class T_TcpIp {
 public:
  static constexpr size_t kBufferSize = 0x7F00;  // one data block
  // Blocks that one receive call may take: on a fast link a block per call
  // costs more in calls than the data itself. Each block is still reported
  // on its own (trace id 7, OnDataReceived).
  static constexpr size_t kBlocksPerReceive = 8;
  static constexpr int kDefaultTimeout = 30000;

  T_TcpIp();
  virtual ~T_TcpIp();
  T_TcpIp(const T_TcpIp&) = delete;
  T_TcpIp& operator=(const T_TcpIp&) = delete;

  TTraceProc OnTrace;
  // Limit of every wait in milliseconds: connecting, each reply (from its
  // first byte to its last line), each data read.
  int Timeout = kDefaultTimeout;

  virtual void Login() = 0;
  virtual void Logout() = 0;
  virtual bool IsClosed(platform::SocketHandle socket);

  // Data of the last download that had no target stream of the caller,
  // positioned at its start once the download is complete.
  TMemoryStream& Stream() { return FStream; }

 protected:
  // Closes what `socket` holds, then connects a new socket to address:port.
  // Traces id 1, or ids 2 and -1 on failure (the variable is then -1).
  // Never raises.
  virtual void OpenSocketOut(platform::SocketHandle& socket, uint16_t port, uint32_t address);
  // Sends text followed by CR LF.
  virtual void SendCommand(const std::string& text) = 0;

  // Closes the socket in the variable if open (trace id 2) and sets it to -1.
  void Close(platform::SocketHandle& socket);
  // Sends all bytes; traces id 15 on success. A failed send is not raised:
  // the reply that never comes reports it.
  void Write(platform::SocketHandle socket, const std::string& bytes);
  // Waits until deadline_ms (absolute, see NowMs), and not past
  // FOverallDeadline, for at least one byte. A result below 1 is the end of
  // the stream (0) or a failed receive (-1) and sets FPeerClosed. Raises
  // ETcpIpError when the deadline has passed, also while bytes keep coming
  // ("Timed out ... waiting for " + what), or the trace handler asked for an
  // abort. The bytes received are traced (id 7) in pieces of up to `block`
  // bytes (0: in one line), the abort flag checked after each.
  long Read(platform::SocketHandle socket, char* buffer, size_t size, int64_t deadline_ms,
            const char* what, size_t block = 0);
  // One line without CR and LF, read byte by byte; empty when the stream
  // ended first. Lines are cut at kMaxLine bytes (the rest is skipped).
  // `ended` (if given) tells an ended stream from an empty line. With
  // `budget`, every byte read (line end included) is taken from it, and
  // EProtocolError (code 999) is raised when it would go below 0.
  std::string ReadLine(platform::SocketHandle socket, int64_t deadline_ms, const char* what,
                       bool* ended = nullptr, size_t* budget = nullptr);
  static constexpr size_t kMaxLine = 8192;
  // Bytes of one reply, all its lines together.
  static constexpr size_t kMaxReply = 64 * 1024;

  void Trace(int32_t id, const std::string& text, TTraceLevel level);
  int64_t NowMs() const;
  int64_t DeadlineMs() const { return NowMs() + Timeout; }
  std::string TimeoutText() const;

  platform::SocketHandle FSocket = platform::kNoSocket;
  std::string FHost;
  uint32_t FAddress = 0;
  uint16_t FPort = 0;
  bool FPeerClosed = false;
  // No wait goes past it (absolute, see NowMs); set for a whole download.
  int64_t FOverallDeadline = INT64_MAX;
  int FOverallTimeout = 0;  // what FOverallDeadline was made from, for the message
  bool FLoggedIn = false;
  bool _UserAbort = false;
  int FLastError = 0;  // why the last OpenSocketOut failed
  std::vector<char> FBuffer;
  TMemoryStream FStream;
};

class T_FTP : public T_TcpIp {
 public:
  // Default password for anonymous logins (an e-mail address by custom).
  static constexpr const char* kAnonymousPassword = "vorlick@example.com";
  // Largest download held in memory (no target stream given); larger files
  // are refused before or while they are transferred.
  static constexpr size_t kDefaultMemoryLimit = size_t{64} << 20;

  using TDataTransferProc = std::function<void(T_FTP& Sender, t_ftp_mode mode, int32_t bytes)>;
  using TFTPActionCompleteProc = std::function<void(T_FTP& Sender, t_ftp_mode mode)>;

  T_FTP() = default;
  ~T_FTP() override;

  std::string Hostname;
  std::string URI;
  std::string Password = kAnonymousPassword;
  std::string Username = "ftp";
  bool Passive = true;  // only passive data connections are offered
  uint16_t Port = 21;
  t_ftp_mode Mode = t_ftp_mode::tftp_download;
  size_t MemoryLimit = kDefaultMemoryLimit;
  // Limit of a whole Download in milliseconds (the login it may need, SIZE,
  // PASV, RETR, the data and the final reply), 0 for none. Per-read limits
  // alone let a server that sends a byte now and then hold the client for
  // ever.
  int DownloadTimeout = 0;
  TDataTransferProc OnDataReceived;
  TFTPActionCompleteProc OnActionComplete;

  // Connects, reads the greeting, sends USER, PASS and TYPE I.
  void Login() override;
  // Aborts a transfer left unfinished, sends QUIT, closes the connection.
  // The connection is closed even when QUIT or the abort fail.
  void Logout() override;
  void ChangeDir(const std::string& folder);
  // Downloads URI into target, or into Stream() when target is null.
  void Download(std::ostream* target = nullptr);
  void Abort();
  // Reads one reply (with its continuation lines) from the control connection.
  void ReadResponse();

  int ReplyCode() const { return FReplyCode; }
  int64_t FileSize() const { return FFileSize; }
  bool Busy() const { return FBusy; }
  bool LoggedIn() const { return FLoggedIn; }

 protected:
  void SendCommand(const std::string& text) override;

 private:
  void Guard();
  void OpenDataConnection();
  bool ReadData(std::ostream* target);
  void FinishTransfer(std::ostream* target);
  void ResolveHost();

  platform::SocketHandle FControlSocket = platform::kNoSocket;
  platform::SocketHandle FDataSocket = platform::kNoSocket;
  int FReplyCode = 0;
  std::string FReplyText;
  int64_t FFileSize = 0;
  int64_t FReceived = 0;
  t_ftp_mode FTransferMode = t_ftp_mode::tftp_download;
  bool FBusy = false;
  // The control connection ended or fell out of step (a reply timed out or
  // was interrupted): nothing more is said on it, Logout only closes it.
  bool FControlLost = false;
};
