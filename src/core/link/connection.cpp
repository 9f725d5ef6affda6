#include "core/link/connection.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <algorithm>
#include <mutex>

#include "core/link/outbox.h"
#include "core/link/sendqueue.h"
#include "core/protocol/delivery.h"
#include "platform/qt/mainthread.h"
#include "texts/exceptionlog.h"
#include "texts/log.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace delivery = protocol::delivery;

// Wakes a thread waiting on SendQueueSignal after a change it waits for.
void WakeSendQueue() {
  {
    // Under the lock: a wait that has just checked its condition is
    // sleeping by the time of the notification.
    std::unique_lock lock(SendQueueLock);
  }
  SendQueueSignal.notify_all();
}

}  // namespace

TLanserverConnection::TLanserverConnection(TConnectionForm& form, TConnectionServices services,
                                           std::string host, int32_t port, std::string scannerId,
                                           TTlsSettings tls)
    : FForm(form),
      FServices(std::move(services)),
      FHost(std::move(host)),
      FPort(port),
      FScannerID(std::move(scannerId)),
      FTls(std::move(tls)),
      FTcp(std::make_unique<QSslSocket>()) {
  // The socket's signals carry host input: an error in a handler is reported
  // here and never unwinds through the socket's own frames, which would
  // leave it without another readyRead.
  QObject::connect(FTcp.get(), &QTcpSocket::connected, this, Reported([this] { OnConnected(); }));
  QObject::connect(FTcp.get(), &QSslSocket::encrypted, this, Reported([this] { OnEncrypted(); }));
  QObject::connect(
      FTcp.get(), &QSslSocket::sslErrors, this,
      [this](const QList<QSslError>& errors) { RunReported([&] { OnSslErrors(errors); }); });
  QObject::connect(FTcp.get(), &QSslSocket::newSessionTicketReceived, this, [this] {
    // TLS 1.3 hands the ticket over after the handshake.
    FSessionTicket = FTcp->sslConfiguration().sessionTicket();
  });
  QObject::connect(FTcp.get(), &QTcpSocket::readyRead, this, Reported([this] { OnReceive(); }));
  QObject::connect(FTcp.get(), &QTcpSocket::disconnected, this,
                   Reported([this] { OnDisconnected(); }));
  QObject::connect(FTcp.get(), &QTcpSocket::errorOccurred, this, Reported([this] { OnError(); }));
  // The thread reads the socket's state without asking the main thread.
  QObject::connect(FTcp.get(), &QAbstractSocket::stateChanged, this, [this] { PublishLink(); });
  // The application's end is told to the thread here, on the main thread;
  // the thread never asks the application object itself.
  if (auto* app = QCoreApplication::instance()) {
    QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] {
      requestInterruption();
      WakeSendQueue();
    });
  }
  // The parameters change only in the handling of some event on the main
  // thread: read once it has handled its events, they reach the thread
  // without a hand-over, and a resting thread at once.
  UserStatusChanged();
  {
    std::lock_guard lock(FPublishedLock);
    FDeliveryOn = FPublishedStatus.AcknowledgedDelivery;
    FHoldMs = int64_t{FPublishedStatus.DeliveryHold} * 1000;
  }
  if (auto* events = QAbstractEventDispatcher::instance()) {
    QObject::connect(events, &QAbstractEventDispatcher::aboutToBlock, this,
                     Reported([this] { UserStatusChanged(); }));
  }
}

TLanserverConnection::~TLanserverConnection() {
  platform::ExpectMainThread("~TLanserverConnection");
  // Everything the thread wrote is seen from here on (it has been waited for).
  static_cast<void>(FRunDone.load(std::memory_order_acquire));
  // Closing the socket here must not report anything to a form that may be
  // going away.
  FTcp->blockSignals(true);
  FTcp->abort();
}

// ---- Towards the form ----------------------------------------------------------

void TLanserverConnection::OnMainThread(const std::function<void()>& fn) {
  if (!platform::IsMainThread()) ++FHandOvers;
  platform::RunOnMainThread([&] {
    fn();
    PublishLink();
  });
}

void TLanserverConnection::SetStatusText(const std::string& text) {
  if (!platform::IsMainThread()) {
    // The text shown already: nothing for the main thread to do.
    std::lock_guard lock(FPublishedLock);
    if (text == FStatusText) return;
  }
  OnMainThread([&] {
    platform::ExpectMainThread("SetStatusText");
    if (text == FStatusText || FFormGone) return;
    {
      std::lock_guard lock(FPublishedLock);
      FStatusText = text;
    }
    FForm.SetErrorText(text);
  });
}

void TLanserverConnection::SetAttempts(int32_t n) {
  if (n == FAttempts) return;
  FAttempts = n;
  OnMainThread([&] {
    if (!FFormGone) FForm.SetAttempts(n);
  });
}

void TLanserverConnection::ShowLed() {
  const int64_t wanted = FLedColor.load();
  // Only a change goes to the form: its colour is set by this object alone.
  if (wanted != FLedShown) {
    if (FServices.BeforeLedHandOver && !platform::IsMainThread()) {
      FServices.BeforeLedHandOver(static_cast<protocol::TColor>(wanted));
    }
    OnMainThread([&] {
      if (FFormGone) return;
      // Read again here, where the link's events set their colours: one of
      // them may have come since the thread chose its colour. Green chosen
      // before a close that has been handled since is stale: the close's
      // colour stays.
      int64_t now = FLedColor.load();
      if (now == kGreen && !FUp) {
        now = FLedShown.load();
        FLedColor = now;
      }
      if (now == FLedShown) return;
      FForm.SetLedColor(static_cast<protocol::TColor>(now));
      FLedShown = now;
    });
  }
  if (wanted == kNoNetwork) LogLinkState(TLinkState::NoNetwork, "No network");
}

