#include "platform/qt/systemsound.h"

#include <QApplication>
#include <memory>
#include <mutex>

#include "platform/qt/postkeys.h"

namespace platform {

namespace {
std::mutex g_mutex;
std::shared_ptr<const std::function<void(unsigned)>> g_player;
}  // namespace

void SetSystemSoundPlayer(std::function<void(unsigned type)> player) {
  auto next =
      player ? std::make_shared<const std::function<void(unsigned)>>(std::move(player)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_player = std::move(next);
}

void PlaySystemSound(unsigned type) {
  std::shared_ptr<const std::function<void(unsigned)>> player;
  {
    std::lock_guard lock(g_mutex);
    player = g_player;
  }
  if (player) {
    (*player)(type);
    return;
  }
  PostToUiThread([] {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) QApplication::beep();
  });
}

}  // namespace platform
