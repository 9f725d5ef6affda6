// A listening socket that, once given a certificate and its private key,
// speaks TLS 1.2 or newer to every terminal it accepts. The application
// sees the same QTcpSocket as without TLS, carrying the plain lines, with
// the terminal's address as its peer; what it writes before the handshake
// is done waits for it, so nothing goes out in the clear.
//
// One TLS context serves every connection, so a terminal that comes back
// (after an idle close) resumes its session with a ticket instead of a full
// handshake.
#pragma once

#include <QTcpServer>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>

class QSocketNotifier;
class QTimer;

namespace hostkit {

class TTlsLink;

class TTlsServer : public QTcpServer {
 public:
  explicit TTlsServer(QObject* parent = nullptr);
  ~TTlsServer() override;

  // Listens, and takes each connection itself: QTcpServer retries an accept
  // that failed for want of descriptors at once, for ever, and does not say
  // so (and nextPendingConnection there turns its accepting on again). Stop()
  // before the listening socket goes (close() alone leaves the watch to
  // notice it).
  bool Listen(const QHostAddress& address, quint16 port);
  void Stop();
  // The connections taken, oldest first.
  bool hasPendingConnections() const override { return !pending_.empty(); }
  QTcpSocket* nextPendingConnection() override;

  // CERTFILE: PEM, the host's certificate (and any intermediates after it);
  // KEYFILE: PEM, its private key (unencrypted). False with the reason in
  // ERROR when either cannot be used; the server then stays as it was.
  bool UseTls(const std::string& certFile, const std::string& keyFile, std::string* error);
  bool Tls() const { return context_ != nullptr; }
  // Session resumption (tickets) is on unless turned off here, after UseTls:
  // every connection then makes a full handshake.
  void SetResumption(bool on);

  // A connection that has not finished its handshake this long after it
  // was accepted is closed (default 10 s).
  void SetHandshakeLimit(std::chrono::milliseconds limit) { handshakeLimit_ = limit; }
  // What a connection may hold before its handshake is done, either way
  // (records from the terminal, lines from the application); more closes it.
  static constexpr size_t kMaxBeforeHandshake = 256 * 1024;

  // A terminal whose handshake failed or did not end in time (PEER is
  // "address:port"); its connection is closed.
  std::function<void(const std::string& peer, const std::string& why)> onHandshakeFailed;
  // Out of descriptors, or close to it (at an accept, or for the socket
  // pair of a TLS connection): the oldest connection still in its handshake
  // (and in it for kRoomGrace) is closed to make room, else dropOldestIdle
  // is asked to close one. Accepting pauses until a connection's
  // descriptors are released, and is tried again every kRetryRoom while
  // nothing can go: waiting connections stay with the system, nothing
  // spins. onNotice hears of it once a minute at most.
  std::function<bool()> dropOldestIdle;
  static constexpr std::chrono::milliseconds kRoomGrace{2000};
  static constexpr std::chrono::milliseconds kRetryRoom{500};
  std::function<void(const std::string& text)> onNotice;
  // Handshakes done, and of those the resumed ones.
  uint64_t Handshakes() const { return handshakes_; }
  uint64_t Resumed() const { return resumed_; }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  friend class TTlsLink;
  void AcceptFailed(QAbstractSocket::SocketError error);
  void AcceptReady();
  void Take(qintptr descriptor);
  bool MakeRoom();
  void Shortage();
  bool DropOldestPending();
  void Hold(QObject* owner, uint64_t descriptors);
  // Stops accepting until Resume (a connection's descriptors released, or
  // room made on a later try).
  void Starve();
  void Resume();
  void RetryRoom();
  uint64_t OpenEstimate(uint64_t descriptor) const;
  QSocketNotifier* watch_ = nullptr;  // the listening socket, while Listen runs it
  QTimer* retry_;
  bool starved_ = false;
  std::deque<QTcpSocket*> pending_;
  std::list<TTlsLink*> links_;  // oldest first
  uint64_t held_ = 0;           // descriptors of the connections, until their owners go
  uint64_t firstDescriptor_ = 0;
  std::chrono::milliseconds handshakeLimit_{10000};
  int64_t shortageReportedMs_ = -1;
  struct ContextFree {
    void operator()(void* context) const;
  };
  std::unique_ptr<void, ContextFree> context_;  // SSL_CTX
  uint64_t handshakes_ = 0, resumed_ = 0;
};

}  // namespace hostkit
