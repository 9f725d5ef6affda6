#include "screenmemory.h"

#include <algorithm>
#include <string_view>

namespace relay {

namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) {
    bytes += line;
    bytes += '\n';
  }
  return bytes;
}

// Calls f for each line of stream bytes (without its LF).
template <class F>
void EachLine(std::string_view bytes, F f) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) lf = bytes.size();
    f(bytes.substr(pos, lf - pos));
    pos = lf + 1;
  }
}

char Code(std::string_view line) {
  return line.empty() ? ' ' : line[0];
}

// A "C" fills the whole picture: nothing drawn before it shows any more.
bool Clears(std::string_view bytes) {
  bool clears = false;
  EachLine(bytes, [&](std::string_view line) { clears = clears || Code(line) == 'C'; });
  return clears;
}

// The batch for a redraw: without what a second run must not do again
// (a beep, an update, a signature request the terminal has answered).
std::string Redraw(std::string_view bytes) {
  std::string out;
  EachLine(bytes, [&](std::string_view line) {
    const char c = Code(line);
    if (c == 'B' || c == 'U' || c == 'X') return;
    out += line;
    out += '\n';
  });
  return out;
}

}  // namespace

void TScreenMemory::KeepButtons(const std::string& bytes) {
  EachLine(bytes, [&](std::string_view line) {
    if (Code(line) != '6') return;
    std::string kept = std::string(line) + "\n";
    // The terminal reuses a button given again alike: keep it once.
    auto same = std::find(buttons_.begin(), buttons_.end(), kept);
    if (same != buttons_.end()) {
      buttonBytes_ -= same->size();
      buttons_.erase(same);
    }
    buttonBytes_ += kept.size();
    buttons_.push_back(std::move(kept));
    while (buttons_.size() > kButtons) {
      buttonBytes_ -= buttons_.front().size();
      buttons_.pop_front();
    }
  });
}

void TScreenMemory::DropOldestScreen() {
  // Its buttons stay on the terminal's form.
  KeepButtons(screen_.front());
  screenBytes_ -= screen_.front().size();
  screen_.pop_front();
}

void TScreenMemory::Keep(std::string bytes, bool clears) {
  if (clears || bytes.size() > kScreenBytes) {
    while (!screen_.empty()) DropOldestScreen();
  }
  if (bytes.size() > kScreenBytes) {
    // A redraw begins after it; its buttons are kept all the same.
    ++tooLarge_;
    KeepButtons(bytes);
    return;
  }
  screenBytes_ += bytes.size();
  screen_.push_back(std::move(bytes));
  while (screenBytes_ > kScreenBytes && screen_.size() > 1) DropOldestScreen();
}

void TScreenMemory::Shown(const std::vector<std::string>& lines) {
  std::string bytes = Join(lines);
  const bool clears = Clears(bytes);
  Keep(std::move(bytes), clears);
}

void TScreenMemory::Away(const std::vector<std::string>& lines) {
  std::string bytes = Join(lines);
  awayBytes_ += bytes.size();
  away_.push_back(std::move(bytes));
  while (awayBytes_ > kAwayBytes && !away_.empty()) {
    ++folded_;
    awayBytes_ -= away_.front().size();
    const bool clears = Clears(away_.front());
    Keep(std::move(away_.front()), clears);
    away_.pop_front();
  }
}

std::vector<std::string> TScreenMemory::Return() {
  std::vector<std::string> batches;
  // Buttons first: they change no drawing state, so the batch may run
  // together with the next one on the terminal.
  std::string first;
  for (const auto& b : buttons_) first += b;
  if (!first.empty()) batches.push_back(std::move(first));
  for (const auto& b : screen_) {
    std::string redraw = Redraw(b);
    if (!redraw.empty()) batches.push_back(std::move(redraw));
  }
  while (!away_.empty()) {
    batches.push_back(away_.front());
    awayBytes_ -= away_.front().size();
    const bool clears = Clears(away_.front());
    Keep(std::move(away_.front()), clears);
    away_.pop_front();
  }
  return batches;
}

void TScreenMemory::Shrink() {
  while (!away_.empty()) {
    ++folded_;
    awayBytes_ -= away_.front().size();
    const bool clears = Clears(away_.front());
    Keep(std::move(away_.front()), clears);
    away_.pop_front();
  }
  while (screen_.size() > 1) DropOldestScreen();
}

}  // namespace relay