void TLanserverConnection::UserStatusChanged() {
  platform::ExpectMainThread("TLanserverConnection::UserStatusChanged");
  if (FFormGone || FEnding) return;
  TUserStatus status = FForm.FillUserStatus();
  TTlsSettings tls = FForm.TlsSettings();
  bool changed = false;
  {
    std::lock_guard lock(FPublishedLock);
    FPublishedAt = NowMs();
    changed = !(status == FPublishedStatus) || !(tls == FPublishedTls);
    if (changed) {
      FPublishedStatus = std::move(status);
      FPublishedTls = std::move(tls);
    }
  }
  if (!changed) return;
  {
    std::unique_lock lock(SendQueueLock);
    ++FParameterChanges;
  }
  SendQueueSignal.notify_all();
}

void TLanserverConnection::GetUserStatus() {
  bool old = false;
  {
    std::lock_guard lock(FPublishedLock);
    old = NowMs() - FPublishedAt >= kParameterAgeMs;
  }
  // The main thread has not waited for events for a while: ask it.
  if (old) OnMainThread([&] { UserStatusChanged(); });
  {
    // Counted before the values are taken: a change published after this
    // ends the pass's rest.
    std::unique_lock lock(SendQueueLock);
    FParametersSeen = FParameterChanges;
  }
  std::lock_guard lock(FPublishedLock);
  FUserStatus = FPublishedStatus;
  FUserTls = FPublishedTls;
  FIdleIntervalMs = int64_t{FUserStatus.Autodisconnect} * 1000;
  FHoldMs = int64_t{FUserStatus.DeliveryHold} * 1000;
}

void TLanserverConnection::ReportConnectionEvent(const std::string& text, bool toLog) {
  OnMainThread([&] {
    if (!FFormGone) FForm.AddLogLine(text, toLog);
  });
}

// ---- The TCP client, on the main thread ----------------------------------------------

void TLanserverConnection::Connect(const std::string& host, int32_t port, const TTlsSettings& tls) {
  OnMainThread([&] {
    // The address of the last attempt is the main thread's: its events
    // name it.
    if (host != FLastHost || port != FLastPort || !(tls == FLastTls)) {
      // New parameters: an old reason and an old session no longer apply.
      SetFailure({});
      FSessionTicket.clear();
    }
    FLastHost = host;
    FLastPort = port;
    FLastTls = tls;
    FLastDelivery = FDeliveryOn;
    BeginConnect();
  });
}

void TLanserverConnection::Reconnect() {
  OnMainThread([&] { BeginConnect(); });
}

void TLanserverConnection::BeginConnect() {
  platform::ExpectMainThread("BeginConnect");
  FConnectStarted = std::chrono::steady_clock::now();
  FLinkUp = false;
  FTcpUp = false;
  FRefusal.clear();
  const QString host = QString::fromStdString(FLastHost);
  const auto port = static_cast<quint16>(FLastPort);
  if (!FLastTls.Enabled) {
    FTcp->setSslConfiguration(QSslConfiguration::defaultConfiguration());
    FTcp->connectToHost(host, port);
    return;
  }
  QSslConfiguration config;
  if (auto refusal = MakeTlsConfiguration(FLastTls, HostText(), config)) {
    FailAttempt(refusal->Text, refusal->Reason);
    return;
  }
  // The session of the last connection to this host, if it gave one.
  config.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
  if (FTicketHost == HostText() && !FSessionTicket.isEmpty()) {
    config.setSessionTicket(FSessionTicket);
  }
  FTcp->setSslConfiguration(config);
  FTcp->connectToHostEncrypted(host, port);
}

std::string TLanserverConnection::HostText() const {
  return FLastHost + ":" + std::to_string(FLastPort);
}

void TLanserverConnection::PublishLink() {
  platform::ExpectMainThread("PublishLink");
  const auto state = FTcp->state();
  const bool handshake = FLastTls.Enabled && state == QAbstractSocket::ConnectedState && !FLinkUp;
  FUp = state == QAbstractSocket::ConnectedState && (FLinkUp || !FLastTls.Enabled);
  FAttemptUnderWay = handshake || state == QAbstractSocket::HostLookupState ||
                     state == QAbstractSocket::ConnectingState;
}

void TLanserverConnection::SetFailure(std::string text) {
  std::lock_guard lock(FPublishedLock);
  FFailure = std::move(text);
}

void TLanserverConnection::FailAttempt(const std::string& text, const std::string& reason) {
  platform::ExpectMainThread("FailAttempt");
  SetFailure(text);
  FLinkUp = false;
  FTcpUp = false;
  FSessionTicket.clear();
  // Closed without a "connection lost": this attempt never came up.
  FTcp->blockSignals(true);
  FTcp->abort();
  FTcp->blockSignals(false);
  PublishLink();
  ReportConnectionEvent(text, false);
  LogLinkState(TLinkState::Failed, text, reason);
  SetStatusText(text);
  FLedColor = kRed;
  ShowLed();
}

