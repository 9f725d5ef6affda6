#include "hostkit/tlsserver.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "platform/socket.h"
#include "texts/exceptionlog.h"

namespace hostkit {

namespace {

constexpr char kHandshakeRecord = 0x16;
// Descriptors kept free below the limit: a TLS connection's socket pair,
// the log file, what the application opens.
constexpr uint64_t kSpareDescriptors = 16;
// Connections taken in one go before the event loop has its turn.
constexpr int kAcceptBurst = 64;
// What a TLS server answers to bytes that are no TLS: a fatal alert,
// "protocol version".
constexpr char kProtocolVersionAlert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string TlsErrorText() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? std::string("the connection ended during the handshake") : text;
}

// The application's end of the socket pair, showing the terminal's address.
class TPeerSocket : public QTcpSocket {
 public:
  TPeerSocket(const QHostAddress& address, quint16 port, QObject* parent) : QTcpSocket(parent) {
    address_ = address;
    port_ = port;
  }
  bool Open(platform::SocketHandle handle) {
    if (!setSocketDescriptor(handle)) return false;
    setPeerAddress(address_);
    setPeerPort(port_);
    return true;
  }

 private:
  QHostAddress address_;
  quint16 port_ = 0;
};

}  // namespace

// One terminal: its TCP connection (TLS records), OpenSSL over memory
// buffers, and our end of the socket pair whose other end the application
// reads and writes in plain lines.
class TTlsLink : public QObject {
 public:
  TTlsLink(TTlsServer& server, QTcpSocket* terminal, QTcpSocket* inner, SSL* ssl)
      : QObject(&server), server_(server), terminal_(terminal), inner_(inner), ssl_(ssl) {
    terminal_->setParent(this);
    inner_->setParent(this);
    // Handshake records and the lines after them go out as they are made.
    terminal_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_accept_state(ssl_);
    peer_ = terminal_->peerAddress().toString().toStdString() + ":" +
            std::to_string(terminal_->peerPort());
    connect(terminal_, &QTcpSocket::readyRead, this, Reported([this] { FromTerminal(); }));
    connect(terminal_, &QTcpSocket::disconnected, this, Reported([this] { TerminalClosed(); }));
    connect(inner_, &QTcpSocket::readyRead, this, Reported([this] { FromApplication(); }));
    connect(inner_, &QTcpSocket::disconnected, this, Reported([this] { ApplicationClosed(); }));
    place_ = server_.links_.insert(server_.links_.end(), this);
    const auto limit = server_.handshakeLimit_;
    QTimer::singleShot(limit, this, Reported([this, limit] {
                         if (!done_) {
                           Fail("no handshake within " + std::to_string(limit.count()) + " ms");
                         }
                       }));
  }
  ~TTlsLink() override {
    server_.links_.erase(place_);
    SSL_free(ssl_);
  }

  // Still in its handshake, and not closing.
  bool Pending() const { return !done_ && !closed_; }
  int64_t AcceptedMs() const { return acceptedMs_; }

  void Fail(const std::string& why) {
    if (closed_) return;
    if (!done_ && server_.onHandshakeFailed) server_.onHandshakeFailed(peer_, why);
    Close();
  }

 private:
  void FromTerminal() {
    QByteArray bytes = terminal_->readAll();
    if (bytes.isEmpty() || closed_) return;
    if (!decided_) {
      decided_ = true;
      if (bytes[0] != kHandshakeRecord) {
        // A terminal with TLS off: it is told in the way TLS clients
        // understand, and the application never hears from it.
        terminal_->write(kProtocolVersionAlert, sizeof kProtocolVersionAlert);
        return Fail("the terminal does not speak TLS (TLS=1 is not set there)");
      }
    }
    if (!done_) {
      received_ += static_cast<size_t>(bytes.size());
      if (received_ > TTlsServer::kMaxBeforeHandshake) {
        return Fail("more than " + std::to_string(TTlsServer::kMaxBeforeHandshake) +
                    " bytes before the handshake ended");
      }
    }
    BIO_write(in_, bytes.constData(), static_cast<int>(bytes.size()));
    Pump();
  }

