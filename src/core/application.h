// The application object of the terminal: its exception handler writes the
// report of anything an event handler throws and carries on; and the single
// instance guard.
#pragma once

#include <QApplication>
#include <QPointer>
#include <functional>
#include <memory>

class QLocalServer;
class QTimer;

class TVorlickApplication : public QApplication {
 public:
  TVorlickApplication(int& argc, char** argv);
  ~TVorlickApplication() override;
  bool notify(QObject* receiver, QEvent* event) override;
};

// One terminal per user: a local socket named after the window caption.
class TSingleInstance {
 public:
  explicit TSingleInstance(const QString& caption);
  ~TSingleInstance();

  // True when another instance answers; it has been asked to come to front.
  bool AskRunningInstanceToFront();
  // Takes the name. With "restarted" the old instance may still hold it:
  // then it is taken over as soon as it is free.
  void Claim(std::function<void()> bringToFront);
  bool Owned() const;
  QString Name() const { return name_; }

 private:
  bool TryListen();
  QString name_;
  std::unique_ptr<QLocalServer> server_;
  QTimer* retry_ = nullptr;
  std::function<void()> toFront_;
};
