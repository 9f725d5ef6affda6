/*
 * Implements the host end of the terminal protocol. It decodes each line a terminal sends into an
 * Event, builds screens as text commands converted into the terminal's units, splits script files
 * into blocks, and runs a server for terminal connections. THostServer owns a TTlsServer, the
 * TTerminal objects (keyed by pointer in terminals_) and the sessions (keyed by id in sessions_);
 * timers close idle connections and forget sessions left unbound longer than the hold. Each
 * TTerminal reads its socket, cuts the bytes into lines, handles delivery control lines, numbers
 * lines inside a session so repeats go no further, and passes the rest to the onLine and onEvent
 * callbacks, acknowledging once per read. Closing goes through Forget, which detaches the terminal
 * and ties its deletion to the socket's destruction.
 */
#include "hostkit/hostkit.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "core/protocol/delivery.h"
#include "core/protocol/keynames.h"
#include "core/protocol/protocol.h"
#include "core/screen/formlayout.h"
#include "hostkit/tlsserver.h"
#include "platform/codepage.h"
#include "platform/digest.h"
#include "texts/exceptionlog.h"

namespace hostkit {

// ---- Events --------------------------------------------------------------------

namespace {

// An empty string counts as not all digits.
bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "K" + length written with at least two digits + code, as the terminal
// classifies a scanned code.
bool SplitClassified(std::string_view text, std::string& code) {
  // Each width of the length field from 2 to 10 digits is tried. A width matches when its digits
  // equal the count of the remaining bytes, zero-padded to two digits. For example, "K05ABCDE"
  // matches at width 2, since 5 bytes follow, giving code "ABCDE"; with 100 bytes after "K100",
  // width 2 reads "10" against 101, and width 3 then matches.
  if (text.size() < 3 || text[0] != 'K') return false;
  for (size_t digits = 2; digits <= 10 && 1 + digits <= text.size(); ++digits) {
    std::string_view length = text.substr(1, digits);
    // A non-digit at this width would also be inside every wider field, so the search stops here.
    if (!AllDigits(length)) return false;
    size_t rest = text.size() - 1 - digits;
    std::string written = std::to_string(rest);
    if (written.size() < 2) written.insert(0, 2 - written.size(), '0');
    if (written == length) {
      code = std::string(text.substr(1 + digits));
      return true;
    }
  }
  return false;
}

}  // namespace

// DescribeMessage splits the line using the key, and this function turns its result into one
// alternative of Event. signaturePending decides whether a "C" key ends a signature.
Event DecodeMessage(std::string_view line, std::string_view key, bool signaturePending) {
  using Kind = protocol::TMessageInfo::Kind;
  protocol::TMessageInfo info = protocol::DescribeMessage(line, key);
  if (info.malformed) {
    return Malformed{std::string(line), info.kind == Kind::Identification
                                            ? "identification without ID#PROGRAM#VERSION"
                                            : "the text after the letter is not hexadecimal"};
  }
  switch (info.kind) {
    case Kind::Identification: {
      Identification id{info.scannerId, info.programFileName, 0};
      // At most 9 digits keeps stoi within int, since 999,999,999 is below 2^31.
      if (!AllDigits(info.versionNumber) || info.versionNumber.size() > 9) {
        return Malformed{std::string(line), "the version is not a number"};
      }
      id.version = std::stoi(info.versionNumber);
      return id;
    }
    case Kind::Key: {
      // This check comes before the key-name lookup, so while a signature is pending "C" is never
      // delivered as a Key.
      if (info.text == "C" && signaturePending) return SignatureCancelled{};
      std::string meaning = protocol::KeyMeaning(info.text);
      if (meaning.empty()) return Malformed{std::string(line), "not a key name the terminal sends"};
      Key k{info.text, meaning, 0};
      // Only all-digit key names get a number; the others keep 0.
      if (AllDigits(info.text)) k.number = std::stoi(info.text);
      return k;
    }
    case Kind::InputLine:
      return InputLine{info.text};
    case Kind::Barcode: {
      Barcode b{info.text, Barcode::Kind::Plain};
      // A classified code loses its "K" and length prefix, so code holds only the scanned part.
      if (std::string code; SplitClassified(info.text, code)) {
        b.code = code;
        b.kind = Barcode::Kind::Classified;
      }
      return b;
    }
    case Kind::Signature:
      return Signature{info.text};
    default:
      return Malformed{std::string(line), "not a message the terminal sends"};
  }
}

// ---- Screens -------------------------------------------------------------------

namespace {

// Writes six upper-case hex digits after "0x"; red 255, green 0, blue 16 gives "0xFF0010".
std::string ColourText(Colour c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X%02X%02X", c.red, c.green, c.blue);
  return buf;
}

// Code-page text with nothing that could end a line or not show as a
// character.
std::string Printable(std::string text) {
  // Each rejected byte is replaced in place by '?', so the length stays the same and column limits
  // still hold.
  for (char& ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 32 || c == 127 || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) {
      ch = '?';
    }
  }
  return text;
}

std::string ScreenText(std::string_view utf8) {
  return Printable(platform::Utf8ToAnsi(utf8));
}

std::string N(int32_t v) {
  return std::to_string(v);
}

}  // namespace

