/*
 * Each terminal session walks its own index through one shared block list. Show repeats the
 * current block, and every Answer moves on, whatever the event.
 */
#include "script.h"

namespace host {

std::vector<std::string> ParseScript(std::string_view text) {
  std::vector<std::string> blocks;
  for (auto& block : hostkit::ParseScript(text)) blocks.push_back(std::move(block.bytes));
  return blocks;
}

TScriptApp::TScriptApp(std::shared_ptr<const std::vector<std::string>> blocks)
    : blocks_(std::move(blocks)) {}

TBatch TScriptApp::Current() const {
  return {"block " + std::to_string(index_ + 1) + " of " + std::to_string(blocks_->size()),
          (*blocks_)[index_]};
}

TBatch TScriptApp::Show() {
  return Current();
}

TBatch TScriptApp::Answer(const hostkit::Event&) {
  // Wraps to 0 after the last block, so 3 blocks cycle 0, 1, 2, 0.
  index_ = (index_ + 1) % blocks_->size();
  return Current();
}

}  // namespace host