void TLanserverConnection::Disconnect(bool force) {
  OnMainThread([&] {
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
  return FUp;
}

bool TLanserverConnection::Connecting() {
  // Only an attempt under way has a time limit to watch on the main thread.
  if (!FAttemptUnderWay) return false;
  bool connecting = false;
  OnMainThread([&] {
    auto state = FTcp->state();
    const bool handshake = FLastTls.Enabled && state == QAbstractSocket::ConnectedState && !FLinkUp;
    connecting = handshake || state == QAbstractSocket::HostLookupState ||
                 state == QAbstractSocket::ConnectingState;
    if (connecting && std::chrono::steady_clock::now() - FConnectStarted >
                          std::chrono::milliseconds(FConnectTimeoutMs)) {
      const std::string limit = FConnectTimeoutMs % 1000 == 0
                                    ? std::to_string(FConnectTimeoutMs / 1000) + " s"
                                    : std::to_string(FConnectTimeoutMs) + " ms";
      if (handshake) {
        FailAttempt("TLS handshake with " + HostText() + " did not finish within " + limit +
                        " (is TLS turned on at the host?)",
                    "handshake timed out");
      } else {
        FTcp->abort();  // an error event follows below
        ReportConnectionEvent("Connect timed out: " + FLastHost, false);
        LogLinkState(TLinkState::Failed,
                     "No connection to " + HostText() + ": no answer within " + limit, "timed out");
      }
      connecting = false;
    }
  });
  return connecting;
}

int64_t TLanserverConnection::Send(const std::string& bytes, std::optional<TWritten> outbox) {
  int64_t taken = 0;
  OnMainThread([&] {
    if (outbox) {
      // The state changes on this thread only: checked here, it holds for
      // the write.
      std::unique_lock lock(SendQueueLock);
      if (FSendEpoch != outbox->epoch) return;
    }
    if (FTcp->state() != QAbstractSocket::ConnectedState) return;
    // Nothing goes to a host before it has passed the certificate check.
    if (FLastTls.Enabled && !FLinkUp) return;
    if (FTcp->bytesToWrite() > kMaxUnsent) return;  // the host is not reading
    taken = FTcp->write(bytes.data(), static_cast<qint64>(bytes.size()));
    FTcp->flush();
    if (outbox && taken == static_cast<int64_t>(bytes.size())) {
      std::unique_lock lock(SendQueueLock);
      FSendFrom = outbox->last + 1;
      FLastWritten = outbox->last;
      // A host without the extension has them once written, as in plain
      // delivery.
      if (outbox->plain && DeliveryOutbox) DeliveryOutbox->Acknowledge(outbox->last);
    }
  });
  return taken;
}

// ---- Events of the TCP client (main thread) -----------------------------------------

void TLanserverConnection::OnConnected() {
  platform::ExpectMainThread("OnConnected");
  FTcpUp = true;
  // With TLS the connection is up once the host has passed the check. The
  // identification follows the handshake's last record at once instead of
  // waiting for its acknowledgement.
  if (FLastTls.Enabled) {
    FTcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return;
  }
  LinkUp();
}

void TLanserverConnection::OnSslErrors(const QList<QSslError>& errors) {
  platform::ExpectMainThread("OnSslErrors");
  // Errors not ignored end the handshake; the socket's error event that
  // follows reports the refusal.
  if (auto refusal =
          JudgeTlsErrors(errors, FTcp->peerCertificate(), FLastTls, FLastHost, HostText())) {
    FRefusal = refusal->Text;
    FRefusalReason = refusal->Reason;
    return;
  }
  FTcp->ignoreSslErrors(errors);
}

void TLanserverConnection::OnEncrypted() {
  platform::ExpectMainThread("OnEncrypted");
  // A certificate the authorities accept must still carry a pinned key.
  if (auto refusal = JudgeTlsPin(FTcp->peerCertificate(), FLastTls, HostText())) {
    return FailAttempt(refusal->Text, refusal->Reason);
  }
  FTicketHost = HostText();
  const QByteArray ticket = FTcp->sslConfiguration().sessionTicket();
  if (!ticket.isEmpty()) FSessionTicket = ticket;
  LinkUp();
}

void TLanserverConnection::LinkUp() {
  platform::ExpectMainThread("LinkUp");
  FLinkUp = true;
  PublishLink();
  FFirstReceive = true;
  SetFailure({});
  ReportConnectionEvent("Connected to remote host:" + FTcp->peerAddress().toString().toStdString(),
                        false);
  std::string over;
  if (FLastTls.Enabled) {
    over = FTcp->sessionProtocol() == QSsl::TlsV1_3 ? " over TLS 1.3" : " over TLS 1.2";
  }
  LogLinkState(TLinkState::Connected, "Connected to " + HostText() + over);
  FDecoder.Reset();
  RestartIdleTimer();
  // Acknowledged delivery waits for the host to ask, so that a host of the
  // plain protocol never sees it; nothing goes before the host's hello
  // (written plain, a message could be lost in a break). A host that did
  // not ask is not waited for again in this run; one with which a session
  // is kept is waited for longer.
  FHelloNonce.clear();
  bool kept = false;
  if (FLastDelivery) {
    std::unique_lock lock(SendQueueLock);
    kept = DeliveryOutbox && DeliveryOutbox->Session(HostText()).has_value();
  }
  FConnectedAt = NowMs();
  FHelloDeadline = FConnectedAt + (kept ? kHelloWaitMs : kFirstHelloWaitMs);
  SetDeliveryState(FLastDelivery && (kept || FPlainHost != HostText()) ? TDeliveryState::AwaitHello
                                                                       : TDeliveryState::Plain);
  RestartSending(0);
  if (FServices.IdentificationMessage && !FFormGone) SendDirect(FServices.IdentificationMessage());
  // What waited for the connection goes now, after the identification.
  {
    std::unique_lock lock(SendQueueLock);
    ++FConnectsUp;
  }
  SendQueueSignal.notify_all();
}

void TLanserverConnection::OnReceive() {
  platform::ExpectMainThread("OnReceive");
  RestartIdleTimer();
  std::string bytes;
  for (QByteArray chunk = FTcp->readAll(); !chunk.isEmpty(); chunk = FTcp->readAll()) {
    bytes.append(chunk.constData(), static_cast<size_t>(chunk.size()));
  }
  if (bytes.empty()) return;
  // A TLS record (handshake or alert, version 3.x) opening the host's
  // answer: the host speaks TLS and this terminal does not.
  if (std::exchange(FFirstReceive, false) && !FLastTls.Enabled && bytes.size() >= 2 &&
      (bytes[0] == '\x15' || bytes[0] == '\x16') && bytes[1] == '\x03') {
    return FailAttempt(
        "host " + HostText() + " answers in TLS: set TLS=1 and the host's pin under [TCPIP]",
        "TLS host");
  }
  auto lines = FDecoder.Decode(bytes);
  if (FLastDelivery) {
    // The host's delivery lines are the connection's, not the screen's.
    std::vector<std::string> rest;
    for (auto& line : lines) {
      if (line.size() > 2 && line[0] == delivery::kCode && line[1] == ' ' &&
          delivery::ParseHostLine(line)) {
        OnDeliveryLine(line);
      } else {
        rest.push_back(std::move(line));
      }
    }
    lines = std::move(rest);
  }
  FLines.insert(FLines.end(), std::make_move_iterator(lines.begin()),
                std::make_move_iterator(lines.end()));
  if (FLines.empty()) return;
  // The batch runs from the event loop once this handler and the socket's
  // own frames have returned: a batch may open a modal dialog, in which the
  // program may end and this object and its socket go away. The batch is
  // the form's from here on; nothing of this object is touched again.
  TConnectionForm* form = &FForm;
  QMetaObject::invokeMethod(
      this,
      [this, form, batch = std::exchange(FLines, {})] {
        // A program that is ending opens no more dialogs for the host.
        if (ClosingRequested || FFormGone) return;
        RunReported([&] { form->ReceiveBatch(batch); });
      },
      Qt::QueuedConnection);
}

void TLanserverConnection::OnDisconnected() {
  platform::ExpectMainThread("OnDisconnected");
  // A TLS attempt that never came up was reported by its error.
  if (FLastTls.Enabled && !FLinkUp) return;
  FLinkUp = false;
  PublishLink();
  SetDeliveryState(TDeliveryState::Plain);
  RestartSending(0);
  if (FEnding) return;
  if (FAutoDisconnected) {
    FLedColor = kWhite;
    ShowLed();
  } else {
    SetStatusText("Connection lost");
    LogLinkState(TLinkState::Lost,
                 "Connection lost: " + FLastHost + ":" + std::to_string(FLastPort));
    FLedColor = kRed;
    ShowLed();
  }
}

void TLanserverConnection::OnError() {
  // A peer that closes is reported by the disconnected event.
  platform::ExpectMainThread("OnError");
  const auto error = FTcp->error();
  if (FLastTls.Enabled && !FLinkUp && FTcpUp) {
    // The TCP connection was up: the handshake failed.
    if (!FRefusal.empty()) return FailAttempt(FRefusal, FRefusalReason);
    if (error == QAbstractSocket::RemoteHostClosedError) {
      return FailAttempt("host " + HostText() +
                             " closed the connection during the TLS handshake (is TLS turned "
                             "on at the host?)",
                         "closed in handshake");
    }
    const std::string reason = FTcp->errorString().toStdString();
    if (PlaintextAnswer(reason)) {
      return FailAttempt(
          "host " + HostText() + " does not answer in TLS (is TLS turned on at the host?)",
          "plaintext host");
    }
    if (FTcp->peerCertificate().isNull()) {
      return FailAttempt(
          "TLS handshake with " + HostText() +
              " failed before the host presented a certificate (does the host have a "
              "certificate and key, and TLS 1.2 or newer?): " +
              reason,
          reason);
    }
    return FailAttempt("TLS handshake with " + HostText() + " failed: " + reason, reason);
  }
  if (error == QAbstractSocket::RemoteHostClosedError) return;
  std::string text = FTcp->errorString().toStdString();
  LogLinkState(TLinkState::Failed,
               "No connection to " + FLastHost + ":" + std::to_string(FLastPort) + ": " + text,
               text);
  ReportConnectionEvent(text, false);
  SetStatusText(text);
  FLedColor = kRed;
  ShowLed();
}

// ---- The thread --------------------------------------------------------------

void TLanserverConnection::RestartIdleTimer() {
  FIdleDeadline = NowMs() + FIdleIntervalMs.load();
}

void TLanserverConnection::SendDirect(const std::string& text) {
  platform::ExpectMainThread("SendDirect");
  if (FTcp->state() != QAbstractSocket::ConnectedState) {
    if (FFormGone) return;
    TUserStatus wanted = FForm.FillUserStatus();
    FLastHost = wanted.Server;
    FLastPort = wanted.Port;
    FLastTls = FForm.TlsSettings();
    FLastDelivery = wanted.AcknowledgedDelivery;
    BeginConnect();
    // With TLS the message waits for the next connection's check.
    if (FLastTls.Enabled) return;
  }
  if (FTcp->write(text.data(), static_cast<qint64>(text.size())) < 0) {
    SetStatusText("Error sending");
  }
}

bool TLanserverConnection::StopRequested() const {
  return isInterruptionRequested() || ClosingRequested || FFormGone;
}

void TLanserverConnection::Stop() {
  platform::ExpectMainThread("TLanserverConnection::Stop");
  FFormGone = true;
  requestInterruption();
  WakeSendQueue();
}

void TLanserverConnection::Rest() {
  std::unique_lock lock(SendQueueLock);
  SendQueueSignal.wait_for(lock, std::chrono::milliseconds(FRestMs), [&] {
    return Pending() || FParameterChanges != FParametersSeen || FNetworkChanges != FNetworkSeen ||
           StopRequested();
  });
  FRested = true;
}

void TLanserverConnection::NetworkChanged() {
  {
    std::unique_lock lock(SendQueueLock);
    ++FNetworkChanges;
  }
  SendQueueSignal.notify_all();
}

void TLanserverConnection::Wait(int ms) {
  WaitUnless(ms, [] { return false; });
}

template <class Done>
void TLanserverConnection::WaitUnless(int ms, Done done) {
  std::unique_lock lock(SendQueueLock);
  SendQueueSignal.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return done() || StopRequested(); });
}

