#include "hostserver.h"

#include <cstring>
#include <iostream>

#include "messagelog.h"
#include "signaturefile.h"

namespace host {

void Say(const std::string& line) {
  std::cout << line << '\n' << std::flush;
}

// ---- TTerminalConnection -------------------------------------------------------

TTerminalConnection::TTerminalConnection(QTcpSocket* socket, THostServer& server)
    : socket_(socket), server_(server) {
  socket_->setParent(this);
  QHostAddress address = socket_->peerAddress();
  bool isV4 = false;
  quint32 v4 = address.toIPv4Address(&isV4);
  std::string name = isV4 ? QHostAddress(v4).toString().toStdString()
                          : "[" + address.toString().toStdString() + "]";
  peer_ = name + ":" + std::to_string(socket_->peerPort());
  session_ = server_.AnonymousSession();
  connect(socket_, &QTcpSocket::readyRead, this, &TTerminalConnection::ReadAll);
  connect(socket_, &QTcpSocket::disconnected, this, &TTerminalConnection::Disconnected);
  connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
    // The peer closing is reported by Disconnected.
    if (e != QAbstractSocket::RemoteHostClosedError) {
      Log("socket error: " + socket_->errorString().toStdString());
    }
  });
  Log("connected");
}

void TTerminalConnection::ReadAll() {
  char buffer[64 * 1024];
  while (!closed_) {
    qint64 n = socket_->read(buffer, sizeof buffer);
    if (n <= 0) break;
    Feed(buffer, static_cast<size_t>(n));
  }
}

void TTerminalConnection::Feed(const char* data, size_t size) {
  while (size > 0 && !closed_) {
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', size));
    size_t take = lf ? static_cast<size_t>(lf - data) : size;
    if (dropping_) {
      dropped_ += take;
    } else if (line_.size() + take > kMaxLine) {
      dropped_ = line_.size() + take;
      dropping_ = true;
      line_.clear();
      line_.shrink_to_fit();
      Log("line longer than " + std::to_string(kMaxLine) +
          " bytes: dropping it up to its line feed");
    } else {
      line_.append(data, take);
    }
    if (!lf) break;
    data += take + 1;
    size -= take + 1;
    if (dropping_) {
      Log("dropped a line of " + std::to_string(dropped_) + " bytes");
      dropping_ = false;
      dropped_ = 0;
    } else {
      std::string line;
      line.swap(line_);
      HandleLine(line);
    }
  }
}

void TTerminalConnection::HandleLine(const std::string& line) {
  Log(DescribeLine(line, server_.Key(), session_->passwordExpected));
  // Typed events from the host library; what it cannot read moves nothing.
  hostkit::Event event = hostkit::DecodeMessage(line, server_.Key());
  if (const auto* signature = std::get_if<hostkit::Signature>(&event)) {
    if (!server_.SignatureDir().empty())
      Log(SaveSignature(signature->base64, server_.SignatureDir()));
    return;
  }
  if (const auto* id = std::get_if<hostkit::Identification>(&event)) {
    session_ = server_.SessionFor(id->scannerId);
    if (!session_->app) return;
    session_->shown = true;
    Send(session_->app->Show());
    return;
  }
  bool operatorAction = std::holds_alternative<hostkit::Key>(event) ||
                        std::holds_alternative<hostkit::InputLine>(event) ||
                        std::holds_alternative<hostkit::Barcode>(event);
  if (!operatorAction || !session_->app) return;
  if (!session_->shown) {
    // Spoke before identifying itself: show where it stands first.
    session_->shown = true;
    Send(session_->app->Show());
    return;
  }
  Send(session_->app->Answer(event));
}

void TTerminalConnection::Send(const TBatch& batch) {
  if (closed_) return;
  if (batch.bytes.empty()) {
    Log("no answer");
    return;
  }
  session_->passwordExpected = AsksForPassword(batch.bytes);
  size_t lines = 0;
  for (char c : batch.bytes) lines += c == '\n';
  socket_->write(batch.bytes.data(), static_cast<qint64>(batch.bytes.size()));
  Log("sent " + batch.name + " (" + std::to_string(lines) + " lines)");
  if (socket_->bytesToWrite() > kMaxUnsent) {
    Log("terminal does not read what the host sends: closing the connection");
    socket_->abort();
    Disconnected();
  }
}

void TTerminalConnection::Disconnected() {
  if (closed_) return;
  ReadAll();  // what arrived just before the end still counts
  if (closed_) return;
  closed_ = true;
  std::string unfinished;
  if (dropping_) {
    unfinished = " (dropped an unfinished line of " + std::to_string(dropped_) + " bytes)";
  } else if (!line_.empty()) {
    unfinished = " (dropped an unfinished line: \"" + Escape(line_, 64) + "\")";
  }
  Log("disconnected" + unfinished);
  server_.Forget(this);
  deleteLater();
}

void TTerminalConnection::Close() {
  if (closed_) return;
  socket_->flush();
  socket_->disconnectFromHost();
  if (socket_->state() != QAbstractSocket::UnconnectedState) socket_->abort();
  Disconnected();
}

// ---- THostServer ---------------------------------------------------------------

THostServer::THostServer(std::string key, THostAppFactory factory)
    : key_(std::move(key)), factory_(std::move(factory)) {
  connect(this, &QTcpServer::newConnection, this, &THostServer::Accept);
}

THostServer::~THostServer() {
  CloseAll();
}

void THostServer::Accept() {
  while (QTcpSocket* socket = nextPendingConnection()) {
    auto* connection = new TTerminalConnection(socket, *this);
    connection->setParent(this);
    connections_[connection] = true;
  }
}

void THostServer::Forget(TTerminalConnection* connection) {
  connections_.erase(connection);
}

void THostServer::CloseAll() {
  while (!connections_.empty()) connections_.begin()->first->Close();
}

std::shared_ptr<TSession> THostServer::NewSession() {
  auto session = std::make_shared<TSession>();
  if (factory_) session->app = factory_();
  session->lastUse = ++clock_;
  return session;
}

std::shared_ptr<TSession> THostServer::AnonymousSession() {
  return NewSession();
}

std::shared_ptr<TSession> THostServer::SessionFor(const std::string& scannerId) {
  auto found = sessions_.find(scannerId);
  if (found != sessions_.end()) {
    found->second->lastUse = ++clock_;
    return found->second;
  }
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
