// The TCP side of the host: a listening socket on the main thread and one
// connection object per terminal. Every message a terminal sends is printed
// (see messagelog.h); key, input line and barcode messages go to that
// terminal's application object, whose answer is sent back in one write.
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app.h"
#include "hostkit/tlsserver.h"

namespace host {

// Lines longer than this are dropped (a signature of a large screen is a
// few megabytes) (the bytes up to their LF are read and
// thrown away), so a terminal sending junk cannot make the host buffer more.
inline constexpr size_t kMaxLine = 32 * 1024 * 1024;
// A terminal that stops reading gets its connection closed once this much
// of our output waits for it.
inline constexpr qint64 kMaxUnsent = 4 * 1024 * 1024;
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

class THostServer;

class TTerminalConnection : public QObject {
 public:
  TTerminalConnection(QTcpSocket* socket, THostServer& server);
  void Close();

 private:
  void ReadAll();
  void Feed(const char* data, size_t size);
  void HandleLine(const std::string& line);
  void Send(const TBatch& batch);
  void Disconnected();
  void Log(const std::string& text) { Say(peer_ + " " + text); }

  QTcpSocket* socket_;
  THostServer& server_;
  std::string peer_;
  std::string line_;
  bool dropping_ = false;  // inside a line that was too long
  uint64_t dropped_ = 0;   // its bytes so far
  bool closed_ = false;
  std::shared_ptr<TSession> session_;
};

class THostServer : public hostkit::TTlsServer {
 public:
  THostServer(std::string key, THostAppFactory factory);
  ~THostServer() override;

  const std::string& Key() const { return key_; }
  // Folder that received signatures are saved in; empty: not saved.
  void SetSignatureDir(std::string dir) { signatureDir_ = std::move(dir); }
  const std::string& SignatureDir() const { return signatureDir_; }
  // The session of a scanner ID, created when new.
  std::shared_ptr<TSession> SessionFor(const std::string& scannerId);
  // A session for a terminal that has not said who it is yet.
  std::shared_ptr<TSession> AnonymousSession();
  // Closes every connection (at shutdown).
  void CloseAll();
  void Forget(TTerminalConnection* connection);

 private:
  void Accept();
  std::shared_ptr<TSession> NewSession();

  std::string key_;
  std::string signatureDir_;
  THostAppFactory factory_;
  std::map<std::string, std::shared_ptr<TSession>> sessions_;
  std::map<TTerminalConnection*, bool> connections_;
  uint64_t clock_ = 0;
};

}  // namespace host
