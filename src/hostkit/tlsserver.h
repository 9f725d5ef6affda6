// A listening socket that, once given a certificate and its private key,
// speaks TLS 1.2 or newer to every terminal it accepts. The line protocol
// inside is unchanged: an accepted socket is a QSslSocket whose reads and
// writes carry plain lines once its handshake is done (writes made before
// wait for it). Without a certificate it is a plain QTcpServer.
#pragma once

#include <QSslConfiguration>
#include <QTcpServer>
#include <functional>
#include <string>

namespace hostkit {

class TTlsServer : public QTcpServer {
 public:
  explicit TTlsServer(QObject* parent = nullptr) : QTcpServer(parent) {}

  // CERTFILE: PEM, the host's certificate (and any intermediates after it);
  // KEYFILE: PEM, its private key (unencrypted). False with the reason in
  // ERROR when either cannot be used; the server then stays as it was.
  bool UseTls(const std::string& certFile, const std::string& keyFile, std::string* error);
  bool Tls() const { return tls_; }

  // A terminal whose handshake failed (PEER is "address:port"); its socket
  // is closed and goes away by itself.
  std::function<void(const std::string& peer, const std::string& why)> onHandshakeFailed;

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  bool tls_ = false;
  QSslConfiguration config_;
};

}  // namespace hostkit
