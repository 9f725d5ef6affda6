// The name of the local socket through which the terminal of one program
// folder is found: a running terminal listens on it, a second start and
// "vorlickctl support" ask it there.
#pragma once

#include <QString>
#include <string>

namespace platform {

// The socket's full path in the user's private runtime folder (mode 0700),
// derived from the folder's canonical path, so one install reached through
// two paths (a link) is one install and two installs run side by side.
// Empty, with the reason in *PROBLEM, when there is no such folder.
QString InstanceSocketName(const std::string& programFolder, QString* problem = nullptr);

// Requests a running terminal answers on that socket, one line each.
inline constexpr const char* kInstanceFront = "front";      // come to the front; no answer
inline constexpr const char* kInstanceSupport = "support";  // answer: the support file's
                                                            // path, or "error: " and why

}  // namespace platform
