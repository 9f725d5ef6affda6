// The connection thread: connects to the host, closes an idle connection and
// reopens it when there is something to send, sends the queued messages one
// per pass, and shows its state on the main form. The TCP client lives on
// the main thread, so its events (connected, data, closed, error) run there;
// the thread reaches the client and the form only through the synchronous
// hand-over.
#pragma once

#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/protocol.h"

class QTcpSocket;

// Connection parameters the main form wants.
struct TUserStatus {
  std::string Server;
  int32_t Port = 0;
  std::string ID;
  int32_t Autodisconnect = 30;  // seconds
  bool operator==(const TUserStatus&) const = default;
};

// What the connection thread needs of the main form. Every call arrives on
// the main thread, in the thread's order.
class TConnectionForm {
 public:
  virtual ~TConnectionForm() = default;
  virtual void SetErrorText(const std::string& text) = 0;
  virtual void SetAttempts(int32_t attempts) = 0;
  virtual void SetLedColor(protocol::TColor color) = 0;
  virtual TUserStatus FillUserStatus() = 0;
  // The setup dialog's connection log.
  virtual void AddLogLine(const std::string& text, bool toLog) = 0;
  virtual void ReceiveBatch(const std::vector<std::string>& lines) = 0;
  // The identification message (with LF); may throw when the program file
  // has no version.
  virtual std::string IdentificationMessage() = 0;
  // The device's IPv4 addresses separated by spaces; "127." first means no
  // network.
  virtual std::string LocalAddressList() = 0;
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

  // Created on the main thread. The thread is started by the caller.
  TLanserverConnection(TConnectionForm& form, std::string host, int32_t port,
                       std::string scannerId);
  ~TLanserverConnection() override;

  // A connection attempt that has not succeeded after this long is given up
  // (the platform would otherwise wait minutes for an unreachable host).
  static constexpr int kConnectTimeoutMs = 10000;
  // Bytes the client may hold unsent before the thread stops handing it
  // more (a host that does not read).
  static constexpr int64_t kMaxUnsent = 64 * 1024;

 protected:
  void run() override;

 private:
  // Operations towards the form (synchronous hand-over).
  void SetStatusText(const std::string& text);
  void SetAttempts(int32_t n);
  void ShowLed();
  void GetUserStatus();
  void ReportConnectionEvent(const std::string& text, bool toLog);

  // TCP client operations, run on the main thread.
  void Connect(const std::string& host, int32_t port);
  void Reconnect();
  void Disconnect(bool force);
  bool Connected();
  bool Connecting();
  int64_t Send(const std::string& bytes);

  // Main-thread event handlers.
  void OnConnected();
  void OnReceive();
  void OnDisconnected();
  void OnError();

  void RestartIdleTimer();
  void SendDirect(const std::string& text);
  bool StopRequested() const;
  void Pass();
  void Wait(int ms);

  TConnectionForm& FForm;
  std::string FStatusText = "Startup..";
  int32_t FAttempts = 0;
  std::string FHost;
  int32_t FPort = 0;
  std::string FScannerID;
  std::unique_ptr<QTcpSocket> FTcp;
  std::string FLastHost;
  int32_t FLastPort = 0;
  std::atomic<int64_t> FLedColor{kNoColor};
  std::atomic<bool> FAutoDisconnected{false};
  std::chrono::steady_clock::time_point FConnectStarted;
  protocol::TReceiveDecoder FDecoder;
  // Read and written by both threads.
  std::atomic<int64_t> FIdleDeadline{0};  // steady-clock milliseconds
  std::atomic<int64_t> FIdleIntervalMs{30000};
  TUserStatus FUserStatus;
  bool FDisconnectAllowed = true;
};
