#include "script.h"

namespace host {

std::vector<std::string> ParseScript(std::string_view text) {
  std::vector<std::string> blocks;
  std::string block;
  auto finish = [&] {
    if (!block.empty()) blocks.push_back(std::move(block));
    block.clear();
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
      finish();
    } else if (line[0] != '#') {
      block.append(line);
      block += '\n';
    }
  }
  finish();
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
  index_ = (index_ + 1) % blocks_->size();
  return Current();
}

}  // namespace host
