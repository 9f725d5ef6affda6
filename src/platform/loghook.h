// Where low layers send their log lines. The log unit installs itself as the
// sink at start-up; until then lines go nowhere, so the low layers never
// depend on the log file.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

using LogSink = std::function<void(int level, std::string_view text)>;

// Replaces the sink (an empty function removes it). Thread-safe.
void SetLogSink(LogSink sink);
// Hands one line to the sink; level 0 is always written, level 1 is verbose.
void LogLine(int level, std::string_view text);

}  // namespace platform