  void Pump() {
    if (!done_) {
      int r = SSL_do_handshake(ssl_);
      if (r != 1) {
        int e = SSL_get_error(ssl_, r);
        Flush();
        if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return Fail(TlsErrorText());
        return;
      }
      done_ = true;
      ++server_.handshakes_;
      if (SSL_session_reused(ssl_)) ++server_.resumed_;
      if (!waiting_.isEmpty()) Encrypt(std::exchange(waiting_, {}));
    }
    char buffer[16 * 1024];
    for (;;) {
      int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n > 0) {
        inner_->write(buffer, n);
        continue;
      }
      int e = SSL_get_error(ssl_, n);
      if (e == SSL_ERROR_ZERO_RETURN) {
        inner_->disconnectFromHost();  // the terminal closed its side
      } else if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
        Fail(TlsErrorText());
      }
      break;
    }
    Flush();
  }

  void FromApplication() {
    QByteArray bytes = inner_->readAll();
    if (closed_) return;
    if (!done_) {
      waiting_ += bytes;  // sent once the terminal is through the handshake
      if (static_cast<size_t>(waiting_.size()) > TTlsServer::kMaxBeforeHandshake) {
        Fail("the application wrote more than " + std::to_string(TTlsServer::kMaxBeforeHandshake) +
             " bytes before the handshake");
      }
      return;
    }
    Encrypt(bytes);
  }

  void Encrypt(const QByteArray& bytes) {
    if (!bytes.isEmpty()) SSL_write(ssl_, bytes.constData(), static_cast<int>(bytes.size()));
    Flush();
  }

  void Flush() {
    char buffer[16 * 1024];
    while (BIO_ctrl_pending(out_) > 0) {
      int n = BIO_read(out_, buffer, sizeof buffer);
      if (n <= 0) break;
      terminal_->write(buffer, n);
    }
  }

  void TerminalClosed() {
    if (closed_) return deleteLater();
    if (!done_ && decided_ && server_.onHandshakeFailed) {
      server_.onHandshakeFailed(peer_, "the terminal closed the connection during the handshake");
    }
    Close();
  }

  void ApplicationClosed() {
    if (closed_) return;
    if (done_) {
      FromApplication();
      SSL_shutdown(ssl_);
      Flush();
    }
    Close();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    // What is still unsent (the terminal's last lines for the application;
    // an alert or the close notice for the terminal) goes out now: the
    // sockets go with the link.
    inner_->flush();
    inner_->disconnectFromHost();
    terminal_->flush();
    terminal_->disconnectFromHost();
    if (terminal_->state() == QAbstractSocket::UnconnectedState) deleteLater();
  }

  TTlsServer& server_;
  QTcpSocket* terminal_;
  QTcpSocket* inner_;
  SSL* ssl_;
  BIO* in_ = nullptr;   // records from the terminal
  BIO* out_ = nullptr;  // records for the terminal
  std::string peer_;
  QByteArray waiting_;
  size_t received_ = 0;  // bytes from the terminal before the handshake ended
  std::list<TTlsLink*>::iterator place_;
  bool decided_ = false;  // the first bytes looked like TLS
  bool done_ = false;     // handshake finished
  bool closed_ = false;
  const int64_t acceptedMs_ = NowMs();
};

void TTlsServer::ContextFree::operator()(void* context) const {
  SSL_CTX_free(static_cast<SSL_CTX*>(context));
}

TTlsServer::TTlsServer(QObject* parent) : QTcpServer(parent), retry_(new QTimer(this)) {
  connect(this, &QTcpServer::acceptError, this,
          [this](QAbstractSocket::SocketError e) { RunReported([&] { AcceptFailed(e); }); });
  retry_->setInterval(kRetryRoom);
  connect(retry_, &QTimer::timeout, this, Reported([this] { RetryRoom(); }));
}

TTlsServer::~TTlsServer() {
  Stop();
  // Before the list they take themselves out of goes.
  while (!links_.empty()) delete links_.front();
}