void TLanserverConnection::SendQueued(uint64_t& seen) {
  // The outbox first: with acknowledged delivery everything waits there.
  const TDeliveryState state = FDelivery;
  if (state == TDeliveryState::Session || state == TDeliveryState::Plain) {
    if (state == TDeliveryState::Session) DropExpired();
    for (;;) {
      std::string bytes;
      uint64_t last = 0, epoch = 0;
      {
        std::unique_lock lock(SendQueueLock);
        if (!DeliveryOutbox) break;
        epoch = FSendEpoch;
        const int64_t now = WallNow();
        uint64_t previous = FLastWritten;
        for (const TOutboxMessage& m : DeliveryOutbox->Messages()) {
          if (m.Seq < FSendFrom) continue;
          if (last != 0 && bytes.size() + m.Line.size() > static_cast<size_t>(kMaxUnsent)) break;
          // Inside a session the host counts the lines; a gap, a first line
          // or a late one goes with its number and its age.
          const int64_t age = std::max<int64_t>(0, now - m.TimeMs);
          if (state == TDeliveryState::Session &&
              (previous == 0 || m.Seq != previous + 1 || age >= kTellAgeMs)) {
            bytes += delivery::NextLine(m.Seq, static_cast<uint64_t>(age));
          }
          bytes += m.Line;
          bytes += '\n';
          last = previous = m.Seq;
        }
        seen = SendQueueArrivals;
      }
      if (last == 0) break;
      // Whole or not at all: a part would leave the host counting wrong.
      // Not at all either once the host's answer changed what may go
      // (written after a "YN", plain lines would count as numbered ones).
      // The numbers move with the write, on the main thread: the host's
      // acknowledgement may be handled there before this thread goes on.
      if (Send(bytes, TWritten{epoch, last, state == TDeliveryState::Plain}) !=
          static_cast<int64_t>(bytes.size())) {
        return;
      }
      SetAttempts(0);
      SetStatusText("");
    }
  }
  // Until the queue is empty or the client takes less than it was given;
  // messages queued meanwhile go in the same pass.
  for (;;) {
    std::string bytes;
    size_t count = 0;
    {
      std::unique_lock lock(SendQueueLock);
      for (const std::string& m : SendQueue) {
        if (count > 0 && bytes.size() + m.size() > static_cast<size_t>(kMaxUnsent)) break;
        bytes += m;
        ++count;
      }
      seen = SendQueueArrivals - (SendQueue.size() - count);
    }
    if (count == 0) return;
    int64_t taken = Send(bytes);
    // Not taken whole: the rest waits for the next pass, or for a new
    // message, as before.
    auto stop = [&] {
      std::unique_lock lock(SendQueueLock);
      seen = SendQueueArrivals;
    };
    if (taken < 1) return stop();
    {
      // Only this thread removes entries, so the messages sent are still at
      // the head. A part the client did not take stays at the head and goes
      // next, so a message is never cut in two on the wire.
      std::unique_lock lock(SendQueueLock);
      size_t left =
          static_cast<size_t>(std::min<int64_t>(taken, static_cast<int64_t>(bytes.size())));
      while (left > 0 && !SendQueue.empty()) {
        std::string& head = SendQueue.front();
        if (left < head.size()) {
          head.erase(0, left);
          break;
        }
        left -= head.size();
        SendQueue.pop_front();
      }
    }
    SetAttempts(0);
    SetStatusText("");
    if (taken < static_cast<int64_t>(bytes.size())) return stop();
  }
}

