// Site aliases for the server address: a site may give its terminals a
// numeric address and have them use a host name instead, chosen by address
// and, where one address serves several hosts, by port.
//
// The rows come from "vorlick-aliases.txt" beside the program; without the
// file there are none. One row per line, fields separated by blanks, "#"
// starts a comment line:
//
//   ADDRESS  HOSTNAME  [PORTS [PORTS]]
//
// where PORTS is either "LOW-HIGH" (a range, both ends included) or a single
// port number (the row's exact port). A row with no port field matches by
// address alone. Lines that do not fit are skipped with a log line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kAliasFileName = "vorlick-aliases.txt";

// One row; 0 marks a port the row does not use.
struct TNameSwitch {
  std::string HostName;
  std::string Address;
  int32_t LowPort = 0;
  int32_t HighPort = 0;
  int32_t ExactPort = 0;
};

using TNameSwitchTable = std::vector<TNameSwitch>;

// The alias file beside the program.
std::string AliasFilePath();
// Reads a table; a missing file gives no rows.
TNameSwitchTable LoadAliasTable(const std::string& path);

// The host name for SERVER and PORT, or SERVER itself when no row has that
// address. Of several rows for the address, the first (in table order) whose
// exact port is PORT or whose range holds PORT wins, else the first of them.
std::string MapServerAlias(const TNameSwitchTable& table, const std::string& server, int32_t port);
// The same with the rows of the alias file beside the program.
std::string MapServerAlias(const std::string& server, int32_t port);