// Cells are 8 px wide and 9 px high and are counted from 1. The rectangle runs from the first
// cell's top left to the last cell's bottom right, so Cells(1, 1, 30, 18) is {0, 0, 240, 162}.
Pixels Cells(int32_t column1, int32_t row1, int32_t column2, int32_t row2) {
  return {(column1 - 1) * 8, (row1 - 1) * 9, column2 * 8, row2 * 9};
}

// Every screen starts with the background command, followed by "C".
TScreen::TScreen(Colour background) {
  Background(background);
  Add("C");
}

// Every command is one line, ended by LF.
void TScreen::Add(std::string line) {
  bytes_ += line;
  bytes_ += '\n';
}

int32_t TScreen::HostX(int32_t pixelX) {
  return pixelX * 100;
}

int32_t TScreen::HostY(int32_t pixelY) {
  // The smallest unit that lands on the pixel: the terminal computes
  // 170 * y / 32000 rounded down.
  int64_t units = (int64_t{pixelY} * 32000 + (pixelY >= 0 ? 169 : 0)) / 170;
  return static_cast<int32_t>(units);
}

TScreen& TScreen::Foreground(Colour colour) {
  Add("F " + ColourText(colour));
  return *this;
}

TScreen& TScreen::Background(Colour colour) {
  Add("H " + ColourText(colour));
  return *this;
}

TScreen& TScreen::Text(int32_t column, int32_t row, std::string_view utf8, bool inverse) {
  return CodePageText(column, row, platform::Utf8ToAnsi(utf8), inverse);
}

TScreen& TScreen::CodePageText(int32_t column, int32_t row, std::string_view text8, bool inverse) {
  // Cells outside kColumns by kRows throw instead of being clipped.
  if (column < 1 || column > kColumns || row < 1 || row > kRows) {
    throw std::out_of_range("cell " + N(column) + "," + N(row) + " is outside 30 x 18");
  }
  // The text is cut to what fits from the column to the last column; at column 25 of 30, at most 6
  // bytes are kept.
  std::string text =
      Printable(std::string(text8)).substr(0, static_cast<size_t>(kColumns - column + 1));
  // Text that ends up empty adds no command.
  if (text.empty()) return *this;
  Add(std::string("P ") + (inverse ? "I " : "N ") + N(column) + " " + N(row) + " " + text);
  return *this;
}

TScreen& TScreen::Bold(bool large) {
  Add(large ? "S 1" : "S 0");
  return *this;
}

TScreen& TScreen::Line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t width) {
  Add("2 " + N(HostX(x1)) + " " + N(HostY(y1)) + " " + N(HostX(x2)) + " " + N(HostY(y2)) + " " +
      N(width));
  return *this;
}

TScreen& TScreen::Rectangle(const Pixels& r, int32_t width, int32_t radius) {
  Add("3 " + N(HostX(r.left)) + " " + N(HostY(r.top)) + " " + N(HostX(r.right)) + " " +
      N(HostY(r.bottom)) + " " + N(width) + " " + N(radius));
  return *this;
}

TScreen& TScreen::Ellipse(const Pixels& r, int32_t width) {
  Add("5 " + N(HostX(r.left)) + " " + N(HostY(r.top)) + " " + N(HostX(r.right)) + " " +
      N(HostY(r.bottom)) + " " + N(width));
  return *this;
}

