// What the host answers a terminal. One application object per terminal
// (scanner ID) holds that terminal's state across its connections: the
// terminal closes an idle connection and opens a new one when the operator
// acts, and must find the host where it left it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hostkit/hostkit.h"

namespace host {

// One batch for the terminal: command lines, each ended by LF, sent in one
// write. Empty bytes mean nothing is sent.
struct TBatch {
  std::string name;  // for the log: "block 2 of 5", "screen location"
  std::string bytes;
};

class THostApp {
 public:
  virtual ~THostApp() = default;
  // The terminal identified itself (or spoke before anything was shown):
  // the screen it should show now.
  virtual TBatch Show() = 0;
  // A key, input line or barcode, decoded by the host library.
  virtual TBatch Answer(const hostkit::Event& event) = 0;
};

using THostAppFactory = std::function<std::unique_ptr<THostApp>()>;

}  // namespace host
