#include "hostkit/tlsserver.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>

namespace hostkit {

namespace {
constexpr char kHandshakeRecord = 0x16;
}  // namespace

bool TTlsServer::UseTls(const std::string& certFile, const std::string& keyFile,
                        std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!QSslSocket::supportsSsl()) return fail("this Qt has no TLS library");
  const auto chain = QSslCertificate::fromPath(QString::fromStdString(certFile), QSsl::Pem,
                                               QSslCertificate::PatternSyntax::FixedString);
  if (chain.isEmpty()) return fail("no PEM certificate in " + certFile);
  QFile keyIn(QString::fromStdString(keyFile));
  if (!keyIn.open(QIODevice::ReadOnly)) return fail("cannot read " + keyFile);
  const QByteArray pem = keyIn.readAll();
  QSslKey key;
  for (auto algorithm : {QSsl::Ec, QSsl::Rsa}) {
    key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    if (!key.isNull()) break;
  }
  if (key.isNull()) return fail("no unencrypted PEM private key (RSA or EC) in " + keyFile);
  if (key.toDer().isEmpty() || chain.first().publicKey().isNull()) {
    return fail("the key in " + keyFile + " cannot be used");
  }
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setProtocol(QSsl::TlsV1_2OrLater);
  config.setLocalCertificateChain(chain);
  config.setPrivateKey(key);
  config.setPeerVerifyMode(QSslSocket::VerifyNone);  // terminals carry no certificate
  config_ = config;
  tls_ = true;
  return true;
}

void TTlsServer::incomingConnection(qintptr descriptor) {
  if (!tls_) return QTcpServer::incomingConnection(descriptor);
  auto* socket = new QSslSocket(this);
  if (!socket->setSocketDescriptor(descriptor)) {
    delete socket;
    return;
  }
  socket->setSslConfiguration(config_);
  const std::string peer =
      socket->peerAddress().toString().toStdString() + ":" + std::to_string(socket->peerPort());
  QObject::connect(socket, &QSslSocket::sslErrors, socket, [socket](const QList<QSslError>&) {
    // Only the terminal's side checks certificates.
    socket->ignoreSslErrors();
  });
  QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                   [this, socket, peer](QAbstractSocket::SocketError e) {
                     if (socket->isEncrypted() || e == QAbstractSocket::RemoteHostClosedError)
                       return;
                     if (onHandshakeFailed)
                       onHandshakeFailed(peer, socket->errorString().toStdString());
                   });
  // The first bytes decide: a ClientHello (a handshake record) starts TLS;
  // anything else is a terminal with TLS off, which gets the alert a TLS
  // server sends for a protocol it does not speak, and is closed. Until
  // then the bytes stay unread in the socket for the handshake to take.
  QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket, peer] {
    if (socket->isEncrypted() || socket->mode() != QSslSocket::UnencryptedMode) return;
    char first = 0;
    if (socket->peek(&first, 1) != 1) return;
    if (first == kHandshakeRecord) {
      socket->startServerEncryption();
      return;
    }
    static const char kProtocolVersionAlert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};
    socket->write(kProtocolVersionAlert, sizeof kProtocolVersionAlert);
    socket->disconnectFromHost();
    if (onHandshakeFailed)
      onHandshakeFailed(peer, "the terminal does not speak TLS (set TLS=1 there)");
  });
  addPendingConnection(socket);
}

}  // namespace hostkit
