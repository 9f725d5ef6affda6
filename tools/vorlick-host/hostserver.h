// The host's side of the terminals, on the host library's server: every
// message a terminal sends is printed (see messagelog.h); key, input line
// and barcode messages go to that terminal's application object, whose
// answer is sent back in one write.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app.h"
#include "hostkit/hostkit.h"

namespace host {

// Terminals whose state is kept; the one unused longest goes first.
inline constexpr size_t kMaxSessions = 10000;

// Prints one line to stdout and flushes it (readers sit on a pipe).
void Say(const std::string& line);

// The state kept for one terminal.
struct TSession {
  std::unique_ptr<THostApp> app;  // null when the host only prints
  bool shown = false;             // a screen was sent
  bool passwordExpected = false;  // the last batch asked for a password
  uint64_t lastUse = 0;
};

class TTerminalHost {
 public:
  TTerminalHost(hostkit::THostServer& server, std::string key, THostAppFactory factory);

  // Folder that received signatures are saved in; empty: not saved.
  void SetSignatureDir(std::string dir) { signatureDir_ = std::move(dir); }

 private:
  void Line(hostkit::TTerminal& terminal, const std::string& line);
  void Event(hostkit::TTerminal& terminal, const hostkit::Event& event);
  void Disconnected(hostkit::TTerminal& terminal);
  void Send(hostkit::TTerminal& terminal, TSession& session, const TBatch& batch);
  // The session of a scanner ID, created when new.
  std::shared_ptr<TSession> SessionFor(const std::string& scannerId);
  std::shared_ptr<TSession> NewSession();

  std::string key_;
  std::string signatureDir_;
  THostAppFactory factory_;
  std::map<std::string, std::shared_ptr<TSession>> sessions_;
  // The session each connected terminal speaks for (anonymous until it
  // identifies itself).
  std::map<const hostkit::TTerminal*, std::shared_ptr<TSession>> connected_;
  uint64_t clock_ = 0;
};

}  // namespace host
