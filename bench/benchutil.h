// What the bench programs share: waiting on the event loop, percentiles.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <functional>
#include <vector>

namespace bench {

// Runs the event loop until cond holds (true) or the limit passes (false);
// events are taken every millisecond, so waits measure close to the event.
inline bool WaitFor(const std::function<bool()>& cond, int limitMs = 10000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

// The value below which the share q (0 to 1) of the values lie.
inline double Percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace bench