void TLanserverConnection::run() {
  try {
    FLedColor = kNoColor;
    if (!FHost.empty() && FPort != 0) Connect(FHost, FPort, FTls);
    while (!StopRequested()) Pass();
    SyncOutbox();
    // The end of the program, not a fault: said as such, and the close that
    // follows is no "connection lost".
    FEnding = true;
    if (Connected()) {
      LogLinkState(TLinkState::Ended, "Connection to " + FHost + ":" + std::to_string(FPort) +
                                          " closed: the terminal ends");
      Disconnect(false);
    }
  } catch (...) {
    // The thread ends; the main form's status timer starts a new one.
    ReportCurrentException();
  }
  FRunDone.store(true, std::memory_order_release);
}

// One pass: let an attempt under way finish, read what the form wants,
// then the first of these that applies: no network; new parameters;
// otherwise show the link's state, close it when idle, and send what is
// queued (or reconnect for it).
void TLanserverConnection::Pass() {
  platform::ExpectWorkerThread("TLanserverConnection::Pass");
  ++FPasses;
  FRested = false;
  while (Connecting()) {
    Wait(50);
    if (StopRequested()) return;
  }
  // Nothing goes out before the next send: what was queued is flushed now.
  if (!Connected()) SyncOutbox();
  GetUserStatus();
  if (NoNetwork()) return;
  if (ParametersChanged()) return ReconnectWithNewParameters();
  ShowLinkState();
  CloseWhenIdle();
  SendOrReconnect();
}

