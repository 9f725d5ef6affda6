/*
 * Carries each terminal's lines to a host TCP connection kept per session, and the host's output
 * back, holding the host connection while the terminal is away. Server callbacks feed a
 * TConnection per terminal; that connection gets its session from the server's session callback
 * (by secret), from a plain message, or from Tick once plainWait has passed since its
 * identification. Sessions are owned by sessions_ under their number, while bySid_, byScanner_,
 * redrawing_ and each TConnection::session hold raw pointers that End clears before erasing. Host
 * output is kept in TScreenMemory, and on resume the returned batches go out one per kRedrawGapMs
 * through the redraw timer. held_ is the sum of every session's accounted bytes, kept by Account
 * and End.
 */
#include "relay.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <deque>
#include <sstream>
#include <vector>

namespace relay {

namespace {

// Steady clock, so hold and wait times are unaffected by changes to the wall clock; only
// differences between its values mean anything.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Wall-clock time as ISO 8601 UTC text for the status "since" column; the 32-byte buffer fits the
// 20 characters this format yields.
std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

bool IsIdentification(const std::string& line) {
  // rfind from position 0 only tests the prefix, so "KCE(" must open the line.
  return line.rfind("KCE(", 0) == 0;
}

std::string ScannerOf(const std::string& identification) {
  // The scanner ID runs from after the four-character prefix to the first '#', or to the end:
  // "KCE(ab#12" gives "ab".
  const size_t end = identification.find('#', 4);
  return identification.substr(4, end == std::string::npos ? std::string::npos : end - 4);
}

// Truncated to whole seconds: 1999 ms gives "1 s".
std::string Seconds(int64_t ms) {
  return std::to_string(ms / 1000) + " s";
}

}  // namespace

// One host connection and what is kept of its screen, outliving any number of terminal
// connections.
struct TRelay::TSession {
  // From counter_, never reused; the socket callbacks find the session by it instead of keeping a
  // pointer.
  uint64_t number = 0;
  std::string sid;  // of acknowledged delivery; empty for a plain terminal
  // True while byScanner_ maps scannerId to this session; End and Session remove that entry by it.
  bool byScanner = false;
  std::string scannerId, identification, peer;
  hostkit::TTerminal* terminal = nullptr;
  QTcpSocket* host = nullptr;
  // Set by the socket's connected signal; ToHost refuses numbered messages until then, and
  // HostGone chooses its message by it.
  bool hostUp = false;
  protocol::TReceiveDecoder decoder;
  TScreenMemory screen;
  std::deque<std::string> redraw;  // batches still to write, one per gap
  // Time of the last attach or detach: Tick measures the hold from it while there is no terminal,
  // and MakeRoom ends the smallest.
  int64_t sinceMs = 0;
  std::string since;
  uint64_t toHost = 0, toTerminal = 0;
  // This session's share of held_: the screen bytes at its last Account, subtracted again by End.
  size_t accounted = 0;
  // Makes the over-limit message appear once per session.
  bool shrunk = false;

