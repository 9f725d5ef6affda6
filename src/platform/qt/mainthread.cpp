#include "platform/qt/mainthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <exception>

namespace platform {

bool IsMainThread() {
  auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

bool RunOnMainThread(const std::function<void()>& fn) {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  if (QThread::currentThread() == app->thread()) {
    fn();
    return true;
  }
  if (QCoreApplication::closingDown()) return false;
  std::exception_ptr error;
  bool ran = false;
  QMetaObject::invokeMethod(
      app,
      [&] {
        ran = true;
        try {
          fn();
        } catch (...) {
          error = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
  return ran;
}

}  // namespace platform