TScreen& TScreen::Button(int32_t number, std::string_view utf8Caption, const Pixels& r) {
  // Buttons lie on the form, whose display area shows the picture stretched
  // over it below the head strip (the terminal's default picture layout).
  static const screen::TFormLayout form = screen::MainFormLayout(
      screen::TFormLayout::kDesignWidth, screen::TFormLayout::kDesignClientHeight);
  screen::TRect f = form.PictureToForm({r.left, r.top, r.right, r.bottom}, kWidth, kHeight);
  std::string caption = ScreenText(utf8Caption);
  // A space would end the caption: the no-break space shows the same.
  for (char& c : caption) {
    if (c == ' ') c = '\xA0';
  }
  Add("6 " + N(HostX(f.Left)) + " " + N(HostY(f.Top)) + " " + N(HostX(f.Right)) + " " +
      N(HostY(f.Bottom)) + " " + N(number) + " " + caption);
  return *this;
}

TScreen& TScreen::Input(InputMode mode) {
  Add(mode == InputMode::Password ? "I PWD" : "I NUM");
  return *this;
}

TScreen& TScreen::Beep(Signal signal) {
  Add("B " + N(static_cast<int32_t>(signal)));
  return *this;
}

TScreen& TScreen::RequestSignature() {
  Add("X");
  // TTerminal::Send reads this flag through RequestsSignature and sets signaturePending_, so that
  // the "C" key is then decoded as a cancelled signature.
  signature_ = true;
  return *this;
}

// ---- Script files ------------------------------------------------------------

std::vector<ScriptBlock> ParseScript(std::string_view text) {
  // Blank or whitespace-only lines end a block. A line with '#' in its first column is skipped
  // without ending the block, and an indented '#' line is kept. sourceLines holds the 1-based line
  // number of each kept line, and a block with no kept line is not added.
  std::vector<ScriptBlock> blocks;
  ScriptBlock block;
  auto finish = [&] {
    if (!block.bytes.empty()) blocks.push_back(std::move(block));
    // The moved-from block is reset so the next block starts empty.
    block = {};
  };
  size_t pos = 0, number = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    // Only one trailing CR is removed, so CR LF files give the same bytes as LF files.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
      finish();
    } else if (line[0] != '#') {
      block.bytes.append(line);
      block.bytes += '\n';
      block.sourceLines.push_back(number);
    }
  }
  finish();
  return blocks;
}

// ---- Server --------------------------------------------------------------------

namespace {

// Uses the steady clock, so changes to the wall clock do not shorten or stretch the idle and
// session limits.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// "a.b.c.d:port" also for a v4 peer of a v6 socket, "[v6]:port" otherwise.
std::string PeerName(const QTcpSocket& socket) {
  QHostAddress address = socket.peerAddress();
  bool isV4 = false;
  // toIPv4Address also succeeds for a v4-mapped v6 address, so such a peer is shown in dotted
  // form.
  quint32 v4 = address.toIPv4Address(&isV4);
  std::string name = isV4 ? QHostAddress(v4).toString().toStdString()
                          : "[" + address.toString().toStdString() + "]";
  return name + ":" + std::to_string(socket.peerPort());
}

}  // namespace

// The idle timer is not started until SetIdleLimit is called.
THostServer::THostServer(std::string key, QObject* parent)
    : QObject(parent),
      key_(std::move(key)),
      server_(new TTlsServer(this)),
      idleTimer_(new QTimer(this)) {
  // A site's terminals come back together after a network outage: more
  // connections may wait for their accept than Qt's default of 50.
  server_->setListenBacklogSize(1024);
  // sessionTimer_ must exist before SetSessionHold, which starts it.
  sessionTimer_ = new QTimer(this);
  connect(sessionTimer_, &QTimer::timeout, this, Reported([this] { ExpireSessions(); }));
  SetSessionHold(sessionHold_);
  connect(server_, &QTcpServer::newConnection, this, Reported([this] { Accept(); }));
  connect(idleTimer_, &QTimer::timeout, this, Reported([this] { CloseIdle(); }));
  // The TTlsServer hooks are routed to this object, so its notices and its requests for room under
  // descriptor shortage are handled here.
  server_->onHandshakeFailed = [this](const std::string& peer, const std::string& why) {
    if (onHandshakeFailed) RunReported([&] { onHandshakeFailed(peer, why); });
  };
  server_->onNotice = [this](const std::string& text) { Notice(nullptr, text); };
  server_->dropOldestIdle = [this] { return DropOldestSilent(); };
}

