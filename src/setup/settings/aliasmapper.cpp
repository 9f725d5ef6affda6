/*
 * Reads a site's alias table from a text file beside the program and maps a server address to a
 * host name by address and port. LoadAliasTable splits each line into blank-separated fields. It
 * hands the third and fourth fields to ParsePorts, which fills either the row's range or its exact
 * port, and it logs and drops rows that do not fit. MapServerAlias filters the rows by address and
 * picks one by port. Its two-argument overload reloads the file on every call.
 */
#include "setup/settings/aliasmapper.h"

#include <fstream>
#include <sstream>

#include "platform/convert.h"
#include "platform/loghook.h"
#include "platform/progfile.h"

namespace {

// Refusing a leading minus keeps a negative number from becoming a port. The empty check also
// keeps text[0] in range.
bool ParsePort(const std::string& text, int32_t& port) {
  return !text.empty() && text[0] != '-' && platform::TryStrToInt(text, port);
}

// "LOW-HIGH" into the range, a single number into the exact port.
bool ParsePorts(const std::string& field, TNameSwitch& row, bool& range, bool& exact) {
  auto dash = field.find('-');
  if (dash == std::string::npos) {
    // A row takes at most one exact port and one range, so "80 90" makes the line invalid while
    // "80 100-200" is accepted.
    if (exact) return false;
    exact = true;
    return ParsePort(field, row.ExactPort);
  }
  if (range) return false;
  range = true;
  // "100-" and "-200" fail because one side is empty. "5-3" parses into Low 5, High 3, a range
  // that no port satisfies.
  return ParsePort(field.substr(0, dash), row.LowPort) &&
         ParsePort(field.substr(dash + 1), row.HighPort);
}

}  // namespace

std::string AliasFilePath() {
  return platform::ProgramFolder() + kAliasFileName;
}

TNameSwitchTable LoadAliasTable(const std::string& path) {
  TNameSwitchTable table;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // Numbering starts at 1 and counts comment and blank lines, so the logged number matches the
  // file's own line. A file that cannot be opened fails the first getline, which gives an empty
  // table.
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    // Only a first field starting with '#' marks a comment line; a '#' later on the line is an
    // ordinary field.
    if (f.empty() || f[0][0] == '#') continue;
    TNameSwitch row;
    // Two to four fields: address, host name and up to two port fields.
    bool ok = f.size() >= 2 && f.size() <= 4;
    if (ok) {
      row.Address = f[0];
      row.HostName = f[1];
      bool range = false, exact = false;
      for (size_t i = 2; ok && i < f.size(); ++i) ok = ParsePorts(f[i], row, range, exact);
    }
    if (!ok) {
      platform::LogLine(0, "Alias file " + path + ", line " + std::to_string(number) +
                               ": expected ADDRESS HOSTNAME [LOW-HIGH] [PORT]; line skipped");
      continue;
    }
    table.push_back(std::move(row));
  }
  return table;
}

std::string MapServerAlias(const TNameSwitchTable& table, const std::string& server, int32_t port) {
  std::vector<const TNameSwitch*> rows;
  for (const auto& row : table) {
    if (row.Address == server) rows.push_back(&row);
  }
  if (rows.empty()) return server;
  if (rows.size() == 1) return rows[0]->HostName;
  for (const TNameSwitch* row : rows) {
    // Unused ports stay 0, so a row without port fields has all three at 0 and matches here only
    // for port 0.
    if (row->ExactPort == port || (row->LowPort <= port && row->HighPort >= port)) {
      return row->HostName;
    }
  }
  // When several rows share the address and none holds the port, table order decides.
  return rows[0]->HostName;
}

std::string MapServerAlias(const std::string& server, int32_t port) {
  return MapServerAlias(LoadAliasTable(AliasFilePath()), server, port);
}
