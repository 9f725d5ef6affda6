#include "core/terminal/application.h"

#include <QGuiApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSessionManager>
#include <QTimer>
#include <memory>
#include <utility>

#include "platform/qt/instancename.h"
#include "platform/qt/termsignal.h"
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

bool WatchTermination(std::function<void()> terminate) {
  auto reported = [terminate = std::move(terminate)] { RunReported(terminate); };
#ifndef QT_NO_SESSIONMANAGER
  // The end of the desktop session: no window is asked to close.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp,
                   [reported](QSessionManager&) { reported(); });
#endif
  return platform::OnTerminationRequest(reported);
}

TSingleInstance::TSingleInstance(const std::string& programFolder) {
  name_ = platform::InstanceSocketName(programFolder, &problem_);
}

TSingleInstance::~TSingleInstance() = default;

bool TSingleInstance::AskRunningInstanceToFront() {
  if (name_.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(1000)) return false;
  socket.write(QByteArray(platform::kInstanceFront) + "\n");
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
      RunReported([this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) Serve(peer);
      });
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

// One request line per connection. A support request is answered with one
// line; anything else, or a peer that leaves without a line (as older
// versions did), brings the terminal to the front.
void TSingleInstance::Serve(QLocalSocket* peer) {
  auto done = std::make_shared<bool>(false);
  QObject::connect(peer, &QLocalSocket::disconnected, peer, [this, peer, done] {
    if (!std::exchange(*done, true) && toFront_) RunReported(toFront_);
    peer->deleteLater();
  });
  QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer, done] {
    RunReported([&] {
      if (*done) return;
      if (!peer->canReadLine()) {
        // A request is one short line; a peer sending more is not ours.
        if (peer->bytesAvailable() > 256) {
          *done = true;
          peer->abort();
        }
        return;
      }
      *done = true;
      const QByteArray line = peer->readLine().trimmed();
      if (line != platform::kInstanceSupport) {
        if (toFront_) toFront_();
        return;
      }
      std::string error = "the terminal writes no support file";
      std::string path;
      if (support_ && !RunReported([&] { path = support_(&error); })) {
        path.clear();
        error = "writing the support file failed; the terminal's log has the report";
      }
      peer->write(path.empty() ? QByteArray("error: ") + QByteArray::fromStdString(error) + "\n"
                               : QByteArray::fromStdString(path) + "\n");
      peer->disconnectFromServer();
    });
  });
}

bool TSingleInstance::Owned() const {
  return server_ && server_->isListening();
}
