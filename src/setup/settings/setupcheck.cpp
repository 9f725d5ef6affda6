/*
 * Checks the scanner ID, server and port one at a time. Each check returns nothing or a problem
 * marked either as missing or as only not as required. CheckSetup collects the problems in dialog
 * order, and CanConnect accepts the list when no problem is missing.
 */
#include "setup/settings/setupcheck.h"

#include <algorithm>

#include "setup/settings/setupcore.h"

std::optional<TSetupProblem> CheckScannerID(const std::string& id) {
  if (id.empty()) return TSetupProblem{TSetupField::ScannerID, true, "Scanner ID is missing"};
  // Size counts the bytes of the std::string, so a multi-byte character counts as more than one.
  if (id.size() == kScannerIDLength) return std::nullopt;
  return TSetupProblem{TSetupField::ScannerID, false,
                       "Scanner ID \"" + id + "\" has " + std::to_string(id.size()) +
                           " characters; it needs exactly " + std::to_string(kScannerIDLength)};
}

std::optional<TSetupProblem> CheckServer(const std::string& server) {
  if (server.empty()) return TSetupProblem{TSetupField::Server, true, "Server is missing"};
  return std::nullopt;
}

std::optional<TSetupProblem> CheckPort(int64_t port) {
  // Only 0 counts as missing. A negative port or 70000 is present but out of range, giving for
  // example "Port 70000 is outside 1 to 65535".
  if (port == 0) return TSetupProblem{TSetupField::Port, true, "Port is missing"};
  if (port >= kLowestPort && port <= kHighestPort) return std::nullopt;
  return TSetupProblem{TSetupField::Port, false,
                       "Port " + std::to_string(port) + " is outside " +
                           std::to_string(kLowestPort) + " to " + std::to_string(kHighestPort)};
}

std::vector<TSetupProblem> CheckSetup(const std::string& id, const std::string& server,
                                      int64_t port) {
  std::vector<TSetupProblem> problems;
  // The initializer list is built before filtering, so all three checks always run.
  for (const auto& p : {CheckScannerID(id), CheckServer(server), CheckPort(port)}) {
    if (p) problems.push_back(*p);
  }
  return problems;
}

std::vector<TSetupProblem> CheckSetup(const TVorlickSetup& setup) {
  return CheckSetup(setup.ID, setup.Server, setup.Port);
}

bool CanConnect(const std::vector<TSetupProblem>& problems) {
  // An empty list, or one with only out-of-range problems, gives true.
  return std::none_of(problems.begin(), problems.end(),
                      [](const TSetupProblem& p) { return p.Missing; });
}
