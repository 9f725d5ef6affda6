// The connection thread: connects to the host, closes an idle connection and
// reopens it when there is something to send, sends the queued messages as
// soon as they are queued (all of them in one pass, oldest first), and shows
// its state on the main form. The TCP client lives on
// the main thread, so its events (connected, data, closed, error) run there;
// the thread reaches the client and the form only through the synchronous
// hand-over.
//
// Idle costs nothing on the main thread: the main thread publishes what the
// passes read (the state of the link, the form's connection parameters, the
// text and colour the form shows), and a pass hands over to it only to
// change something. A connection closed for idleness with nothing queued
// rests between passes until a message is queued, the parameters change or
// the program ends, and looks at the network once every kRestMs meanwhile.
#pragma once

#include <QByteArray>
#include <QList>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/link/tlscheck.h"
#include "core/protocol/protocol.h"

class QSslSocket;
class QSslError;

// Connection parameters the main form wants.
struct TUserStatus {
  std::string Server;
  int32_t Port = 0;
  std::string ID;
  int32_t Autodisconnect = 30;  // seconds
  // Offer acknowledged delivery to a host that asks for it (the outbox is
  // then where messages wait), and how long a message may wait for the
  // host before it is dropped with the operator's error signal.
  bool AcknowledgedDelivery = false;
  int32_t DeliveryHold = 600;  // seconds
  bool operator==(const TUserStatus&) const = default;
};

// What the connection thread needs of the main form.
//
// Calling rules: every call arrives on the main thread (the thread of the
// application object), never on the connection thread; the thread's own
// calls (status text, attempts, colour, user status, log line) arrive in the
// order the thread made them, each one after the previous has returned. None
// of them runs a nested event loop, so none is re-entered.
//
// ReceiveBatch is the exception to the last rule: it runs from the event
// loop, after the socket's handler has returned, and may open a modal dialog
// whose event loop delivers further batches (and the calls above) before it
// returns; the form keeps the batch it was given. An error it throws is
// reported and ends there; the next batch runs as usual.
class TConnectionForm {
 public:
  virtual ~TConnectionForm() = default;
  virtual void SetErrorText(const std::string& text) = 0;
  virtual void SetAttempts(int32_t attempts) = 0;
  virtual void SetLedColor(protocol::TColor color) = 0;
  virtual TUserStatus FillUserStatus() = 0;
  // Read right after FillUserStatus; a change reconnects. Plain by default.
  virtual TTlsSettings TlsSettings() { return {}; }
  // The setup dialog's connection log.
  virtual void AddLogLine(const std::string& text, bool toLog) = 0;
  virtual void ReceiveBatch(const std::vector<std::string>& lines) = 0;
};

// Services of the device and the program that the thread uses; handed over
// in the constructor and not changed afterwards. Each says on which thread
// it is called.
struct TConnectionServices {
  // Connection thread, once per pass. The device's IPv4 addresses separated
  // by spaces; "127." first means no network. Must be callable off the main
  // thread and must not wait for it.
  std::function<std::string()> LocalAddressList;
  // Main thread, when a connection has come up: the identification message
  // (with LF). May throw when the program file has no version; the
  // connection then goes on without it.
  std::function<std::string()> IdentificationMessage;
  // Connection thread, after queued messages were dropped (the log line is
  // written already): the operator's error signal. Must not wait for the
  // main thread. May be empty.
  std::function<void()> MessagesDropped;
  // Wall clock in ms since 1970, for the age of a waiting message (tests
  // move it). Any thread. Empty: the system clock.
  std::function<int64_t()> WallClockMs;
  // Connection thread, right before it hands a new indicator colour to the
  // main thread, with that colour; must not wait for the main thread. For
  // tests that let an event of the link come first. May be empty.
  std::function<void(protocol::TColor)> BeforeLedHandOver;
};

class TLanserverConnection : public QThread {
 public:
  // Indicator colours.
  static constexpr protocol::TColor kNoNetwork = 0;
  static constexpr protocol::TColor kRed = 255;
  static constexpr protocol::TColor kYellow = 65535;
  static constexpr protocol::TColor kGreen = 32768;
  static constexpr protocol::TColor kWhite = 16777215;
  static constexpr int64_t kNoColor = -1;