bool TLanserverConnection::NoNetwork() {
  {
    // Counted before the addresses are read: a change after this ends the
    // pass's rest.
    std::unique_lock lock(SendQueueLock);
    FNetworkSeen = FNetworkChanges;
  }
  std::string addresses = FServices.LocalAddressList ? FServices.LocalAddressList() : std::string();
  texts::Log("TLanserverConnection.Execute; while (" + addresses + ")", 1);
  if (addresses.rfind("127.", 0) != 0) return false;
  Wait(200);
  if (FLedColor != kNoNetwork) {
    FLedColor = kNoNetwork;
    ShowLed();
  }
  return true;
}

bool TLanserverConnection::ParametersChanged() const {
  return FUserStatus.Server != FHost || FUserStatus.Port != FPort || FUserStatus.ID != FScannerID ||
         !(FUserTls == FTls) || FUserStatus.AcknowledgedDelivery != FDeliveryOn;
}

void TLanserverConnection::ReconnectWithNewParameters() {
  FHost = FUserStatus.Server;
  FPort = FUserStatus.Port;
  FScannerID = FUserStatus.ID;
  FTls = FUserTls;
  FDeliveryOn = FUserStatus.AcknowledgedDelivery;
  Disconnect(true);
  Wait(50);
  uint64_t connects = 0;
  {
    std::unique_lock lock(SendQueueLock);
    connects = FConnectsUp;
  }
  Connect(FHost, FPort, FTls);
  if (!Connected()) {
    FLedColor = kYellow;
    ShowLed();
    // Ends early once the connection is up: queued messages go right
    // after the identification.
    WaitUnless(400, [&] { return FConnectsUp != connects; });
    RestartIdleTimer();
  } else {
    SetAttempts(0);
    SetStatusText("");
  }
}