bool TTlsServer::Listen(const QHostAddress& address, quint16 port) {
  Stop();
  if (!listen(address, port)) return false;
  pauseAccepting();  // QTcpServer's own accepting: the watch below takes the connections
  watch_ = new QSocketNotifier(socketDescriptor(), QSocketNotifier::Read, this);
  connect(watch_, &QSocketNotifier::activated, this, Reported([this] { AcceptReady(); }));
  return true;
}

QTcpSocket* TTlsServer::nextPendingConnection() {
  if (pending_.empty()) return nullptr;
  QTcpSocket* socket = pending_.front();
  pending_.pop_front();
  return socket;
}

void TTlsServer::Stop() {
  delete watch_;  // before its socket
  watch_ = nullptr;
  retry_->stop();
  starved_ = false;
  close();
}

void TTlsServer::AcceptReady() {
  if (!isListening()) {
    // Closed under the watch (close() without Stop()).
    watch_->deleteLater();
    watch_ = nullptr;
    return;
  }
  for (int taken = 0; taken < kAcceptBurst && watch_ && !starved_; ++taken) {
    platform::SocketHandle handle = platform::kNoSocket;
    const auto status =
        platform::AcceptConnection(static_cast<platform::SocketHandle>(socketDescriptor()), handle);
    switch (status) {
      case platform::AcceptStatus::Taken:
        Take(handle);
        emit newConnection();
        break;
      case platform::AcceptStatus::NoneWaiting:
        return;
      case platform::AcceptStatus::PeerGone:
        break;
      case platform::AcceptStatus::OutOfDescriptors:
        Shortage();
        MakeRoom();
        return Starve();
      case platform::AcceptStatus::Failed:
        // A listening socket fails like this only for a moment (the system
        // short of memory, say): try again on the next round.
        return Starve();
    }
  }
}

void TTlsServer::AcceptFailed(QAbstractSocket::SocketError error) {
  // Only when QTcpServer accepts (listen() instead of Listen()).
  if (error == QAbstractSocket::SocketResourceError) {
    Shortage();
    MakeRoom();
  }
  Starve();
}

void TTlsServer::Starve() {
  starved_ = true;
  if (watch_) {
    watch_->setEnabled(false);
  } else {
    pauseAccepting();
  }
  if (!retry_->isActive()) retry_->start();
}

void TTlsServer::Resume() {
  if (!starved_) return;
  starved_ = false;
  retry_->stop();
  if (watch_) {
    watch_->setEnabled(true);
  } else if (isListening()) {
    resumeAccepting();
  }
}

void TTlsServer::RetryRoom() {
  // Accepting resumes when the count kept here says there is room (a
  // connection went, or the application closed descriptors of its own: an
  // accept that then finds none starves again, one try a round); else one
  // more connection of no use goes, and its release resumes accepting.
  const uint64_t limit = platform::DescriptorLimit();
  if (limit == 0 || OpenEstimate(0) + kSpareDescriptors < limit) return Resume();
  MakeRoom();
}

uint64_t TTlsServer::OpenEstimate(uint64_t descriptor) const {
  // The process has at least every descriptor below a new one open (the
  // system hands out the lowest free number), and those it had before the
  // first connection besides what the connections hold; a TLS connection
  // needs a socket pair besides.
  return std::max(descriptor, firstDescriptor_ + held_) + 1 + (context_ ? 2 : 0);
}

void TTlsServer::Shortage() {
  const int64_t now = NowMs();
  if (shortageReportedMs_ >= 0 && now - shortageReportedMs_ < 60000) return;
  shortageReportedMs_ = now;
  if (onNotice) {
    onNotice(
        "out of file descriptors: new connections wait until one that serves no terminal "
        "(still in its handshake, mute, or silent for long) is closed to make room");
  }
}

bool TTlsServer::MakeRoom() {
  return DropOldestPending() || (dropOldestIdle && dropOldestIdle());
}

bool TTlsServer::DropOldestPending() {
  // A terminal's own handshake takes a round trip or two: only one that has
  // had its time goes.
  const int64_t now = NowMs();
  for (TTlsLink* link : links_) {
    if (!link->Pending()) continue;
    if (now - link->AcceptedMs() < kRoomGrace.count()) break;  // the rest are younger
    link->Fail("closed to make room: out of file descriptors");
    return true;
  }
  return false;
}

