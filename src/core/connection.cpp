#include "core/connection.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <mutex>

#include "core/exceptionlog.h"
#include "core/sendqueue.h"
#include "platform/qt/mainthread.h"
#include "texts/log.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool QueueEmpty() {
  std::unique_lock lock(SendQueueLock);
  return SendQueue.empty();
}

}  // namespace

TLanserverConnection::TLanserverConnection(TConnectionForm& form, std::string host, int32_t port,
                                           std::string scannerId)
    : FForm(form),
      FHost(std::move(host)),
      FPort(port),
      FScannerID(std::move(scannerId)),
      FTcp(std::make_unique<QTcpSocket>()) {
  QObject::connect(FTcp.get(), &QTcpSocket::connected, this, [this] { OnConnected(); });
  QObject::connect(FTcp.get(), &QTcpSocket::readyRead, this, [this] { OnReceive(); });
  QObject::connect(FTcp.get(), &QTcpSocket::disconnected, this, [this] { OnDisconnected(); });
  QObject::connect(FTcp.get(), &QTcpSocket::errorOccurred, this, [this] { OnError(); });
}

TLanserverConnection::~TLanserverConnection() {
  // Closing the socket here must not report anything to a form that may be
  // going away.
  FTcp->blockSignals(true);
  FTcp->abort();
}

// ---- Towards the form ----------------------------------------------------------

void TLanserverConnection::SetStatusText(const std::string& text) {
  platform::RunOnMainThread([&] {
    if (text == FStatusText) return;
    FStatusText = text;
    FForm.SetErrorText(text);
  });
}

void TLanserverConnection::SetAttempts(int32_t n) {
  if (n == FAttempts) return;
  FAttempts = n;
  platform::RunOnMainThread([&] { FForm.SetAttempts(n); });
}

void TLanserverConnection::ShowLed() {
  auto color = static_cast<protocol::TColor>(FLedColor.load());
  platform::RunOnMainThread([&] { FForm.SetLedColor(color); });
}

void TLanserverConnection::GetUserStatus() {
  platform::RunOnMainThread([&] { FUserStatus = FForm.FillUserStatus(); });
  FIdleIntervalMs = int64_t{FUserStatus.Autodisconnect} * 1000;
}

void TLanserverConnection::ReportConnectionEvent(const std::string& text, bool toLog) {
  platform::RunOnMainThread([&] { FForm.AddLogLine(text, toLog); });
}

// ---- The TCP client, on the main thread ----------------------------------------------

void TLanserverConnection::Connect(const std::string& host, int32_t port) {
  FLastHost = host;
  FLastPort = port;
  platform::RunOnMainThread([&] {
    FConnectStarted = std::chrono::steady_clock::now();
    FTcp->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
  });
}

void TLanserverConnection::Reconnect() { Connect(FLastHost, FLastPort); }

void TLanserverConnection::Disconnect(bool force) {
  platform::RunOnMainThread([&] {
    if (force) {
      // A forced close is ours: no "connection lost" for it.
      FTcp->blockSignals(true);
      FTcp->abort();
      FTcp->blockSignals(false);
    } else {
      FTcp->disconnectFromHost();
    }
  });
}

bool TLanserverConnection::Connected() {
  bool up = false;
  platform::RunOnMainThread([&] { up = FTcp->state() == QAbstractSocket::ConnectedState; });
  return up;
}

bool TLanserverConnection::Connecting() {
  bool connecting = false;
  platform::RunOnMainThread([&] {
    auto state = FTcp->state();
    connecting =
        state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState;
    if (connecting && std::chrono::steady_clock::now() - FConnectStarted >
                          std::chrono::milliseconds(kConnectTimeoutMs)) {
      FTcp->abort();  // an error event follows below
      ReportConnectionEvent("Connect timed out: " + FLastHost, false);
      connecting = false;
    }
  });
  return connecting;
}

int64_t TLanserverConnection::Send(const std::string& bytes) {
  int64_t taken = 0;
  platform::RunOnMainThread([&] {
    if (FTcp->state() != QAbstractSocket::ConnectedState) return;
    if (FTcp->bytesToWrite() > kMaxUnsent) return;  // the host is not reading
    taken = FTcp->write(bytes.data(), static_cast<qint64>(bytes.size()));
    FTcp->flush();
  });
  return taken;
}

// ---- Events of the TCP client (main thread) -----------------------------------------

void TLanserverConnection::OnConnected() {
  ReportConnectionEvent("Connected to remote host:" + FTcp->peerAddress().toString().toStdString(),
                        false);
  FDecoder.Reset();
  RestartIdleTimer();
  SendDirect(FForm.IdentificationMessage());
}

void TLanserverConnection::OnReceive() {
  RestartIdleTimer();
  std::string bytes;
  for (QByteArray chunk = FTcp->readAll(); !chunk.isEmpty(); chunk = FTcp->readAll()) {
    bytes.append(chunk.constData(), static_cast<size_t>(chunk.size()));
  }
  if (bytes.empty()) return;
  std::vector<std::string> lines = FDecoder.Decode(bytes);
  if (lines.empty()) return;
  // The batch runs after this handler has returned. A batch can open a modal
  // dialog ("X"), and the socket reports no further data while its handler
  // is still running, so a batch run in here would hold back every later
  // batch until the dialog closed. Queued on this object, the batch is
  // dropped if the connection goes away first; the lines belong to the call
  // alone, so nothing is run twice.
  QMetaObject::invokeMethod(
      this, [this, batch = std::move(lines)] { FForm.ReceiveBatch(batch); },
      Qt::QueuedConnection);
}

