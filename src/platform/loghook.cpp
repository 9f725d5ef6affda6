/*
 * Keeps one shared sink; LogLine copies the pointer under the mutex and calls it outside, so a
 * sink replaced meanwhile stays alive until its running calls finish.
 */
#include "platform/loghook.h"

#include <memory>
#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::shared_ptr<const LogSink> g_sink;
}  // namespace

void SetLogSink(LogSink sink) {
  auto next = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_sink = std::move(next);
}

void LogLine(int level, std::string_view text) {
  std::shared_ptr<const LogSink> sink;
  {
    std::lock_guard lock(g_mutex);
    sink = g_sink;
  }
  if (sink) (*sink)(level, text);
}

}  // namespace platform
