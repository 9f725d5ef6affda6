// The application object of the terminal: its exception handler writes the
// report of anything an event handler throws and carries on; and the single
// instance guard.
#pragma once

#include <QApplication>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>

class QLocalServer;
class QLocalSocket;
class QTimer;

class TVorlickApplication : public QApplication {
 public:
  TVorlickApplication(int& argc, char** argv);
  ~TVorlickApplication() override;
  bool notify(QObject* receiver, QEvent* event) override;
};

// Calls TERMINATE on the event loop's thread for a termination request
// (SIGTERM, SIGINT) and at the end of the desktop session; an exception it
// throws is reported and ends there. Call once, after the application object
// exists. False when the signals cannot be watched.
bool WatchTermination(std::function<void()> terminate);

// One terminal per program folder: a local socket whose name is derived
// from the folder, so two installs run side by side and one install never
// runs twice. It lives in the user's private runtime folder (mode 0700),
// where no other user can take the name first; the socket itself is open
// to its user only.
class TSingleInstance {
 public:
  explicit TSingleInstance(const std::string& programFolder);
  ~TSingleInstance();

  // True when another instance answers; it has been asked to come to front.
  bool AskRunningInstanceToFront();
  // Takes the name. With "restarted" the old instance may still hold it:
  // then it is taken over as soon as it is free.
  void Claim(std::function<void()> bringToFront);
  // Answers "vorlickctl support": writes a support file and returns its
  // path, or empty with the reason.
  void OnSupportRequest(std::function<std::string(std::string*)> write) {
    support_ = std::move(write);
  }
  bool Owned() const;
  // The socket's full path.
  QString Name() const { return name_; }
  // Why the name could not be set up (no private runtime folder); empty
  // when it could.
  QString Problem() const { return problem_; }

 private:
  bool TryListen();
  void Serve(QLocalSocket* peer);
  QString name_;
  QString problem_;
  std::unique_ptr<QLocalServer> server_;
  QTimer* retry_ = nullptr;
  std::function<void()> toFront_;
  std::function<std::string(std::string*)> support_;
};