THostServer::~THostServer() {
  destroying_ = true;
  // destroying_ keeps the notice, session and disconnect callbacks from running. Each Close
  // reaches Forget, which erases that entry from terminals_, so the loop ends.
  server_->Stop();
  while (!terminals_.empty()) terminals_.begin()->first->Close();
}

void THostServer::Close() {
  // Unlike the destructor, closing here still runs onDisconnected for each terminal.
  server_->Stop();
  while (!terminals_.empty()) terminals_.begin()->first->Close();
}

bool THostServer::Listen(const QHostAddress& address, uint16_t port, std::string* error) {
  if (server_->Listen(address, port)) return true;
  if (error) *error = server_->errorString().toStdString();
  return false;
}

uint16_t THostServer::Port() const {
  return server_->serverPort();
}

bool THostServer::UseTls(const std::string& certFile, const std::string& keyFile,
                         std::string* error) {
  return server_->UseTls(certFile, keyFile, error);
}

void THostServer::SetHandshakeLimit(std::chrono::milliseconds limit) {
  server_->SetHandshakeLimit(limit);
}

void THostServer::SetIdleLimit(std::chrono::milliseconds limit) {
  idleLimit_ = limit;
  // A limit of zero or less stops the checks. Otherwise the check interval is a quarter of the
  // limit, kept within 250 to 1000 ms: 60 s gives 1000 ms, and 2 s gives 500 ms.
  if (limit.count() <= 0) return idleTimer_->stop();
  // Closed within a quarter of the limit past it, checked at most 4 times a second.
  idleTimer_->start(std::clamp<int64_t>(limit.count() / 4, 250, 1000));
}

void THostServer::SetSessionHold(std::chrono::milliseconds hold) {
  sessionHold_ = hold;
  // The check interval is a quarter of the hold, kept within 250 ms to 60 s, so a 10-minute hold
  // is checked every 60 s.
  sessionTimer_->start(std::clamp<int64_t>(hold.count() / 4, 250, 60000));
}

const TSession* THostServer::FindSession(const std::string& id) const {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

void THostServer::ExpireSessions() {
  const int64_t now = NowMs();
  // Bound sessions, and those unbound for less than the hold, stay. erase returns the next
  // iterator, which keeps the loop valid. The id and scanner are copied before the erase destroys
  // the session.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    TSession& s = *it->second;
    if (s.terminal || now - s.unboundSinceMs < sessionHold_.count()) {
      ++it;
      continue;
    }
    const std::string id = s.id, scanner = s.scannerId;
    it = sessions_.erase(it);
    Notice(nullptr, "session " + id + " of " + scanner + " forgotten: no connection for " +
                        std::to_string(sessionHold_.count() / 1000) + " s");
    if (onSessionEnded && !destroying_) RunReported([&] { onSessionEnded(id, scanner); });
  }
}

TSession* THostServer::NewSession(TTerminal& terminal) {
  // At kMaxSessions, the unbound session with the oldest unboundSinceMs is dropped. When every
  // session is bound, none is dropped and the new one is still added.
  if (sessions_.size() >= kMaxSessions) {
    // Room for the new one: the session unused longest goes.
    auto oldest = sessions_.end();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (!it->second->terminal && (oldest == sessions_.end() ||
                                    it->second->unboundSinceMs < oldest->second->unboundSinceMs)) {
        oldest = it;
      }
    }
    if (oldest != sessions_.end()) {
      const std::string id = oldest->first, scanner = oldest->second->scannerId;
      sessions_.erase(oldest);
      Notice(nullptr, "session " + id + " of " + scanner +
                          " forgotten: " + std::to_string(kMaxSessions) + " sessions kept");
      if (onSessionEnded && !destroying_) RunReported([&] { onSessionEnded(id, scanner); });
    }
  }
  auto session = std::make_unique<TSession>();
  // Half the hex length is passed to RandomHex. An empty result, or an id already in use, returns
  // nullptr without adding a session.
  session->id = platform::RandomHex(protocol::delivery::kSessionIdHex / 2);
  session->secret = platform::RandomHex(protocol::delivery::kSecretHex / 2);
  if (session->id.empty() || session->secret.empty() || sessions_.count(session->id)) {
    return nullptr;
  }
  session->scannerId = terminal.ScannerId();
  session->terminal = &terminal;
  TSession* raw = session.get();
  sessions_[raw->id] = std::move(session);
  return raw;
}

