// The one rule of a complete setup: the scanner ID, the server and the port
// that the setup dialog asks for before it closes, that configuration codes
// may carry, and that `vorlickctl doctor` checks.
//
// A value is either missing (the terminal cannot connect without it: an
// empty scanner ID or server, port 0) or not as required (a scanner ID of
// other than six characters, a port outside 1 to 65535). Terminals connect
// with values that are only not as required, as they always have, so that
// devices set up that way keep working; the dialog does not close on them
// and doctor warns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TVorlickSetup;

enum class TSetupField { ScannerID, Server, Port };

struct TSetupProblem {
  TSetupField Field;
  // The terminal does not connect with it.
  bool Missing;
  // Names the field, what it holds and what it needs, for an administrator
  // ("Scanner ID \"T01\" has 3 characters; it needs exactly 6").
  std::string Text;
};

inline constexpr size_t kScannerIDLength = 6;
inline constexpr int64_t kLowestPort = 1;
inline constexpr int64_t kHighestPort = 65535;

// Each field alone; nothing when it is as required.
std::optional<TSetupProblem> CheckScannerID(const std::string& id);
std::optional<TSetupProblem> CheckServer(const std::string& server);
std::optional<TSetupProblem> CheckPort(int64_t port);

// Every problem of the three, in the order the dialog shows the fields
// (scanner ID, server, port); empty for a complete setup.
std::vector<TSetupProblem> CheckSetup(const std::string& id, const std::string& server,
                                      int64_t port);
std::vector<TSetupProblem> CheckSetup(const TVorlickSetup& setup);

// Whether the terminal connects with these problems: none of them missing.
bool CanConnect(const std::vector<TSetupProblem>& problems);
