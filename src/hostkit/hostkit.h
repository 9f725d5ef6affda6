// vorlick_hostkit: a library for C++ host applications of Vorlick terminals.
//
//   - THostServer accepts terminals, splits what they send into lines and
//     hands each message over as a typed event (identification, key with
//     its meaning, input line, barcode, signature, cancelled signature).
//   - TScreen builds one screen with a small typed API and gives the command
//     lines the terminal understands: colours as capital hex, cells checked
//     against the 30 x 18 picture, text converted to Windows-1252, pixels
//     turned into host units, host buttons placed in form coordinates.
//
// docs/host-protocol.md is the reference for what goes over the wire;
// docs/hostkit-example.cpp is a complete small host.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class QTcpSocket;
class QTimer;

namespace hostkit {

class TTlsServer;

// ---- Events --------------------------------------------------------------------

struct Identification {
  std::string scannerId;
  std::string program;  // the terminal's program file name
  int32_t version = 0;  // major * 10000 + minor * 100 + release
};
struct Key {
  std::string name;     // as sent: "C", "L", "U", "R", "D", "1" ... "12", or a button number
  std::string meaning;  // "Clear or Escape", "Up", "F4", "host button 40"
  int32_t number = 0;   // function key or host button number; 0 for C, L, U, R, D
};
struct InputLine {
  std::string text;  // Windows-1252, descrambled
};
struct Barcode {
  enum class Kind { Plain, Classified };
  std::string code;  // without the classification prefix
  Kind kind = Kind::Plain;
};
struct Signature {
  std::string base64;  // Base64 of a Windows bitmap file
};
// "K#C" right after a signature request: the operator cancelled it.
struct SignatureCancelled {};
// A line the terminal does not send this way (broken hex, unknown letter).
struct Malformed {
  std::string line;
  std::string reason;
};
using Event =
    std::variant<Identification, Key, InputLine, Barcode, Signature, SignatureCancelled, Malformed>;

// One message line of a terminal (without its LF). key is the scrambling key
// shared with the terminals. signaturePending turns "K#C" into
// SignatureCancelled. A barcode that begins with "K" and the two-digit (or
// longer) length of the rest is taken as classified and the prefix removed.
Event DecodeMessage(std::string_view line, std::string_view key, bool signaturePending = false);

// ---- Screens -------------------------------------------------------------------

struct Colour {
  uint8_t red = 0, green = 0, blue = 0;
};
inline constexpr Colour kBlack{0, 0, 0};
inline constexpr Colour kWhite{255, 255, 255};
inline constexpr Colour kRed{192, 0, 0};
inline constexpr Colour kGreen{0, 128, 0};
inline constexpr Colour kBlue{0, 48, 128};

// A rectangle of picture pixels (the picture is 240 x 170 on a 240-pixel
// display): left, top inclusive; right, bottom exclusive.
struct Pixels {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
// The pixels of the cells from (column1, row1) to (column2, row2) inclusive.
Pixels Cells(int32_t column1, int32_t row1, int32_t column2, int32_t row2);

enum class InputMode { Password, Numeric };
enum class Signal { Bad = 0, Good = 1, Short = 2, Error = 3 };

class TScreen {
 public:
  static constexpr int32_t kColumns = 30, kRows = 18;
  static constexpr int32_t kWidth = 240, kHeight = 170;  // picture pixels

  // Every screen starts by choosing its background and clearing with it.
  explicit TScreen(Colour background = kWhite);