bool THostServer::RecordStreams(const std::string& folder, std::string* error) {
  std::error_code ec;
  // An empty folder turns recording off, because Send records only when recordFolder_ is not
  // empty. create_directories returns false for a folder that already exists, so only a set error
  // code counts as failure.
  if (!folder.empty() && !std::filesystem::create_directories(folder, ec) && ec) {
    if (error) *error = ec.message();
    return false;
  }
  recordFolder_ = folder;
  return true;
}

void THostServer::SetRoomAfter(std::chrono::milliseconds silence) {
  roomAfter_ = silence;
}

void THostServer::Notice(TTerminal* terminal, const std::string& text) {
  if (onNotice && !destroying_) RunReported([&] { onNotice(terminal, text); });
}

void THostServer::Accept() {
  // Every pending connection is taken. The map owns each terminal through the unique_ptr stored
  // under its own pointer.
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    auto* terminal = new TTerminal(*this, socket);
    terminals_[terminal].reset(terminal);
    if (onConnected) RunReported([&] { onConnected(*terminal); });
    // onConnected may close the terminal; when it does not, data that came in before readyRead was
    // connected is read now.
    if (!terminal->closed_) terminal->Read();  // what arrived with the connection
  }
}

void THostServer::CloseIdle() {
  const int64_t now = NowMs();
  std::vector<TTerminal*> idle;
  // The idle terminals are collected first, because Close erases entries from terminals_ and would
  // invalidate this loop.
  for (const auto& [terminal, owned] : terminals_) {
    if (now - terminal->lastLineMs_ >= idleLimit_.count()) idle.push_back(terminal);
  }
  for (TTerminal* terminal : idle) {
    if (terminals_.count(terminal) == 0) continue;  // closed by a callback meanwhile
    Notice(terminal,
           "no line for " + std::to_string(idleLimit_.count()) + " ms: closing the connection");
    terminal->Close();
  }
}

bool THostServer::DropOldestSilent() {
  // A terminal identifies itself right after it connects, and closes a
  // connection it has no use for: a connection that never spoke, or one
  // silent for longer than a terminal keeps one, serves no terminal.
  const int64_t now = NowMs();
  TTerminal* mute = nullptr;    // sent nothing yet, oldest first
  TTerminal* silent = nullptr;  // silent longest
  // The reference picks which of the two slots this terminal competes for. A connection with no
  // line yet is closed once it is older than kRoomGrace, and otherwise the longest-silent one is
  // closed once it has been silent for roomAfter_. The return value tells whether one was closed.
  for (const auto& [terminal, owned] : terminals_) {
    TTerminal*& oldest = terminal->spoke_ ? silent : mute;
    if (!oldest || terminal->lastLineMs_ < oldest->lastLineMs_) oldest = terminal;
  }
  if (mute && now - mute->lastLineMs_ >= TTlsServer::kRoomGrace.count()) {
    Notice(mute, "closing a connection that sent nothing yet: out of descriptors");
    mute->Close();
    return true;
  }
  if (silent && now - silent->lastLineMs_ >= roomAfter_.count()) {
    Notice(silent, "no line for " + std::to_string(now - silent->lastLineMs_) +
                       " ms: closing the connection to make room (out of descriptors)");
    silent->Close();
    return true;
  }
  return false;
}

