/*
 * Ties the host library's server callbacks to per-terminal sessions. A connection starts with an
 * anonymous session, and an identification message swaps it for the session kept under that
 * scanner ID, so a reconnecting terminal continues where its application left off. Received lines
 * are only logged, while events do the work: signatures go to a file, and identification and
 * operator actions go to the application. Send writes the answer and notes whether it asks for a
 * password, which Line reads to hide the next entry. Sessions are shared, so one evicted from
 * sessions_ stays alive while a connection holds it.
 */
#include "hostserver.h"

#include <iostream>

#include "messagelog.h"
#include "signaturefile.h"

namespace host {

void Say(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

namespace {

void Log(const hostkit::TTerminal& terminal, const std::string& text) {
  Say(terminal.Peer() + " " + text);
}

}  // namespace

TTerminalHost::TTerminalHost(hostkit::THostServer& server, std::string key, THostAppFactory factory)
    : key_(std::move(key)), factory_(std::move(factory)) {
  // Every connection starts with an anonymous session of its own, and NewSession advances clock_
  // for its lastUse.
  server.onConnected = [this](hostkit::TTerminal& t) {
    connected_[&t] = NewSession();
    Log(t, "connected");
  };
  server.onLine = [this](hostkit::TTerminal& t, const std::string& line) { Line(t, line); };
  server.onEvent = [this](hostkit::TTerminal& t, const hostkit::Event& e) { Event(t, e); };
  server.onDisconnected = [this](hostkit::TTerminal& t) { Disconnected(t); };
  server.onNotice = [](hostkit::TTerminal* t, const std::string& text) {
    Say(t ? t->Peer() + " " + text : text);
  };
  server.onHandshakeFailed = [](const std::string& peer, const std::string& why) {
    Say(peer + " TLS handshake failed: " + why);
  };
}

void TTerminalHost::Line(hostkit::TTerminal& t, const std::string& line) {
  std::string late;
  // Sent again after a break or a restart: how long ago the operator did it.
  if (t.MessageAgeMs() > 0) late = " (" + std::to_string(t.MessageAgeMs()) + " ms ago)";
  // connected_.at relies on onConnected having stored this terminal. passwordExpected is the flag
  // Send left for the batch last sent, so a password typed on that screen is logged by its length
  // only.
  Log(t, DescribeLine(line, key_, connected_.at(&t)->passwordExpected) + late);
}

void TTerminalHost::Event(hostkit::TTerminal& t, const hostkit::Event& event) {
  // A reference into connected_, so the assignment on identification rebinds this terminal to the
  // scanner's session rather than copying it.
  std::shared_ptr<TSession>& session = connected_.at(&t);
  if (const auto* signature = std::get_if<hostkit::Signature>(&event)) {
    if (!signatureDir_.empty()) Log(t, SaveSignature(signature->base64, signatureDir_));
    return;
  }
  if (const auto* id = std::get_if<hostkit::Identification>(&event)) {
    // The anonymous session from the connect is replaced, and a terminal coming back with the same
    // scanner ID gets the session an earlier connection left.
    session = SessionFor(id->scannerId);
    if (!session->app) return;
    session->shown = true;
    Send(t, *session, session->app->Show());
    return;
  }
  bool operatorAction = std::holds_alternative<hostkit::Key>(event) ||
                        std::holds_alternative<hostkit::InputLine>(event) ||
                        std::holds_alternative<hostkit::Barcode>(event);
  // Any other event kind is only logged by Line, and a session without an application only prints.
  if (!operatorAction || !session->app) return;
  if (!session->shown) {
    // Spoke before identifying itself: show where it stands first.
    session->shown = true;
    Send(t, *session, session->app->Show());
    return;
  }
  Send(t, *session, session->app->Answer(event));
}

void TTerminalHost::Send(hostkit::TTerminal& t, TSession& session, const TBatch& batch) {
  if (batch.bytes.empty()) {
    Log(t, "no answer");
    return;
  }
  session.passwordExpected = AsksForPassword(batch.bytes);
  size_t lines = 0;
  // Every command line ends in LF, so counting LFs gives the lines: "A\nB\n" counts 2.
  for (char c : batch.bytes) lines += c == '\n';
  Log(t, "sent " + batch.name + " (" + std::to_string(lines) + " lines)");
  t.Send(std::string_view(batch.bytes));
}

void TTerminalHost::Disconnected(hostkit::TTerminal& t) {
  connected_.erase(&t);
  std::string unfinished;
  if (t.Dropping() > 0) {
    unfinished = " (dropped an unfinished line of " + std::to_string(t.Dropping()) + " bytes)";
  } else if (!t.Unfinished().empty()) {
    unfinished = " (dropped an unfinished line: \"" + Escape(t.Unfinished(), 64) + "\")";
  }
  Log(t, "disconnected" + unfinished);
}

std::shared_ptr<TSession> TTerminalHost::NewSession() {
  auto session = std::make_shared<TSession>();
  if (factory_) session->app = factory_();
  session->lastUse = ++clock_;
  return session;
}

std::shared_ptr<TSession> TTerminalHost::SessionFor(const std::string& scannerId) {
  auto found = sessions_.find(scannerId);
  if (found != sessions_.end()) {
    found->second->lastUse = ++clock_;
    return found->second;
  }
  // This runs only when the map is full and a new ID arrives: a linear scan finds the smallest
  // lastUse, and the new session then gets the largest.
  if (sessions_.size() >= kMaxSessions) {
    // A connection still holding the evicted session keeps it alive.
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second->lastUse < oldest->second->lastUse) oldest = it;
    }
    sessions_.erase(oldest);
  }
  return sessions_[scannerId] = NewSession();
}

}  // namespace host
