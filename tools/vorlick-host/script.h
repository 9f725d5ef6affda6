// Script mode: screens read from a file, one batch per block.
//
// File format: blocks of command lines separated by one or more blank lines
// (lines of nothing but spaces, tabs or CR count as blank). A line whose
// first character is "#" is a comment and is not sent. A CR at the end of a
// line is removed, so files written with CRLF line ends work. Each block is
// sent in one write, every line ended by LF.
//
// When blocks are sent: the first when a terminal identifies itself; the next
// on each key, input line or barcode; after the last block the first follows
// again. A terminal that identifies itself again (a new connection after an
// idle disconnect) gets its current block once more.
#pragma once

#include <string>
#include <vector>

#include "app.h"

namespace host {

// The blocks of a script text; an empty list when it holds no command line.
std::vector<std::string> ParseScript(std::string_view text);

class TScriptApp : public THostApp {
 public:
  explicit TScriptApp(std::shared_ptr<const std::vector<std::string>> blocks);
  TBatch Show() override;
  TBatch Answer(const hostkit::Event& event) override;

 private:
  TBatch Current() const;

  std::shared_ptr<const std::vector<std::string>> blocks_;
  size_t index_ = 0;
};

}  // namespace host