  TScreen& Foreground(Colour colour);  // lines, outlines, text
  TScreen& Background(Colour colour);  // fills, the cells behind text
  // Text of UTF-8 into cells from (column, row), both from 1. Characters
  // Windows-1252 lacks become "?", control characters too; text past column
  // 30 is cut off. Throws std::out_of_range for a cell outside 30 x 18.
  TScreen& Text(int32_t column, int32_t row, std::string_view utf8, bool inverse = false);
  // The same for text already in Windows-1252, such as what the operator
  // typed or scanned (input lines and barcodes arrive in it).
  TScreen& CodePageText(int32_t column, int32_t row, std::string_view text, bool inverse = false);
  // Bold text for the rest of the screen, normal or large size.
  TScreen& Bold(bool large = false);
  TScreen& Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width = 1);
  TScreen& Rectangle(const Pixels& r, int32_t width = 1, int32_t radius = 0);
  TScreen& Ellipse(const Pixels& r, int32_t width = 1);
  // A host button over the picture pixels r, with the terminal's number
  // (a tap sends Key{number}) and a caption (spaces shown as spaces). The
  // terminal keeps host buttons until it ends: add them to one screen, once
  // per terminal run, over pixels that no screen writes into. The button is
  // placed for the form at its design size (240 x 339); a terminal whose
  // form is taller or wider stretches the picture differently, and the host
  // cannot tell (docs/host-protocol.md, "Host buttons").
  TScreen& Button(int32_t number, std::string_view utf8Caption, const Pixels& r);
  TScreen& Input(InputMode mode);
  TScreen& Beep(Signal signal);
  // Asks for a signature; the answer is a Signature or SignatureCancelled.
  TScreen& RequestSignature();

  // The command lines, each ended by LF, to be sent in one write.
  const std::string& Bytes() const { return bytes_; }
  bool RequestsSignature() const { return signature_; }

  // Host units of a picture pixel (the terminal rounds down).
  static int32_t HostX(int32_t pixelX);
  static int32_t HostY(int32_t pixelY);

 private:
  void Add(std::string line);
  std::string bytes_;
  bool signature_ = false;
};

// ---- Script files ------------------------------------------------------------

// Screens kept in a text file, as vorlick-host --script reads them: blocks of
// command lines separated by blank lines (only spaces, tabs or a CR); lines
// starting with "#" are comments; a CR at a line's end is removed. Each
// block is one batch, every line ended by LF.
struct ScriptBlock {
  std::string bytes;
  std::vector<size_t> sourceLines;  // line of the file (from 1) of each command line
};
// The blocks of a script text; empty when it holds no command line.
std::vector<ScriptBlock> ParseScript(std::string_view text);

// ---- Server --------------------------------------------------------------------
//
// Calling rules:
//   - Thread: a server, its terminals and every callback live on the thread
//     that created the server, which runs a Qt event loop. Call nothing of
//     them from another thread.
//   - Re-entrancy: inside a callback the application may send to any
//     terminal and close any terminal, the one it is called for included;
//     the TTerminal stays valid until the callback returns, never longer
//     (keep no pointer to it past onDisconnected). The callback must not
//     destroy the server, nor run a nested event loop.
//   - Exceptions: an exception leaving a callback is written to the
//     program's exception report (the log file beside the program) and goes
//     no further; the terminal stays connected and the next line is
//     delivered as usual.
//   - Destroying the server closes every terminal without calling
//     onDisconnected (the application may be half gone by then); Close()
//     first when the application wants to hear of each.

class THostServer;
struct TSession;

// One connected terminal.
class TTerminal {
 public:
  // Sends the screen in one write. A terminal that leaves more than
  // THostServer::kMaxUnsent of output unread is closed.
  void Send(const TScreen& screen);
  // Command lines as they are (each ended by LF), in one write.
  void Send(std::string_view bytes);
  void Close();
  // "address:port", an IPv6 address in brackets.
  const std::string& Peer() const { return peer_; }
  // Empty until the terminal identified itself on this connection.
  const std::string& ScannerId() const { return scannerId_; }
  // What arrived after the last LF, and the bytes of an overlong line being
  // dropped (0 when none): for saying what a lost connection left behind.
  const std::string& Unfinished() const { return pending_; }
  uint64_t Dropping() const { return dropped_; }
  // Acknowledged delivery (docs/host-protocol.md): the session this
  // connection carries, empty while it has none (a terminal with plain
  // delivery never has one).
  std::string SessionId() const;
  // For the message being handed over now: how long ago the operator made
  // it, as the terminal says (0 for one sent at once), and its number in
  // the session (0 outside one).
  uint64_t MessageAgeMs() const { return age_; }
  uint64_t MessageNumber() const { return number_; }
  // Inside onLine or onEvent for a message: the application cannot take
  // it now (a relay whose own host is gone). The connection is closed and
  // the message does not count as handled, so a terminal with acknowledged
  // delivery sends it again on its next connection; a terminal with plain
  // delivery has lost it, as when a host closes.
  void Refuse();