bool TTlsServer::UseTls(const std::string& certFile, const std::string& keyFile,
                        std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why + " (" + TlsErrorText() + ")";
    return false;
  };
  ERR_clear_error();
  std::unique_ptr<void, ContextFree> context(SSL_CTX_new(TLS_server_method()));
  auto* ctx = static_cast<SSL_CTX*>(context.get());
  if (!ctx) return fail("no TLS context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, certFile.c_str()) != 1) {
    return fail("no PEM certificate in " + certFile);
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return fail("no unencrypted PEM private key in " + keyFile);
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    return fail("the key in " + keyFile + " does not belong to the certificate in " + certFile);
  }
  static const unsigned char kSessionContext[] = "vorlick-host";
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  context_ = std::move(context);
  return true;
}

void TTlsServer::SetResumption(bool on) {
  auto* ctx = static_cast<SSL_CTX*>(context_.get());
  if (!ctx) return;
  if (on) {
    SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 2);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
  } else {
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  }
}

namespace {

// Tells when its owner is destroyed, whatever is disconnected from the owner
// meanwhile (the application drops every connection of a socket it is done
// with, destroyed() among them).
class TOwnerGone : public QObject {
 public:
  TOwnerGone(QObject* owner, std::function<void()> gone) : QObject(owner), gone_(std::move(gone)) {}
  ~TOwnerGone() override { gone_(); }

 private:
  std::function<void()> gone_;
};

}  // namespace

void TTlsServer::Hold(QObject* owner, uint64_t descriptors) {
  held_ += descriptors;
  new TOwnerGone(owner, [server = QPointer<TTlsServer>(this), descriptors] {
    if (!server) return;  // the server went first
    server->held_ -= descriptors;
    server->Resume();  // room for the connections that wait
  });
}

void TTlsServer::incomingConnection(qintptr descriptor) {
  Take(descriptor);
}

void TTlsServer::Take(qintptr descriptor) {
  // Stay clear of the limit: near it, the oldest connection of no use makes
  // room, and accepting waits until its descriptors are released (or, when
  // nothing could go, until a later try finds room). This connection is
  // kept: the spare descriptors hold it.
  if (firstDescriptor_ == 0) firstDescriptor_ = static_cast<uint64_t>(descriptor);
  const uint64_t limit = platform::DescriptorLimit();
  if (limit > 0 && OpenEstimate(static_cast<uint64_t>(descriptor)) + kSpareDescriptors >= limit) {
    Shortage();
    MakeRoom();
    Starve();
  }
  if (!context_) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      platform::CloseSocket(static_cast<platform::SocketHandle>(descriptor));
      return;
    }
    Hold(socket, 1);
    pending_.push_back(socket);
    return;
  }
  auto* terminal = new QTcpSocket(this);
  platform::SocketHandle ours = platform::kNoSocket, theirs = platform::kNoSocket;
  SSL* ssl = nullptr;
  if (!terminal->setSocketDescriptor(descriptor)) {
    delete terminal;
    platform::CloseSocket(static_cast<platform::SocketHandle>(descriptor));
    return;
  }
  bool pair = platform::StreamSocketPair(ours, theirs);
  if (!pair) {
    Shortage();
    pair = MakeRoom() && platform::StreamSocketPair(ours, theirs);
  }
  if (!pair || !(ssl = SSL_new(static_cast<SSL_CTX*>(context_.get())))) {
    delete terminal;
    platform::CloseSocket(ours);
    platform::CloseSocket(theirs);
    return;
  }
  auto* inner = new QTcpSocket(this);
  auto* application = new TPeerSocket(terminal->peerAddress(), terminal->peerPort(), this);
  if (!inner->setSocketDescriptor(ours) || !application->Open(theirs)) {
    SSL_free(ssl);
    delete terminal;
    delete inner;
    delete application;
    return;
  }
  Hold(new TTlsLink(*this, terminal, inner, ssl), 2);
  Hold(application, 1);
  pending_.push_back(application);
}

}  // namespace hostkit
