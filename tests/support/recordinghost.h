// A host in the test's own process: it listens on loopback and keeps every
// connection and all that terminals send it.
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <string>
#include <vector>

namespace testing_host {

// SERVER listens on a free loopback port; each connection is added to PEERS
// and its bytes to RECEIVED, which must outlive the server.
inline void RecordConnections(QTcpServer& server, std::vector<QTcpSocket*>& peers,
                              std::string& received) {
  server.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server, &QTcpServer::newConnection, [&server, &peers, &received] {
    while (auto* s = server.nextPendingConnection()) {
      peers.push_back(s);
      QObject::connect(s, &QTcpSocket::readyRead,
                       [&received, s] { received += s->readAll().toStdString(); });
    }
  });
}

}  // namespace testing_host
