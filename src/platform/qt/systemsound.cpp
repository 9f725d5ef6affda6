/*
 * Keeps the installed sound player and bell as shared pointers behind one mutex. The setters swap
 * a pointer under the lock. PlaySystemSound copies both pointers under the lock, then calls the
 * player first or, failing that, posts the bell.
 */
#include "platform/qt/systemsound.h"

#include <memory>
#include <mutex>

#include "platform/qt/postkeys.h"

namespace platform {

namespace {
std::mutex g_mutex;
std::shared_ptr<const std::function<void(unsigned)>> g_player;
std::shared_ptr<const std::function<void()>> g_bell;
}  // namespace

void SetSystemBell(std::function<void()> bell) {
  // The function is moved into its shared holder before locking, so the lock covers only the swap;
  // an empty function clears the slot.
  auto next = bell ? std::make_shared<const std::function<void()>>(std::move(bell)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_bell = std::move(next);
}

void SetSystemSoundPlayer(std::function<void(unsigned type)> player) {
  auto next =
      player ? std::make_shared<const std::function<void(unsigned)>>(std::move(player)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_player = std::move(next);
}

void PlaySystemSound(unsigned type) {
  std::shared_ptr<const std::function<void(unsigned)>> player;
  std::shared_ptr<const std::function<void()>> bell;
  {
    // The copies keep a callback alive while it runs even if another thread replaces it. Calling
    // outside the lock lets a callback call the setters itself.
    std::lock_guard lock(g_mutex);
    player = g_player;
    bell = g_bell;
  }
  // The player runs on the calling thread and receives TYPE; while one is set the bell never
  // rings.
  if (player) {
    (*player)(type);
    return;
  }
  // The lambda holds its own copy of the pointer because it runs later on the UI thread.
  if (bell) PostToUiThread([bell] { (*bell)(); });
}

}  // namespace platform