  // Created on the main thread, which owns the object (it lives there as a
  // QObject) and starts, waits for and deletes it. The thread ends by
  // itself once ClosingRequested is set, interruption is requested or the
  // application quits.
  TLanserverConnection(TConnectionForm& form, TConnectionServices services, std::string host,
                       int32_t port, std::string scannerId, TTlsSettings tls = {});
  ~TLanserverConnection() override;

  // Main thread: the form is going. From now on nothing reaches it, and the
  // thread leaves whatever it waits in and ends after at most the
  // hand-overs of its last steps, which the caller serves while it waits
  // (wait() with platform::RunWaitingHandOvers).
  void Stop();

  // A connection attempt that has not succeeded after this long is given up
  // (the platform would otherwise wait minutes for an unreachable host).
  // The TLS handshake counts as part of the attempt.
  static constexpr int kConnectTimeoutMs = 10000;
  // Another limit, set before start() (tests use a short one).
  void SetConnectTimeoutMs(int ms) { FConnectTimeoutMs = ms; }
  // Bytes the client may hold unsent before the thread stops handing it
  // more (a host that does not read).
  static constexpr int64_t kMaxUnsent = 64 * 1024;
  // Longest rest of a connection closed for idleness with nothing queued:
  // how often it looks for a missing network meanwhile.
  static constexpr int kRestMs = 1000;
  // Another longest rest, set before start() (tests use a long one).
  void SetRestMs(int ms) { FRestMs = ms; }
  // Any thread: the device's network may have changed (an interface or an
  // address came or went). A pass resting after an idle close looks at it
  // at once instead of at the end of its rest.
  void NetworkChanged();
  // The form's connection parameters are read on the main thread each time
  // it is about to wait for events (any change is made by some event). A
  // pass asks for them itself when that has not happened for this long (a
  // main thread that polls its events instead of waiting for them).
  static constexpr int kParameterAgeMs = 2000;
  // Acknowledged delivery: how long the terminal waits after its
  // identification for the host's hello when it has a session with the
  // host (a host that no longer speaks it then gets the plain protocol).
  static constexpr int kHelloWaitMs = 5000;
  // The same without a session: the first connect, or a host that has
  // forgotten this terminal.
  static constexpr int kFirstHelloWaitMs = 2000;
  // A message that waited at least this long goes with its age.
  static constexpr int64_t kTellAgeMs = 1000;

  // Main thread: read the form's connection parameters now; a change
  // reaches the thread at once, also when it rests. For a form that changes
  // them outside the event loop.
  void UserStatusChanged();

  // Diagnostics: passes made, and hand-overs to the main thread made by the
  // thread, so far. Any thread.
  uint64_t Passes() const { return FPasses; }
  uint64_t HandOvers() const { return FHandOvers; }

 protected:
  void run() override;

 private:
  // Acknowledged delivery on the connection that is up (main thread writes,
  // both read).
  enum class TDeliveryState {
    Plain,        // no session: messages go plain and leave the outbox once written
    AwaitHello,   // a session is kept for this host: nothing goes until its hello
    Negotiating,  // new session or resume asked for: nothing goes until the answer
    Session,      // numbered messages; the host acknowledges them
  };
  // States of the connection as the log shows them: one line per change.
  enum class TLinkState { None, Connected, Lost, Failed, IdleClosed, NoNetwork, Ended };