void THostServer::Forget(TTerminal* terminal) {
  auto it = terminals_.find(terminal);
  if (it == terminals_.end()) return;
  // Ownership is taken out of the map before the callbacks, so a Close from inside them finds no
  // entry and returns.
  std::unique_ptr<TTerminal> owned = std::move(it->second);
  terminals_.erase(it);
  // closed_ is set before onDisconnected, so any Send made from the callback does nothing. Unbind
  // starts the session's hold clock.
  owned->closed_ = true;
  owned->Unbind();
  QTcpSocket* socket = owned->socket_;
  // Only the terminal's own connections (made with the socket as their
  // context): the listening socket counts the descriptor until the socket
  // is destroyed.
  QObject::disconnect(socket, nullptr, socket, nullptr);
  if (onDisconnected && !destroying_) RunReported([&] { onDisconnected(*owned); });
  // The terminal goes with its socket: once the handler that got here (a
  // read, a close from a callback) has returned, or with the listening
  // socket that owns it when the server goes first.
  TTerminal* later = owned.release();
  // This connection has no context object, so the disconnect above does not remove it, and it
  // still deletes the terminal when the socket is destroyed.
  QObject::connect(socket, &QObject::destroyed, [later] { delete later; });
  socket->deleteLater();
}

// The handlers use the socket as their context, so Forget's disconnect removes exactly these. On
// disconnection, the data still buffered is read before the terminal is forgotten.
TTerminal::TTerminal(THostServer& server, QTcpSocket* socket)
    : server_(server), socket_(socket), peer_(PeerName(*socket)), lastLineMs_(NowMs()) {
  QObject::connect(socket, &QTcpSocket::readyRead, socket, Reported([this] { Read(); }));
  QObject::connect(socket, &QTcpSocket::disconnected, socket, Reported([this] {
                     Read();
                     server_.Forget(this);
                   }));
  QObject::connect(
      socket, &QTcpSocket::errorOccurred, socket, [this](QAbstractSocket::SocketError e) {
        // The peer closing is reported as a disconnection.
        if (e == QAbstractSocket::RemoteHostClosedError) return;
        RunReported(
            [&] { server_.Notice(this, "socket error: " + socket_->errorString().toStdString()); });
      });
}

// The 64 KiB buffer is drained until the socket has nothing left or a callback closes the
// terminal. Acknowledge then runs once for everything this read delivered.
void TTerminal::Read() {
  char buffer[64 * 1024];
  while (!closed_) {
    qint64 n = socket_->read(buffer, sizeof buffer);
    if (n <= 0) break;
    Feed(buffer, static_cast<size_t>(n));
  }
  Acknowledge();
}

std::string TTerminal::SessionId() const {
  return session_ ? session_->id : std::string();
}

void TTerminal::Unbind() {
  if (!session_) return;
  // The session's terminal is cleared only when it still points here, because a resume may already
  // have bound the session to another connection.
  if (session_->terminal == this) {
    session_->terminal = nullptr;
    session_->unboundSinceMs = NowMs();
  }
  session_ = nullptr;
}

void TTerminal::Acknowledge() {
  // One acknowledgement for all that one read handed over, after the
  // callbacks have returned.
  if (closed_ || !session_) return;
  // An acknowledgement is sent only when session_->last has advanced past ackSent_, or when a
  // duplicate asked for one. exchange clears that request.
  if (session_->last <= ackSent_ && !std::exchange(reacknowledge_, false)) return;
  ackSent_ = session_->last;
  Send(protocol::delivery::AckLine(ackSent_));
}

// pending_ carries a partial line from one read to the next. When a line would exceed kMaxLine,
// its bytes are counted and discarded up to the next LF. Every LF counts as a line for spoke_ and
// lastLineMs_, even when its line was dropped.
void TTerminal::Feed(const char* data, size_t size) {
  while (size > 0 && !closed_) {
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
    size_t take = lf ? static_cast<size_t>(lf - data) : size;
    if (dropping_) {
      dropped_ += take;
    } else if (pending_.size() + take > THostServer::kMaxLine) {
      dropped_ = pending_.size() + take;
      dropping_ = true;
      pending_.clear();
      pending_.shrink_to_fit();
      server_.Notice(this, "line longer than " + std::to_string(THostServer::kMaxLine) +
                               " bytes: dropping it up to its line feed");
    } else {
      pending_.append(data, take);
    }
    if (!lf) break;
    data += take + 1;
    size -= take + 1;
    spoke_ = true;
    lastLineMs_ = NowMs();
    if (dropping_) {
      server_.Notice(this, "dropped a line of " + std::to_string(dropped_) + " bytes");
      dropping_ = false;
      dropped_ = 0;
      continue;
    }
    std::string line;
    // The swap empties pending_ for the next line. Line may close the terminal, which the loop
    // condition checks.
    line.swap(pending_);
    Line(line);
  }
}