 private:
  friend class THostServer;
  TTerminal(THostServer& server, QTcpSocket* socket);
  void Read();
  void Feed(const char* data, size_t size);
  void Line(const std::string& line);
  void Deliver(const std::string& line);
  void Control(const std::string& line);
  void Acknowledge();
  void Unbind();

  THostServer& server_;
  QTcpSocket* socket_;
  std::string peer_, scannerId_, pending_;
  uint64_t dropped_ = 0;  // bytes of the overlong line being dropped
  bool dropping_ = false;
  bool signaturePending_ = false;
  bool closed_ = false;
  bool spoke_ = false;      // sent a line
  int64_t lastLineMs_ = 0;  // steady clock, at connect or the last line
  // Recording (THostServer::RecordStreams): this connection's folder, once
  // it has one, and the writes recorded.
  void Record(std::string_view bytes);
  std::string recordDir_;
  uint64_t recorded_ = 0;
  // Acknowledged delivery.
  TSession* session_ = nullptr;
  std::string nonce_;  // of the hello on this connection; used once
  bool helloSent_ = false;
  uint64_t expected_ = 0;  // number of the next message line
  uint64_t ackSent_ = 0;   // highest number acknowledged on this connection
  uint64_t age_ = 0, number_ = 0;
  uint64_t duplicates_ = 0;     // lines dropped as had already
  bool reacknowledge_ = false;  // one came again: acknowledge again
  bool refused_ = false;        // the application did not take the message
};

// What the server keeps of a session of acknowledged delivery.
struct TSession {
  std::string id, secret, scannerId;
  uint64_t last = 0;              // number of the last message handed over
  std::string digest;             // of that message
  TTerminal* terminal = nullptr;  // the connection carrying it, if any
  int64_t unboundSinceMs = 0;     // steady clock, while it has no connection
};

class THostServer : public QObject {
 public:
  // Lines longer than this are dropped up to their LF (a signature of a
  // large screen is a few megabytes).
  static constexpr size_t kMaxLine = 32 * 1024 * 1024;
  // A terminal that stops reading is closed once this much output waits.
  static constexpr int64_t kMaxUnsent = 4 * 1024 * 1024;

  explicit THostServer(std::string key, QObject* parent = nullptr);
  ~THostServer() override;