  // The secret, or e.g. "plain-7" for session number 7 without one.
  std::string Id() const { return sid.empty() ? "plain-" + std::to_string(number) : sid; }
  // No terminal gives "away"; a terminal with its host connected gives "active"; a terminal whose
  // host is not yet connected gives "connecting".
  const char* State() const { return !terminal ? "away" : hostUp ? "active" : "connecting"; }
  void Since() {
    sinceMs = NowMs();
    since = UtcNow();
  }
};

// State of one terminal connection, owned by connections_ from onConnected to Disconnected.
struct TRelay::TConnection {
  hostkit::TTerminal* terminal = nullptr;
  std::string identification, scannerId;
  std::vector<std::string> early;  // messages before the identification
  TSession* session = nullptr;
  // When the identification came; Tick compares it with plainWait.
  int64_t identifiedMs = 0;
};

TRelay::TRelay(hostkit::THostServer& server, TOptions options, QObject* parent)
    : QObject(parent),
      server_(server),
      options_(std::move(options)),
      tick_(new QTimer(this)),
      redraw_(new QTimer(this)) {
  // The server's sessions (the secrets) must outlive the relay's.
  const auto day = std::chrono::hours(24);
  // Below 23 hours of hold no call is made; a 24-hour hold sets the server's to 25 hours, an hour
  // past the relay's.
  if (options_.hold + std::chrono::hours(1) > day) {
    server_.SetSessionHold(options_.hold + std::chrono::hours(1));
  }
  // Each terminal gets its record before any line; Line drops lines from terminals without one.
  server_.onConnected = [this](hostkit::TTerminal& t) {
    auto c = std::make_unique<TConnection>();
    c->terminal = &t;
    connections_[&t] = std::move(c);
  };
  server_.onLine = [this](hostkit::TTerminal& t, const std::string& line) { Line(t, line); };
  server_.onSession = [this](hostkit::TTerminal& t, bool resumed) { Session(t, resumed); };
  server_.onDisconnected = [this](hostkit::TTerminal& t) { Disconnected(t); };
  // A quarter of the shorter wait, clamped to 50–1000 ms: plainWait 2000 ms and hold 30 min give
  // 500 ms.
  const int64_t tick = std::clamp<int64_t>(
      std::min(options_.hold.count(), options_.plainWait.count()) / 4, 50, 1000);
  connect(tick_, &QTimer::timeout, this, [this] { Tick(); });
  tick_->start(static_cast<int>(tick));
  connect(redraw_, &QTimer::timeout, this, [this] { Redraw(); });
  // Only the interval here: Redraw starts and stops this timer as batches remain.
  redraw_->setInterval(kRedrawGapMs);
}

TRelay::~TRelay() {
  // Cleared so the server cannot call into a destroyed relay.
  server_.onConnected = nullptr;
  server_.onLine = nullptr;
  server_.onSession = nullptr;
  server_.onDisconnected = nullptr;
  for (auto& [n, s] : sessions_) {
    if (s->host) {
      // Signals go first, so the socket's own disconnected signal during abort does not reach
      // HostGone.
      QObject::disconnect(s->host, nullptr, this, nullptr);
      s->host->abort();
    }
  }
}

void TRelay::Log(const TSession& s, const std::string& text) {
  if (onLog) {
    // "?" stands for a session with no scanner ID.
    onLog("session " + s.Id() + " of " + (s.scannerId.empty() ? "?" : s.scannerId) + ": " + text);
  }
}

// ---- Terminals -------------------------------------------------------------------

void TRelay::Line(hostkit::TTerminal& t, const std::string& line) {
  auto it = connections_.find(&t);
  if (it == connections_.end()) return;
  TConnection& c = *it->second;
  if (IsIdentification(line)) {
    // A second identification on the same connection is dropped, not sent to the host.
    if (!c.identification.empty()) return;  // the terminal sends one per connection
    c.identification = line;
    c.scannerId = ScannerOf(line);
    c.identifiedMs = NowMs();
    // A message already came: this terminal does not wait for a session.
    if (!c.early.empty()) return Plain(c);
    // Waits for the session callback, a message, or Tick after plainWait.
    undecided_.insert(&c);
    return;
  }
  if (!c.session) {
    if (c.identification.empty()) {
      // Sent before its identification on a new connection: it goes to
      // the host after it.
      c.early.push_back(line);
      // The line is queued before the check: the 65th early line refuses the terminal.
      if (c.early.size() > 64) t.Refuse();
      return;
    }
    // A terminal that sends a message before any session has none to
    // resume.
    Plain(c);
    // Refused for want of room, the connection (and c) may be gone.
    it = connections_.find(&t);
    if (it == connections_.end()) return;
    // No session here means Start refused for want of room; the line is refused rather than lost.
    if (!it->second->session) return t.Refuse();
  }
  ToHost(*it->second->session, t, line);
}

// Gives a connection with no secret its session: with plainById, the session already held for its
// scanner ID (taking it over), else a new one, then sends its early lines in order.
void TRelay::Plain(TConnection& c) {
  undecided_.erase(&c);
  if (c.session) return;
  hostkit::TTerminal& t = *c.terminal;
  TSession* s = nullptr;
  if (options_.plainById && !c.scannerId.empty()) {
    auto found = byScanner_.find(c.scannerId);
    if (found != byScanner_.end()) {
      s = found->second;
      // As a resume, so a returning terminal is shown the kept screen.
      Attach(c, *s, true);
    }
  }
  if (!s) {
    s = Start(c, "");
    if (!s) return;
    if (options_.plainById && !c.scannerId.empty()) {
      s->byScanner = true;
      byScanner_[c.scannerId] = s;
    }
  }
  // Emptied before sending, so no early line goes twice.
  const std::vector<std::string> early = std::exchange(c.early, {});
  for (const auto& line : early) {
    // A refused message closes the connection (and may end the session).
    auto it = connections_.find(&t);
    // Once the connection is gone or holds another session, the remaining early lines are dropped.
    if (it == connections_.end() || it->second->session != s) return;
    ToHost(*s, t, line);
  }
}

void TRelay::Session(hostkit::TTerminal& t, bool resumed) {
  auto it = connections_.find(&t);
  if (it == connections_.end()) return;
  TConnection& c = *it->second;
  undecided_.erase(&c);
  const std::string sid = t.SessionId();
  auto found = bySid_.find(sid);
  if (resumed) {
    // The present session is provisional when the secret is unknown or names another session.
    if (c.session && (found == bySid_.end() || c.session != found->second)) {
      // Taken for a plain terminal while its resume was on the way.
      TSession* provisional = std::exchange(c.session, nullptr);
      provisional->terminal = nullptr;
      End(*provisional, "not needed: the terminal resumed its session");
    }
    if (found != bySid_.end()) return Attach(c, *found->second, true);
    // A secret the server knows but the relay no longer does (host gone or hold expired): a fresh
    // host connection under the same secret.
    if (TSession* s = Start(c, sid)) {
      Log(*s, "the terminal resumed a session whose host connection had ended: a new one");
    }
    return;
  }
  // Keeps the same host connection under the new secret, and drops its scanner-ID entry so the ID
  // no longer takes it over.
  if (c.session && c.session->sid.empty()) {
    // Its first messages came plain, before it asked for the session.
    TSession& s = *c.session;
    s.sid = sid;
    bySid_[sid] = &s;
    if (s.byScanner) {
      byScanner_.erase(s.scannerId);
      s.byScanner = false;
    }
    Log(s, "bound to its terminal's secret");
    return;
  }
  if (c.session) {
    // Another device with the same files: each gets a session of its own.
    TSession& other = *c.session;
    // The old session stays held under its own secret for its own device.
    Detach(other);
    c.session = nullptr;
    Log(other, "another device with this terminal's files used it; that one gets its own");
  }
  Start(c, sid);
}

void TRelay::Disconnected(hostkit::TTerminal& t) {
  auto it = connections_.find(&t);
  if (it == connections_.end()) return;
  std::unique_ptr<TConnection> c = std::move(it->second);
  connections_.erase(it);
  undecided_.erase(c.get());
  // A connection whose session another terminal took over leaves that session alone.
  if (!c->session || c->session->terminal != &t) return;
  TSession& s = *c->session;
  Detach(s);
  // A per-connection plain session has nothing to be resumed by, so it ends; those bound by secret
  // or scanner ID are held.
  if (s.sid.empty() && !s.byScanner) {
    return End(s, "its terminal left; a plain terminal's session ends with its connection");
  }
  Log(s, "terminal " + s.peer + " away; the host connection is held for " +
             Seconds(options_.hold.count()));
}

TRelay::TSession* TRelay::Start(TConnection& c, const std::string& sid) {
  // MakeRoom ends the session away longest; when every session has its terminal, this terminal is
  // closed and null returned.
  if (sessions_.size() >= options_.maxSessions && !MakeRoom()) {
    if (onLog) {
      onLog("terminal " + c.terminal->Peer() + " (" + c.scannerId +
            ") refused: " + std::to_string(options_.maxSessions) +
            " sessions, all with their terminals; raise --max-sessions");
    }
    c.terminal->Close();
    return nullptr;
  }
  auto owned = std::make_unique<TSession>();
  TSession& s = *owned;
  s.number = ++counter_;
  s.sid = sid;
  s.scannerId = c.scannerId;
  s.identification = c.identification;
  s.Since();
  sessions_[s.number] = std::move(owned);
  if (!sid.empty()) bySid_[sid] = &s;

  s.host = new QTcpSocket(this);
  const uint64_t number = s.number;
  // A signal after the session is erased finds nothing and does nothing.
  auto session = [this, number]() -> TSession* {
    auto found = sessions_.find(number);
    return found == sessions_.end() ? nullptr : found->second.get();
  };
  connect(s.host, &QTcpSocket::connected, this, [session] {
    if (TSession* x = session()) x->hostUp = true;
  });
  connect(s.host, &QTcpSocket::readyRead, this, [this, session] {
    if (TSession* x = session()) FromHost(*x);
  });
  connect(s.host, &QTcpSocket::disconnected, this, [this, session] {
    if (TSession* x = session()) HostGone(*x);
  });
  connect(s.host, &QTcpSocket::errorOccurred, this, [this, session] {
    TSession* x = session();
    // Only an error that leaves the socket unconnected ends the session.
    if (x && x->host->state() == QAbstractSocket::UnconnectedState) HostGone(*x);
  });
  s.host->connectToHost(QString::fromStdString(options_.hostName), options_.hostPort);
  // The host's first line: written once connected.
  if (!s.identification.empty()) s.host->write((s.identification + "\n").c_str());
  c.session = &s;
  s.terminal = c.terminal;
  s.peer = c.terminal->Peer();
  Log(s, "started for terminal " + s.peer);
  return &s;
}

void TRelay::Attach(TConnection& c, TSession& s, bool resumed) {
  if (s.terminal && s.terminal != c.terminal) {
    // A plain terminal bound by its scanner ID: the newer connection wins.
    hostkit::TTerminal* previous = s.terminal;
    Log(s, "taken over by " + c.terminal->Peer() + " with the same scanner ID: closing " + s.peer);
    Detach(s);
    // Cleared so the previous connection's later Disconnected does not detach s again.
    if (auto p = connections_.find(previous); p != connections_.end()) p->second->session = nullptr;
    previous->Close();
  }
  // Read before Since resets sinceMs.
  const int64_t away = NowMs() - s.sinceMs;
  c.session = &s;
  s.terminal = c.terminal;
  s.peer = c.terminal->Peer();
  s.Since();
  if (!c.identification.empty() && c.identification != s.identification) {
    // The terminal's identity changed (a new version, a new ID): the host
    // is told, as a direct terminal would tell it.
    s.identification = c.identification;
    s.scannerId = c.scannerId;
    if (s.host) s.host->write((s.identification + "\n").c_str());
  }
  if (!resumed) return;
  // Read before Return, which empties the away list: 5 batches with 2 waiting log "3 batch(es)
  // drawn again, 2 sent while away".
  const size_t waiting = s.screen.AwayBatches();
  const uint64_t folded = s.screen.Folded();
  std::vector<std::string> batches = s.screen.Return();
  // Return moves the away batches into the screen, changing its bytes.
  Account(s);
  std::string text = "resumed from " + s.peer + " after " + Seconds(away) + " away; " +
                     std::to_string(batches.size() - waiting) + " batch(es) drawn again, " +
                     std::to_string(waiting) + " sent while away";
  if (folded > 0) {
    text += " (" + std::to_string(folded) +
            " earlier ones were more than the relay keeps: drawn as part of the screen)";
  }
  Log(s, text);
  for (auto& b : batches) s.redraw.push_back(std::move(b));
  if (!s.redraw.empty()) {
    redrawing_.insert(&s);
    // The first batch goes at once; the timer sends the rest.
    Redraw();
  }
}

void TRelay::Detach(TSession& s) {
  s.terminal = nullptr;
  // Pending redraw batches are dropped; Return already kept them in the screen, so a later resume
  // draws them again.
  s.redraw.clear();
  redrawing_.erase(&s);
  s.Since();
}

void TRelay::End(TSession& s, const std::string& why) {
  Log(s, why);
  if (hostkit::TTerminal* t = s.terminal) {
    Detach(s);
    // Cleared before Close, so Disconnected finds no session to detach.
    if (auto c = connections_.find(t); c != connections_.end()) c->second->session = nullptr;
    t->Close();
  }
  redrawing_.erase(&s);
  if (s.host) {
    // Signals go first, so closing does not enter HostGone and End again for this session.
    QObject::disconnect(s.host, nullptr, this, nullptr);
    s.host->disconnectFromHost();
    if (s.host->state() != QAbstractSocket::UnconnectedState) s.host->abort();
    s.host->deleteLater();
    s.host = nullptr;
  }
  if (!s.sid.empty()) bySid_.erase(s.sid);
  if (s.byScanner) {
    // Removed only when the entry still names this session.
    if (auto b = byScanner_.find(s.scannerId); b != byScanner_.end() && b->second == &s) {
      byScanner_.erase(b);
    }
  }
  held_ -= s.accounted;
  // s is destroyed here: callers use nothing of it afterwards.
  sessions_.erase(s.number);
}

void TRelay::ToHost(TSession& s, hostkit::TTerminal& t, const std::string& line) {
  // A numbered message counts as handled once this returns: before the
  // host connection is up it could still fail, so such a message is not
  // taken, and the terminal sends it again. A plain one would be lost:
  // it waits in the socket for the connection.
  const bool numbered = t.MessageNumber() > 0;
  // Refused with no socket, an unconnected one, over kMaxHostUnsent bytes waiting, or a numbered
  // message before the host is up.
  if (!s.host || s.host->state() == QAbstractSocket::UnconnectedState ||
      s.host->bytesToWrite() > kMaxHostUnsent || (numbered && !s.hostUp)) {
    // Not taken: a terminal with acknowledged delivery sends it again.
    Log(s, s.hostUp ? "the host does not take messages now: closing the terminal's connection"
                    : "the host connection is not up yet: closing the terminal's connection");
    return t.Refuse();
  }
  const std::string bytes = line + "\n";
  s.host->write(bytes.data(), static_cast<qint64>(bytes.size()));
  ++s.toHost;
}

// ---- The host --------------------------------------------------------------------

void TRelay::FromHost(TSession& s) {
  const QByteArray data = s.host->readAll();
  std::vector<std::string> lines =
      s.decoder.Decode(std::string_view(data.constData(), data.size()));
  // The relay speaks the plain protocol to the host: a host that offers
  // acknowledged delivery is not answered, and its offer is not the
  // terminal's business.
  std::erase_if(lines, [](const std::string& l) { return !l.empty() && l[0] == 'Y'; });
  if (lines.empty()) return;
  if (!s.terminal) {
    // Away: kept for the return, not sent.
    s.screen.Away(lines);
    return Account(s);
  }
  s.screen.Shown(lines);
  Account(s);
  std::string bytes;
  for (const auto& l : lines) {
    bytes += l;
    bytes += '\n';
  }
  if (!s.redraw.empty()) {
    s.redraw.push_back(std::move(bytes));  // after the redraw under way
    return;
  }
  ToTerminal(s, bytes);
}

void TRelay::ToTerminal(TSession& s, const std::string& bytes) {
  // Counts batches, not lines.
  ++s.toTerminal;
  // May close the terminal (one that does not read), and so end a plain
  // session: nothing of s is used after it.
  s.terminal->Send(std::string_view(bytes));
}

void TRelay::HostGone(TSession& s) {
  // Read before End deletes the socket.
  const std::string error = s.host ? s.host->errorString().toStdString() : std::string();
  End(s, s.hostUp ? "the host closed the connection; the terminal's connection is closed too"
                  : "cannot connect to the host " + options_.hostName + ":" +
                        std::to_string(options_.hostPort) + " (" + error +
                        "); the terminal's connection is closed");
}

// ---- Bounds and timers -----------------------------------------------------------

void TRelay::Account(TSession& s) {
  // Replaces this session's old share of held_ with its current bytes.
  held_ = held_ - s.accounted + s.screen.Bytes();
  s.accounted = s.screen.Bytes();
  if (held_ <= options_.maxHeldBytes) return;
  // Shrink folds the away batches into the screen and keeps its last batch; held_ may still be
  // over the limit afterwards.
  s.screen.Shrink();
  held_ = held_ - s.accounted + s.screen.Bytes();
  s.accounted = s.screen.Bytes();
  if (!std::exchange(s.shrunk, true)) {
    Log(s, "the relay holds " + std::to_string(held_) +
               " bytes, more than --max-held allows: this session keeps its last batch only");
  }
}

bool TRelay::MakeRoom() {
  TSession* oldest = nullptr;
  for (auto& [n, s] : sessions_) {
    // Only away sessions qualify; the smallest sinceMs was away longest.
    if (!s->terminal && (!oldest || s->sinceMs < oldest->sinceMs)) oldest = s.get();
  }
  if (!oldest) return false;
  End(*oldest, "ended early: the relay keeps " + std::to_string(options_.maxSessions) +
                   " sessions, and this one was away longest");
  return true;
}

void TRelay::Tick() {
  const int64_t now = NowMs();
  std::vector<TConnection*> plain;
  // Collected first, since Plain changes undecided_.
  for (TConnection* c : undecided_) {
    if (now - c->identifiedMs >= options_.plainWait.count()) plain.push_back(c);
  }
  for (TConnection* c : plain) {
    // Closing a session's terminal on the way may have ended another.
    if (undecided_.count(c)) Plain(*c);
  }
  std::vector<uint64_t> expired;
  // Numbers collected first, since End erases from sessions_.
  for (auto& [n, s] : sessions_) {
    if (!s->terminal && now - s->sinceMs >= options_.hold.count()) expired.push_back(n);
  }
  for (uint64_t n : expired) {
    auto it = sessions_.find(n);
    if (it == sessions_.end()) continue;
    End(*it->second, "hold expired after " + Seconds(now - it->second->sinceMs) +
                         " without its terminal: host connection closed");
  }
}

void TRelay::Redraw() {
  // Copied and then looked up by number, since ToTerminal may close a terminal and end a session
  // on the way.
  std::vector<TSession*> sessions(redrawing_.begin(), redrawing_.end());
  std::vector<uint64_t> numbers;
  for (TSession* s : sessions) numbers.push_back(s->number);
  for (uint64_t n : numbers) {
    auto it = sessions_.find(n);
    if (it == sessions_.end()) continue;
    TSession& s = *it->second;
    if (!s.terminal || s.redraw.empty()) {
      redrawing_.erase(&s);
      continue;
    }
    std::string bytes = std::move(s.redraw.front());
    s.redraw.pop_front();
    if (s.redraw.empty()) redrawing_.erase(&s);
    // One batch per session each timer period.
    ToTerminal(s, bytes);
  }
  // The timer runs only while some session has batches left.
  if (redrawing_.empty()) {
    redraw_->stop();
  } else if (!redraw_->isActive()) {
    redraw_->start();
  }
}

std::string TRelay::Status() const {
  std::ostringstream out;
  out << "session\tscanner\tterminal\tstate\tsince\tto_host\tto_terminal\tbytes_held\n";
  for (const auto& [n, s] : sessions_) {
    out << s->Id() << '\t' << (s->scannerId.empty() ? "-" : s->scannerId) << '\t'
        << (s->peer.empty() ? "-" : s->peer) << '\t' << s->State() << '\t' << s->since << '\t'
        << s->toHost << '\t' << s->toTerminal << '\t' << s->screen.Bytes() << '\n';
  }
  return out.str();
}

}  // namespace relay
