#include "core/terminal/application.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include "platform/widgets/displaybell.h"
#include "texts/exceptionlog.h"

TVorlickApplication::TVorlickApplication(int& argc, char** argv) : QApplication(argc, argv) {
  platform::UseDisplayBell();
}

TVorlickApplication::~TVorlickApplication() = default;

bool TVorlickApplication::notify(QObject* receiver, QEvent* event) {
  // The last resort: handlers of outside input catch their own errors
  // (RunReported); whatever still gets here is reported the same way.
  bool handled = false;
  RunReported([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

TSingleInstance::TSingleInstance(const std::string& programFolder) {
  // Qt creates the runtime folder when needed and insists on mode 0700 and
  // this user as its owner.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  // One install reached through two paths (a link) is still one install.
  const QFileInfo info(QString::fromStdString(programFolder));
  const QString canonical = info.canonicalFilePath();
  const QByteArray folder = (canonical.isEmpty() ? info.absoluteFilePath() : canonical).toUtf8();
  const QString tag = QString::fromLatin1(
      QCryptographicHash::hash(folder, QCryptographicHash::Sha256).toHex().left(16));
  if (runtime.isEmpty()) {
    problem_ = "no private runtime folder (set XDG_RUNTIME_DIR)";
    return;
  }
  name_ = runtime + "/vorlick-" + tag;
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::AskRunningInstanceToFront() {
  if (name_.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(1000)) return false;
  socket.write("front\n");
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

bool TSingleInstance::TryListen() {
  if (name_.isEmpty()) return false;
  if (!server_) {
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
  }
  if (server_->listen(name_)) return true;
  // A name left behind by an instance that ended without cleaning up: take
  // it when nobody answers on it.
  QLocalSocket probe;
  probe.connectToServer(name_);
  if (probe.waitForConnected(200)) return false;
  QLocalServer::removeServer(name_);
  return server_->listen(name_);
}

void TSingleInstance::Claim(std::function<void()> bringToFront) {
  toFront_ = std::move(bringToFront);
  if (name_.isEmpty()) return;
  auto attach = [this] {
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
      while (QLocalSocket* peer = server_->nextPendingConnection()) {
        QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (toFront_) toFront_();
      }
    });
  };
  if (TryListen()) {
    attach();
    return;
  }
  retry_ = new QTimer(qApp);
  retry_->setInterval(500);
  QObject::connect(retry_, &QTimer::timeout, retry_, [this, attach] {
    if (!TryListen()) return;
    retry_->stop();
    attach();
  });
  retry_->start();
}

bool TSingleInstance::Owned() const {
  return server_ && server_->isListening();
}