void TLanserverConnection::ShowLinkState() {
  // A host refused by the TLS check keeps its reason on the panel.
  std::string noConnection = "No connection:" + FHost + ":" + std::to_string(FPort);
  {
    std::lock_guard lock(FPublishedLock);
    if (!FFailure.empty()) noConnection = FFailure;
  }
  if (!Connected()) {
    // Down: after 5 failed attempts the panel counts them; after 30 what
    // they were made for is dropped.
    if (FAttempts > 5) {
      RestartIdleTimer();
      if (FAttempts <= 30) {
        SetStatusText("Wait connection(" + std::to_string(FAttempts) + ")..");
      } else {
        SetStatusText(noConnection);
        // With acknowledged delivery nothing goes for failed attempts
        // alone: what the operator did is kept until the hold time.
        if (FDeliveryOn) {
          SetAttempts(0);
          DropExpired();
        } else {
          DropQueue();
        }
      }
    }
    if (!FAutoDisconnected) {
      // Never closed for idleness: reconnect by itself, red meanwhile.
      if (!Connected()) {
        FScannerID.clear();  // the next pass connects afresh
        FLedColor = kRed;
        ShowLed();
        SetStatusText(noConnection);
      }
    } else {
      // Closed for idleness before: white until something is queued.
      if (!HasPending()) {
        FLedColor = kWhite;
        ShowLed();
        if (Connected()) SetStatusText("");
      }
      // A key queued meanwhile reopens the connection at once. Nothing to
      // send and nothing under way: rest.
      if (!HasPending() && !Connected() && !Connecting()) {
        Rest();
      } else {
        WaitUnless(50, [&] { return Pending(); });
      }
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
}

void TLanserverConnection::CloseWhenIdle() {
  FDisconnectAllowed = DisconnectAllowed;
  if (!FDisconnectAllowed) RestartIdleTimer();

  // Never idle while something waits to be sent: with a short idle time the
  // connection would otherwise close again before the message went out.
  // Nor while the host has not acknowledged what it was sent.
  bool unacknowledged = false;
  {
    std::unique_lock lock(SendQueueLock);
    unacknowledged = DeliveryOutbox && DeliveryOutbox->Count() > 0;
  }
  if (NowMs() > FIdleDeadline && Connected() && !HasPending() && !unacknowledged) {
    LogLinkState(TLinkState::IdleClosed,
                 "Idle for " + std::to_string(FIdleIntervalMs.load() / 1000) +
                     " s: connection to " + FHost + ":" + std::to_string(FPort) + " closed");
    FAutoDisconnected = true;
    Disconnect(false);
    FLedColor = kWhite;
    ShowLed();
  }
}

void TLanserverConnection::SendOrReconnect() {
  uint64_t seen = 0;
  bool pending = false;
  uint64_t connects = 0, epoch = 0;
  {
    std::unique_lock lock(SendQueueLock);
    seen = SendQueueArrivals;
    pending = Pending();
    connects = FConnectsUp;
    epoch = FSendEpoch;
  }
  if (pending && FDelivery == TDeliveryState::AwaitHello && Connected()) {
    // A host that no longer answers the offer gets the plain protocol.
    OnMainThread([&] {
      if (FDelivery != TDeliveryState::AwaitHello || NowMs() < FHelloDeadline) return;
      FPlainHost = HostText();
      texts::Log("Acknowledged delivery: " + HostText() + " did not ask for it within " +
                     std::to_string((FHelloDeadline - FConnectedAt) / 1000) +
                     " s of the identification: sending without acknowledgements",
                 0);
      SetDeliveryState(TDeliveryState::Plain);
    });
  }
  if (pending) {
    RestartIdleTimer();
    if (!Connected()) {
      // An on-demand attempt. The waits end early once the connection is
      // up, so that what waited for it goes out right after the
      // identification.
      auto up = [&] { return FConnectsUp != connects; };
      FAttemptedArrivals = seen;  // what is queued now has this attempt
      Reconnect();
      if (!Connected()) {
        FLedColor = kYellow;
        ShowLed();
        WaitUnless(200, up);
        SetAttempts(FAttempts + 1);
      } else {
        SetAttempts(0);
      }
      WaitUnless(100, up);
      return;
    }
    SendQueued(seen);
    SyncOutbox();
  } else if (FRested) {
    return;  // the rest was this pass's wait
  }
  // The pass's rest, cut short by a message queued after those sent (or
  // the host's answer that lets waiting messages go). What the client did
  // not take (a host that does not read) waits out the rest.
  WaitUnless(100, [&] { return SendQueueArrivals != seen || FSendEpoch != epoch; });
}

int64_t TLanserverConnection::WallNow() const {
  if (FServices.WallClockMs) return FServices.WallClockMs();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool TLanserverConnection::Pending() const {
  if (!SendQueue.empty()) return true;
  if (!DeliveryOutbox || DeliveryOutbox->Count() == 0) return false;
  return DeliveryOutbox->Messages().back().Seq >= FSendFrom;
}

void TLanserverConnection::SyncOutbox() {
  std::unique_ptr<platform::AppendFile> handle;
  {
    std::unique_lock lock(SendQueueLock);
    if (DeliveryOutbox) handle = DeliveryOutbox->TakeSync();
  }
  std::string error;
  if (handle && !handle->Sync(&error)) {
    texts::Log("Outbox not flushed to the device's storage: " + error +
                   "; messages read since may be lost in a power cut",
               0);
  }
}

bool TLanserverConnection::HasPending() const {
  std::unique_lock lock(SendQueueLock);
  return Pending();
}

void TLanserverConnection::DropExpired() {
  size_t keys = 0, lines = 0, barcodes = 0, other = 0, dropped = 0;
  {
    std::unique_lock lock(SendQueueLock);
    if (!DeliveryOutbox || FHoldMs <= 0) return;
    dropped = DeliveryOutbox->DropOlderThan(WallNow(), FHoldMs, FSendFrom, &keys, &lines, &barcodes,
                                            &other);
  }
  if (dropped == 0) return;
  std::string text =
      "Messages dropped after waiting longer than " + std::to_string(FHoldMs / 1000) + " s for " +
      FHost + ":" + std::to_string(FPort) + ": " + std::to_string(keys) + " key(s), " +
      std::to_string(lines) + " input line(s), " + std::to_string(barcodes) + " barcode(s)";
  if (other > 0) text += ", " + std::to_string(other) + " other";
  texts::Log(text, 0);
  if (FServices.MessagesDropped) FServices.MessagesDropped();
}

// ---- Acknowledged delivery (main thread) ------------------------------------------

void TLanserverConnection::SetDeliveryState(TDeliveryState state) {
  {
    std::unique_lock lock(SendQueueLock);
    FDelivery = state;
    ++FSendEpoch;
  }
  SendQueueSignal.notify_all();
}

void TLanserverConnection::RestartSending(uint64_t from) {
  {
    std::unique_lock lock(SendQueueLock);
    FSendFrom = from;
    FLastWritten = 0;
    ++FSendEpoch;
  }
  SendQueueSignal.notify_all();
}

void TLanserverConnection::WriteControl(const std::string& line) {
  if (FTcp->state() != QAbstractSocket::ConnectedState) return;
  FTcp->write(line.data(), static_cast<qint64>(line.size()));
  FTcp->flush();
}

void TLanserverConnection::OnDeliveryLine(const std::string& line) {
  platform::ExpectMainThread("OnDeliveryLine");
  using Kind = delivery::THostLine::Kind;
  const auto h = delivery::ParseHostLine(line);
  if (!h) return;
  const TDeliveryState state = FDelivery;
  const std::string host = HostText();
  switch (h->kind) {
    case Kind::Hello: {
      if (state != TDeliveryState::Plain && state != TDeliveryState::AwaitHello) return;
      if (h->version < delivery::kVersion) return;
      if (FPlainHost == host) FPlainHost.clear();
      FHelloNonce = h->nonce;
      std::optional<TDeliverySession> session;
      {
        std::unique_lock lock(SendQueueLock);
        if (DeliveryOutbox) session = DeliveryOutbox->Session(host);
      }
      if (!DeliveryOutbox) return;
      SetDeliveryState(TDeliveryState::Negotiating);
      if (session) {
        WriteControl(delivery::ResumeLine(
            session->Id, delivery::ResumeProof(session->Secret, session->Id, FHelloNonce)));
      } else {
        WriteControl(delivery::NewSessionLine());
      }
      return;
    }
    case Kind::Session: {
      if (state != TDeliveryState::Negotiating) return;
      std::string error;
      uint64_t first = 0;
      size_t waiting = 0;
      bool kept = false;
      {
        std::unique_lock lock(SendQueueLock);
        kept = DeliveryOutbox->SetSession({host, h->sessionId, h->secret}, &error);
        first = DeliveryOutbox->Count() > 0 ? DeliveryOutbox->Messages().front().Seq
                                            : DeliveryOutbox->NextSeq();
        waiting = DeliveryOutbox->Count();
      }
      if (!kept) {
        texts::Log("Acknowledged delivery: the session with " + host + " cannot be kept (" + error +
                       "): it ends with this connection",
                   0);
      }
      texts::Log("Acknowledged delivery: new session with " + host + " (" +
                     std::to_string(waiting) + " message(s) waiting)",
                 0);
      RestartSending(first);
      SetDeliveryState(TDeliveryState::Session);
      return;
    }
    case Kind::Resumed: {
      if (state != TDeliveryState::Negotiating) return;
      // The host's last message must be this terminal's own: another
      // device with a copy of this one's files (a cloned image) may have
      // used the session meanwhile, and its numbers are not ours.
      bool conflict = false;
      size_t waiting = 0;
      {
        std::unique_lock lock(SendQueueLock);
        auto session = DeliveryOutbox->Session(host);
        conflict = !session || session->Id != h->sessionId;
        if (!conflict && h->number > 0) {
          auto digest = DeliveryOutbox->DigestOf(h->number);
          conflict = h->number >= DeliveryOutbox->NextSeq() || !digest || *digest != h->digest;
        }
        if (conflict) {
          DeliveryOutbox->ForgetSession();
        } else {
          DeliveryOutbox->Acknowledge(h->number);
          waiting = DeliveryOutbox->Count();
        }
      }
      if (conflict) {
        texts::Log("Acknowledged delivery: the host's session " + h->sessionId + " at " + host +
                       " holds messages this terminal did not send (another device with the "
                       "same files, such as a copied image?): starting a new session",
                   0);
        WriteControl(delivery::NewSessionLine("conflict"));
        return;
      }
      texts::Log("Acknowledged delivery: session with " + host + " resumed at message " +
                     std::to_string(h->number) + " (" + std::to_string(waiting) +
                     " message(s) to send)",
                 1);
      RestartSending(h->number + 1);
      SetDeliveryState(TDeliveryState::Session);
      return;
    }
    case Kind::Refused: {
      if (state != TDeliveryState::Negotiating) return;
      {
        std::unique_lock lock(SendQueueLock);
        DeliveryOutbox->ForgetSession();
      }
      texts::Log("Acknowledged delivery: " + host + " refused to resume the session (" + h->reason +
                     "): starting a new one; waiting messages go again",
                 0);
      WriteControl(delivery::NewSessionLine("refused"));
      return;
    }
    case Kind::Ack: {
      if (state != TDeliveryState::Session) return;
      std::unique_lock lock(SendQueueLock);
      // Never past what was written on this connection.
      if (h->number <= FLastWritten) DeliveryOutbox->Acknowledge(h->number);
      return;
    }
  }
}

void TLanserverConnection::DropQueue() {
  // The host's screen has moved on: stale keys must not reach it. Never
  // silently, though: the operator has to scan or type again. Only what the
  // failed attempts were made for goes; a message queued since gets attempts
  // of its own, so input typed once the host is back is not lost.
  size_t keys = 0, lines = 0, barcodes = 0, other = 0;
  {
    std::unique_lock lock(SendQueueLock);
    const uint64_t beforeHead = SendQueueArrivals - SendQueue.size();
    const size_t tried = FAttemptedArrivals > beforeHead
                             ? static_cast<size_t>(std::min<uint64_t>(
                                   FAttemptedArrivals - beforeHead, SendQueue.size()))
                             : 0;
    for (size_t i = 0; i < tried; ++i) {
      const std::string& m = SendQueue[i];
      if (m.rfind("K#", 0) == 0)
        ++keys;
      else if (m.rfind('S', 0) == 0)
        ++lines;
      else if (m.rfind('B', 0) == 0)
        ++barcodes;
      else
        ++other;
    }
    SendQueue.erase(SendQueue.begin(), SendQueue.begin() + static_cast<ptrdiff_t>(tried));
  }
  const int32_t attempts = FAttempts;
  SetAttempts(0);
  if (keys + lines + barcodes + other == 0) return;
  std::string text = "Queued messages dropped after " + std::to_string(attempts) +
                     " failed connection attempts to " + FHost + ":" + std::to_string(FPort) +
                     ": " + std::to_string(keys) + " key(s), " + std::to_string(lines) +
                     " input line(s), " + std::to_string(barcodes) + " barcode(s)";
  if (other > 0) text += ", " + std::to_string(other) + " other";
  texts::Log(text, 0);
  if (FServices.MessagesDropped) FServices.MessagesDropped();
}

void TLanserverConnection::LogLinkState(TLinkState state, const std::string& text,
                                        const std::string& reason) {
  {
    std::lock_guard lock(FLinkStateLock);
    if (state == FLinkState && reason == FLinkReason) return;
    FLinkState = state;
    FLinkReason = reason;
  }
  texts::Log(text, 0);
}
