// The session relay: terminals connect to it, and it keeps one connection
// to the host application per terminal session, open while the terminal is
// away (idle close, dead spot, new address, restart) for the hold time.
// The host sees one connection and one identification per session; the
// terminal that comes back is shown the host's screen again from what the
// relay kept, then what the host sent meanwhile. Terminals with
// acknowledged delivery are bound to their session by its secret (the host
// library's sessions); plain terminals have a session per connection, or,
// when the administrator asks for it, per scanner ID. docs/relay.md.
//
// Calling rules: as the host library's server (one thread with a Qt event
// loop; nothing from another thread).
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/protocol/protocol.h"
#include "hostkit/hostkit.h"
#include "screenmemory.h"

class QTcpSocket;
class QTimer;

namespace relay {

struct TOptions {
  std::string hostName;  // the host application
  uint16_t hostPort = 4180;
  // How long a session waits for its terminal before its host connection
  // is closed.
  std::chrono::milliseconds hold{30 * 60 * 1000};
  // Plain terminals: false, a session per connection; true, a session per
  // scanner ID (anyone who types the ID takes it over).
  bool plainById = false;
  // Sessions at most; past it the one away longest ends early.
  size_t maxSessions = 20000;
  // Bytes of screens and waiting batches kept in all.
  size_t maxHeldBytes = 512u * 1024 * 1024;
  // A terminal that neither resumes nor starts a session, nor sends a
  // message, this long after its identification speaks the plain protocol.
  std::chrono::milliseconds plainWait{2000};
};

class TRelay : public QObject {
 public:
  // Unsent bytes to the host past which a terminal's message is refused
  // (the terminal sends it again later) instead of queued.
  static constexpr int64_t kMaxHostUnsent = 1024 * 1024;
  // Gap between the batches of a redraw, so that the terminal reads each
  // as a batch of its own (its drawing state starts afresh with each).
  static constexpr int kRedrawGapMs = 40;

  TRelay(hostkit::THostServer& server, TOptions options, QObject* parent = nullptr);
  ~TRelay() override;

  // One line per session start, resume, absence, hold expiry and end.
  std::function<void(const std::string& line)> onLog;

  // The sessions as tab-separated lines, a header line first, then one per
  // session: id, scanner ID, terminal address, state, since (UTC), messages
  // to the host, batches to the terminal, bytes held.
  std::string Status() const;
  size_t SessionCount() const { return sessions_.size(); }
  size_t HeldBytes() const { return held_; }

  struct TSession;
  struct TConnection;

 private:
  void Line(hostkit::TTerminal& t, const std::string& line);
  void Session(hostkit::TTerminal& t, bool resumed);
  void Disconnected(hostkit::TTerminal& t);
  void Plain(TConnection& c);
  TSession* Start(TConnection& c, const std::string& sid);
  void Attach(TConnection& c, TSession& s, bool resumed);
  void Detach(TSession& s);
  void End(TSession& s, const std::string& why);
  void ToHost(TSession& s, hostkit::TTerminal& t, const std::string& line);
  void FromHost(TSession& s);
  void HostGone(TSession& s);
  void ToTerminal(TSession& s, const std::string& bytes);
  void Account(TSession& s);
  bool MakeRoom();
  void Tick();
  void Redraw();
  void Log(const TSession& s, const std::string& text);

  hostkit::THostServer& server_;
  TOptions options_;
  uint64_t counter_ = 0;
  size_t held_ = 0;
  std::map<uint64_t, std::unique_ptr<TSession>> sessions_;
  std::map<std::string, TSession*> bySid_, byScanner_;
  std::map<const hostkit::TTerminal*, std::unique_ptr<TConnection>> connections_;
  std::set<TConnection*> undecided_;
  std::set<TSession*> redrawing_;
  QTimer* tick_;
  QTimer* redraw_;
};

}  // namespace relay