  // ---- Connection thread: the passes --------------------------------------
  void Pass();
  // The steps of a pass, in its order. No network (the device's addresses
  // begin with "127."): black, and true.
  bool NoNetwork();
  // The form wants another host, port, scanner ID or TLS setting.
  bool ParametersChanged() const;
  void ReconnectWithNewParameters();
  // Down: count, say and drop as the failed attempts require; up: green.
  void ShowLinkState();
  // Closes a connection idle for longer than the idle time.
  void CloseWhenIdle();
  // Sends what is queued, or makes an on-demand attempt for it.
  void SendOrReconnect();
  // Closed for idleness, nothing queued: waits up to kRestMs for a queued
  // message, new parameters or the end.
  void Rest();
  // Waits up to ms, less once the thread must stop.
  void Wait(int ms);
  // Waits up to ms, less once `done` holds or the thread must stop (checked
  // under SendQueueLock whenever SendQueueSignal is notified).
  template <class Done>
  void WaitUnless(int ms, Done done);
  // Sends the queued messages, oldest first, as few writes as kMaxUnsent
  // allows; stops at one the client does not take whole. `seen` becomes
  // the arrival count of the last message taken.
  void SendQueued(uint64_t& seen);
  bool StopRequested() const;
  void RestartIdleTimer();
  // Drops the messages the failed attempts were made for, and starts the
  // count afresh for those queued since.
  void DropQueue();
  // Acknowledged delivery: drops what waited longer than the hold time and
  // has not been written on this connection; the log and the operator hear
  // of it.
  void DropExpired();
  // Under SendQueueLock: something waits to be written on this connection
  // (or on the next).
  bool Pending() const;
  // Pending, taking the lock.
  bool HasPending() const;
  // Flushes what the outbox holds unflushed (messages are written when
  // queued and flushed by this thread, after sending them when it can).
  void SyncOutbox();
  int64_t WallNow() const;
  // Runs fn on the main thread (a hand-over when called on the thread),
  // then publishes the state of the link.
  void OnMainThread(const std::function<void()>& fn);
  // Towards the form: synchronous hand-overs to the main thread, made only
  // when they change what the form shows.
  void SetStatusText(const std::string& text);
  void SetAttempts(int32_t n);
  void ShowLed();
  void GetUserStatus();
  void ReportConnectionEvent(const std::string& text, bool toLog);
  // The TCP client: hand-overs that run on the main thread.
  void Connect(const std::string& host, int32_t port, const TTlsSettings& tls);
  void Reconnect();
  void Disconnect(bool force);
  bool Connected();
  bool Connecting();
  // Messages of the outbox, numbered up to LAST: written only while
  // FSendEpoch is EPOCH, and then counted as written (PLAIN: as had by the
  // host).
  struct TWritten {
    uint64_t epoch = 0, last = 0;
    bool plain = false;
  };
  int64_t Send(const std::string& bytes, std::optional<TWritten> outbox = std::nullopt);

  // ---- Main thread: events of the TCP client --------------------------------
  void OnConnected();
  void OnEncrypted();
  void OnSslErrors(const QList<QSslError>& errors);
  void OnReceive();
  void OnDisconnected();
  void OnError();
  void SendDirect(const std::string& text);
  // Starts an attempt to FLastHost:FLastPort with FLastTls.
  void BeginConnect();
  // The connection is up (after the handshake with TLS): identification,
  // then what waited.
  void LinkUp();
  // Ends an attempt the host failed: the socket is closed without further
  // events, and the status panel and the log say why until a connection
  // comes up.
  void FailAttempt(const std::string& text, const std::string& reason);
  std::string HostText() const;
  // Tells the thread whether the link is up or an attempt under way; after
  // every change of the socket or of FLinkUp.
  void PublishLink();
  void SetFailure(std::string text);
  // Acknowledged delivery: the host's delivery lines, taken out of what
  // it sends before the rest goes to the form.
  void OnDeliveryLine(const std::string& line);
  void SetDeliveryState(TDeliveryState state);
  // Resending starts afresh from the oldest waiting message FROM.
  void RestartSending(uint64_t from);
  void WriteControl(const std::string& line);

  // ---- Either thread ---------------------------------------------------------
  // Writes the level-0 line of a new state; repeats of the same state (and
  // the same reason) write nothing.
  void LogLinkState(TLinkState state, const std::string& text, const std::string& reason = {});

  // Set at construction, read-only afterwards.
  TConnectionForm& FForm;
  const TConnectionServices FServices;

  // Connection thread only.
  int32_t FAttempts = 0;
  std::string FHost;
  int32_t FPort = 0;
  std::string FScannerID;
  TTlsSettings FTls;
  bool FDeliveryOn = false;  // acknowledged delivery asked for by the form
  int64_t FHoldMs = 600000;
  bool FDisconnectAllowed = true;
  int FConnectTimeoutMs = kConnectTimeoutMs;
  int FRestMs = kRestMs;
  // SendQueueArrivals when the last on-demand attempt began: the messages
  // queued by then are the ones the failed attempts were made for.
  uint64_t FAttemptedArrivals = 0;