void TTerminal::Line(const std::string& line) {
  // Control lines are recognised only when delivery is on; otherwise they reach Deliver like any
  // other line.
  if (server_.delivery_ && protocol::delivery::IsTerminalControl(line)) return Control(line);
  if (!session_) {
    number_ = 0;
    age_ = 0;
    return Deliver(line);
  }
  // Inside a session every line is the next number; one the host has had
  // already (sent again after a break) goes no further.
  const uint64_t n = expected_++;
  if (n <= session_->last) {
    ++duplicates_;
    age_ = 0;
    // Acknowledged again: the terminal sends it again because it has not
    // had the acknowledgement.
    reacknowledge_ = true;
    return;
  }
  number_ = n;
  // The session is kept in a local because callbacks in Deliver may unbind session_.
  TSession* session = session_;
  Deliver(line);
  // When Refuse was called during Deliver, last stays as it was, so a resumed session expects this
  // line again.
  if (refused_) return;  // not handled: it comes again on the next connection
  session->last = n;
  session->digest = protocol::delivery::MessageDigest(line);
  age_ = 0;
}

void TTerminal::Control(const std::string& line) {
  namespace delivery = protocol::delivery;
  using Kind = delivery::TTerminalLine::Kind;
  // Next sets the number and age for the following line. NewSession needs a hello already sent on
  // this connection. Resume checks the one-time nonce, the session id and the proof in that order,
  // and sends the first refusal it finds.
  auto t = delivery::ParseTerminalLine(line);
  if (!t) {
    server_.Notice(this, "malformed delivery line from the terminal: " + line.substr(0, 80));
    return;
  }
  switch (t->kind) {
    case Kind::Next:
      if (!session_) return;
      expected_ = t->number;
      age_ = t->ageMs;
      return;
    case Kind::NewSession: {
      if (!helloSent_) {
        server_.Notice(this, "asked for a session before the host offered one: ignored");
        return;
      }
      if (session_ && t->reason == "conflict") {
        server_.Notice(this, "session " + session_->id + " of " + scannerId_ +
                                 " holds another device's messages (two devices with the same "
                                 "files, such as a copied image?): a new session for this one");
      }
      Unbind();
      TSession* session = server_.NewSession(*this);
      if (!session) {
        server_.Notice(this, "no session: the system's random generator failed");
        return;
      }
      session_ = session;
      ackSent_ = 0;
      expected_ = 1;
      Send(delivery::SessionLine(session->id, session->secret));
      server_.Notice(this, "session " + session->id + " started for " + scannerId_);
      if (server_.onSession) RunReported([&] { server_.onSession(*this, false); });
      return;
    }
    case Kind::Resume: {
      // One resume per hello: a recorded one cannot be tried again.
      const std::string nonce = std::exchange(nonce_, std::string());
      auto it = server_.sessions_.find(t->sessionId);
      std::string refusal;
      if (nonce.empty()) {
        refusal = "nonce";
      } else if (it == server_.sessions_.end()) {
        refusal = "unknown";
      } else if (!platform::ConstantTimeEqual(
                     t->proof, delivery::ResumeProof(it->second->secret, t->sessionId, nonce))) {
        refusal = "proof";
      }
      if (!refusal.empty()) {
        server_.Notice(this, "refused to resume session " + t->sessionId + " for " + scannerId_ +
                                 " (" +
                                 (refusal == "proof"     ? "wrong proof: forged or replayed"
                                  : refusal == "unknown" ? "no such session"
                                                         : "no hello on this connection") +
                                 ")");
        Send(delivery::RefusedLine(refusal));
        return;
      }
      TSession* session = it->second.get();
      if (session->terminal && session->terminal != this) {
        TTerminal* previous = session->terminal;
        server_.Notice(previous, "session " + session->id + " resumed from " + peer_ +
                                     ": closing this connection");
        previous->Unbind();
        previous->Close();
        // The callbacks run by closing the other connection may have closed this one as well.
        if (closed_) return;
      }
      Unbind();
      session_ = session;
      session->terminal = this;
      if (!scannerId_.empty()) session->scannerId = scannerId_;
      // Setting ackSent_ to last means nothing is acknowledged again until a new line arrives, and
      // the next expected number is last + 1.
      ackSent_ = session->last;
      expected_ = session->last + 1;
      Send(delivery::ResumedLine(session->id, session->last, session->digest));
      if (server_.onSession) RunReported([&] { server_.onSession(*this, true); });
      return;
    }
  }
}