  // Listens; port 0 picks a free one. False with the reason in error.
  bool Listen(const QHostAddress& address, uint16_t port, std::string* error = nullptr);
  uint16_t Port() const;
  // Speaks TLS to every terminal accepted from now on (tlsserver.h); false
  // with the reason in error when the certificate or key cannot be used.
  // A terminal that has not finished its handshake within
  // SetHandshakeLimit (10 s by default) is closed.
  bool UseTls(const std::string& certFile, const std::string& keyFile,
              std::string* error = nullptr);
  void SetHandshakeLimit(std::chrono::milliseconds limit);
  // Closes a terminal that sends no line for this long (counted from its
  // connection or its last line); zero, the default, never does. Terminals
  // close idle connections themselves: this is for peers that do not.
  void SetIdleLimit(std::chrono::milliseconds limit);
  // Out of descriptors (or close to it), the server makes room for a new
  // connection by closing one that is of no use: one that has sent nothing
  // a few seconds after it came (or, with TLS, not finished its handshake),
  // else the one that has sent no line for longest, once that is this long
  // (35 s by default: a terminal closes a connection it has no use for
  // itself, after its Autodisconnect time, 30 s unless set otherwise). Until
  // one can go, new connections wait with the system, and onNotice hears of
  // the shortage once a minute at most.
  void SetRoomAfter(std::chrono::milliseconds silence);
  // Stops listening and closes every terminal, calling onDisconnected for
  // each.
  void Close();
  // Writes what the server sends each terminal into FOLDER (made when
  // missing), for `vorlickctl lint` and `replay` to check and draw
  // (docs/host.md): a folder per connection, named by its number and the
  // terminal's address, port and scanner ID (000001-192.168.1.31-50112-AB12CD),
  // holding one stream file per write, 000001.stream on, as the terminal
  // gets them: one write, one batch. An empty FOLDER stops recording. False
  // with the reason in error when FOLDER cannot be made; a file that cannot
  // be written is told to onNotice, and that terminal's recording stops.
  bool RecordStreams(const std::string& folder, std::string* error = nullptr);

  std::function<void(TTerminal&)> onConnected;
  // Every line as it arrived (without its LF), before its event: for logs.
  std::function<void(TTerminal&, const std::string& line)> onLine;
  std::function<void(TTerminal&, const Event&)> onEvent;
  std::function<void(TTerminal&)> onDisconnected;
  // What the server did on its own, for a log: for a terminal (a line
  // dropped as too long, a connection closed as idle or not reading, a
  // socket error), or, with a null terminal, for itself (out of
  // descriptors).
  std::function<void(TTerminal* terminal, const std::string& text)> onNotice;
  // A TLS handshake that failed or did not end in time (PEER as in Peer());
  // the connection is closed.
  std::function<void(const std::string& peer, const std::string& why)> onHandshakeFailed;

  // Acknowledged delivery (docs/host-protocol.md), on by default: the
  // server asks each terminal after its identification; a terminal that
  // offers it gets a session, its messages are acknowledged once the
  // callbacks have returned, and what it sends again after a break is
  // dropped, so onLine and onEvent see each message once. Off, the server
  // is a host of the plain protocol. Set before Listen.
  void SetAcknowledgedDelivery(bool on) { delivery_ = on; }
  // A session without a connection is forgotten after this (a day by
  // default); at most kMaxSessions are kept (the longest unused goes).
  static constexpr size_t kMaxSessions = 100000;
  void SetSessionHold(std::chrono::milliseconds hold);
  // A session started (resumed false) or resumed on this connection. The
  // previous connection of a resumed session, if still open, is closed
  // first (onDisconnected).
  std::function<void(TTerminal&, bool resumed)> onSession;
  // A session was forgotten (its hold time passed without a connection).
  std::function<void(const std::string& sessionId, const std::string& scannerId)> onSessionEnded;
  size_t SessionCount() const { return sessions_.size(); }
  const TSession* FindSession(const std::string& id) const;

 private:
  friend class TTerminal;
  void Accept();
  void Forget(TTerminal* terminal);
  void CloseIdle();
  bool DropOldestSilent();
  void Notice(TTerminal* terminal, const std::string& text);
  TSession* NewSession(TTerminal& terminal);
  void ExpireSessions();

  std::string key_;
  TTlsServer* server_;
  QTimer* idleTimer_;
  std::chrono::milliseconds idleLimit_{0};
  std::chrono::milliseconds roomAfter_{35000};
  std::string recordFolder_;
  uint64_t recordedConnections_ = 0;
  bool destroying_ = false;
  std::map<TTerminal*, std::unique_ptr<TTerminal>> terminals_;
  bool delivery_ = true;
  std::chrono::milliseconds sessionHold_{24 * 3600 * 1000};
  QTimer* sessionTimer_ = nullptr;
  std::map<std::string, std::unique_ptr<TSession>> sessions_;
};

}  // namespace hostkit