  // Main thread only (the thread reaches them inside its hand-overs, which
  // run there).
  std::vector<std::string> FLines;
  std::unique_ptr<QSslSocket> FTcp;
  std::chrono::steady_clock::time_point FConnectStarted;
  protocol::TReceiveDecoder FDecoder;
  std::string FLastHost;  // address of the last connection attempt
  int32_t FLastPort = 0;
  TTlsSettings FLastTls;
  bool FLastDelivery = false;            // acknowledged delivery offered on this connection
  std::string FHelloNonce;               // of the host's hello on this connection
  int64_t FConnectedAt = 0;              // steady-clock ms
  int64_t FHelloDeadline = 0;            // steady-clock ms; AwaitHello ends there
  std::string FPlainHost;                // did not ask last time: not waited for
  bool FTcpUp = false;                   // the attempt's TCP connection came up
  bool FLinkUp = false;                  // the attempt came up (after its handshake)
  std::string FRefusal, FRefusalReason;  // why the certificate check refused the host
  bool FFirstReceive = false;            // nothing received yet on this connection
  // The host's last TLS session (a ticket), offered on the next attempt to
  // the same address so that a reconnect skips the full handshake.
  QByteArray FSessionTicket;
  std::string FTicketHost;
  // The thread's copy of the published parameters, taken once per pass.
  TUserStatus FUserStatus;
  TTlsSettings FUserTls;
  bool FRested = false;  // this pass rested: its own wait is over

  // Written by the main thread, read by the thread: guarded by
  // FPublishedLock.
  mutable std::mutex FPublishedLock;
  TUserStatus FPublishedStatus;
  TTlsSettings FPublishedTls;
  int64_t FPublishedAt = 0;               // steady-clock milliseconds
  std::string FStatusText = "Startup..";  // as the form shows it
  std::string FFailure;                   // why the last attempt was refused; empty when up

  // Read and written by both threads.
  std::atomic<int64_t> FLedColor{kNoColor};
  std::atomic<bool> FAutoDisconnected{false};
  std::atomic<bool> FEnding{false};       // the passes are over: the program ends
  std::atomic<bool> FFormGone{false};     // Stop: nothing reaches the form any more
  std::atomic<int64_t> FIdleDeadline{0};  // steady-clock milliseconds
  std::atomic<int64_t> FIdleIntervalMs{30000};
  std::atomic<int64_t> FLedShown{kNoColor};   // the colour the form shows
  std::atomic<bool> FUp{false};               // connected (after the handshake with TLS)
  std::atomic<bool> FAttemptUnderWay{false};  // looking up, connecting or in the handshake
  std::atomic<uint64_t> FPasses{0};
  // Set last by run(), read first by the destructor: the end of the thread
  // as a race detector can see it (QThread::wait synchronises inside Qt).
  std::atomic<bool> FRunDone{false};
  std::atomic<uint64_t> FHandOvers{0};
  // Changes of the published parameters (changes under SendQueueLock, then
  // SendQueueSignal is notified): a resting pass wakes for them.
  uint64_t FParameterChanges = 0;
  uint64_t FParametersSeen = 0;  // FParameterChanges when the pass took the values
  // News of network changes (under SendQueueLock, as above): a resting pass
  // wakes for them.
  uint64_t FNetworkChanges = 0;
  uint64_t FNetworkSeen = 0;  // FNetworkChanges when the pass read the addresses
  // Connections that came up (changes under SendQueueLock, then
  // SendQueueSignal is notified): a reconnecting pass waits for it.
  uint64_t FConnectsUp = 0;
  std::atomic<TDeliveryState> FDelivery{TDeliveryState::Plain};
  // Guarded by SendQueueLock: the number of the next outbox message to
  // write on this connection, and of the last one written (0: none yet, so
  // the next one goes with its number).
  uint64_t FSendFrom = 0;
  uint64_t FLastWritten = 0;
  uint64_t FSendEpoch = 0;    // changes with every RestartSending
  std::mutex FLinkStateLock;  // guards the two below
  TLinkState FLinkState = TLinkState::None;
  std::string FLinkReason;
};