void TTerminal::Deliver(const std::string& line) {
  // onLine runs before decoding and may close the terminal, in which case no event is produced.
  if (server_.onLine) RunReported([&] { server_.onLine(*this, line); });
  if (closed_) return;
  Event event = DecodeMessage(line, server_.key_, signaturePending_);
  if (const auto* id = std::get_if<Identification>(&event)) {
    scannerId_ = id->scannerId;
    // Asked on every connection: a terminal that does not offer
    // acknowledged delivery ignores the line.
    if (server_.delivery_ && !helloSent_) {
      nonce_ = platform::RandomHex(protocol::delivery::kNonceHex / 2);
      if (!nonce_.empty()) {
        helloSent_ = true;
        Send(protocol::delivery::HelloLine(nonce_));
      }
    }
  }
  if (std::holds_alternative<Signature>(event) ||
      std::holds_alternative<SignatureCancelled>(event)) {
    signaturePending_ = false;
  }
  if (server_.onEvent) RunReported([&] { server_.onEvent(*this, event); });
}

void TTerminal::Refuse() {
  if (closed_) return;
  // Line reads refused_ to keep session->last unchanged after the delivery returns.
  refused_ = true;
  server_.Notice(this, "the application did not take a message: closing the connection");
  Close();
}

void TTerminal::Send(const TScreen& screen) {
  if (closed_) return;
  if (screen.RequestsSignature()) signaturePending_ = true;
  Send(std::string_view(screen.Bytes()));
}

void TTerminal::Send(std::string_view bytes) {
  if (closed_) return;
  // The bytes are recorded before they are written. Going over kMaxUnsent closes the connection,
  // so a terminal that does not read cannot make the host buffer without bound.
  if (!server_.recordFolder_.empty()) Record(bytes);
  socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  if (socket_->bytesToWrite() > THostServer::kMaxUnsent) {
    server_.Notice(this, "terminal does not read what the host sends: closing the connection");
    Close();
  }
}

void TTerminal::Record(std::string_view bytes) {
  // "-" marks that recording failed for this terminal, and Record returns at once for every later
  // send.
  if (recordDir_ == "-") return;  // failed before
  auto number = [](uint64_t n) {
    std::string text = std::to_string(n);
    return std::string(text.size() < 6 ? 6 - text.size() : 0, '0') + text;
  };
  // Names that a shell's wildcards take as they are.
  auto plain = [](std::string text) {
    for (char& c : text) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.') c = '-';
    }
    return text;
  };
  std::error_code ec;
  if (recordDir_.empty()) {
    std::string name = number(++server_.recordedConnections_) + "-" + plain(peer_);
    if (!scannerId_.empty()) name += "-" + plain(scannerId_);
    recordDir_ = (std::filesystem::path(server_.recordFolder_) / name).string();
    std::filesystem::create_directories(recordDir_, ec);
  }
  const std::string path =
      (std::filesystem::path(recordDir_) / (number(++recorded_) + ".stream")).string();
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    // The message uses the directory-creation error when there is one, and errno otherwise.
    server_.Notice(this, "cannot record what the host sends into " + path + " (" +
                             (ec ? ec.message() : std::strerror(errno)) +
                             "): recording stops for this terminal");
    recordDir_ = "-";
  }
}

void TTerminal::Close() {
  if (closed_) return;
  // The socket is kept in a local and is used after Forget. Forget only schedules the socket's
  // deletion, so these calls still reach it, and abort covers a socket that is not yet unconnected
  // after disconnectFromHost.
  QTcpSocket* socket = socket_;
  server_.Forget(this);  // first: no signal of the socket reaches us any more
  socket->flush();
  socket->disconnectFromHost();
  if (socket->state() != QAbstractSocket::UnconnectedState) socket->abort();
}

}  // namespace hostkit