void TLanserverConnection::OnDisconnected() {
  if (FAutoDisconnected) {
    FLedColor = kWhite;
    ShowLed();
  } else {
    SetStatusText("Connection lost");
    FLedColor = kRed;
    ShowLed();
  }
}

void TLanserverConnection::OnError() {
  // A peer that closes is reported by the disconnected event.
  if (FTcp->error() == QAbstractSocket::RemoteHostClosedError) return;
  std::string text = FTcp->errorString().toStdString();
  ReportConnectionEvent(text, false);
  SetStatusText(text);
  FLedColor = kRed;
  ShowLed();
}

// ---- The thread --------------------------------------------------------------

void TLanserverConnection::RestartIdleTimer() { FIdleDeadline = NowMs() + FIdleIntervalMs.load(); }

void TLanserverConnection::SendDirect(const std::string& text) {
  if (FTcp->state() != QAbstractSocket::ConnectedState) {
    TUserStatus wanted = FForm.FillUserStatus();
    FTcp->connectToHost(QString::fromStdString(wanted.Server),
                        static_cast<quint16>(wanted.Port));
  }
  if (FTcp->write(text.data(), static_cast<qint64>(text.size())) < 0) {
    SetStatusText("Error sending");
  }
}

bool TLanserverConnection::StopRequested() const {
  return isInterruptionRequested() || ClosingRequested || QCoreApplication::closingDown();
}

void TLanserverConnection::Wait(int ms) { QThread::msleep(static_cast<unsigned long>(ms)); }

void TLanserverConnection::run() {
  try {
    FLedColor = kNoColor;
    if (!FHost.empty() && FPort != 0) Connect(FHost, FPort);
    while (!StopRequested()) Pass();
    if (Connected()) Disconnect(false);
  } catch (const std::exception& e) {
    // The thread ends; the main form's status timer starts a new one.
    WriteExceptionReport(&e);
  } catch (...) {
    WriteExceptionReport(nullptr);
  }
}

void TLanserverConnection::Pass() {
  while (Connecting()) {
    Wait(50);
    if (StopRequested()) return;
  }
  GetUserStatus();

  std::string addresses = FForm.LocalAddressList();
  texts::Log("TLanserverConnection.Execute; while (" + addresses + ")", 1);
  if (addresses.rfind("127.", 0) == 0) {
    Wait(200);
    if (FLedColor != kNoNetwork) {
      FLedColor = kNoNetwork;
      ShowLed();
    }
    return;
  }

  if (FUserStatus.Server != FHost || FUserStatus.Port != FPort || FUserStatus.ID != FScannerID) {
    FHost = FUserStatus.Server;
    FPort = FUserStatus.Port;
    FScannerID = FUserStatus.ID;
    Disconnect(true);
    Wait(50);
    Connect(FHost, FPort);
    if (!Connected()) {
      FLedColor = kYellow;
      ShowLed();
      Wait(400);
      RestartIdleTimer();
    } else {
      SetAttempts(0);
      SetStatusText("");
    }
    return;
  }

  const std::string noConnection = "No connection:" + FHost + ":" + std::to_string(FPort);
  if (!Connected()) {
    if (FAttempts > 5) {
      RestartIdleTimer();
      if (FAttempts <= 30) {
        SetStatusText("Wait connection(" + std::to_string(FAttempts) + ")..");
      } else {
        SetStatusText(noConnection);
        std::unique_lock lock(SendQueueLock);
        SendQueue.clear();
      }
    }
    if (!FAutoDisconnected) {
      if (!Connected()) {
        FScannerID.clear();  // the next pass connects afresh
        FLedColor = kRed;
        ShowLed();
        SetStatusText(noConnection);
      }
    } else {
      if (QueueEmpty()) {
        FLedColor = kWhite;
        ShowLed();
        if (Connected()) SetStatusText("");
      }
      Wait(50);
    }
  }
  if (Connected()) {
    if (FLedColor != kGreen) {
      FLedColor = kGreen;
      ShowLed();
    }
    SetStatusText("");
    SetAttempts(0);
  }

  FDisconnectAllowed = DisconnectAllowed;
  if (!FDisconnectAllowed) RestartIdleTimer();

  // Never idle while something waits to be sent: with a short idle time the
  // connection would otherwise close again before the message went out.
  if (NowMs() > FIdleDeadline && Connected() && QueueEmpty()) {
    FAutoDisconnected = true;
    Disconnect(false);
    FLedColor = kWhite;
    ShowLed();
  }

  if (!QueueEmpty()) {
    RestartIdleTimer();
    if (!Connected()) {
      Reconnect();
      if (!Connected()) {
        FLedColor = kYellow;
        ShowLed();
        Wait(200);
        SetAttempts(FAttempts + 1);
      } else {
        SetAttempts(0);
      }
      Wait(100);
      return;
    }
    std::string head;
    {
      std::unique_lock lock(SendQueueLock);
      if (!SendQueue.empty()) head = SendQueue.front();
    }
    if (!head.empty()) {
      int64_t taken = Send(head);
      Wait(100);
      if (taken >= 1) {
        {
          // Only this thread removes entries, so the head is still ours. A
          // part the client did not take stays at the head and goes next, so
          // a message is never cut in two on the wire.
          std::unique_lock lock(SendQueueLock);
          if (taken < static_cast<int64_t>(head.size())) {
            SendQueue.front().erase(0, static_cast<size_t>(taken));
          } else {
            SendQueue.pop_front();
          }
        }
        SetAttempts(0);
        SetStatusText("");
      }
    }
  }
  Wait(100);
}
