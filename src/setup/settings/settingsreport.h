// The settings an installation uses, one "Name=value (source)" line each,
// as an administrator or a help desk reads them: protected values appear
// only as "set" or "default", never with their value.
#pragma once

#include <string>
#include <vector>

// The report of the installation of the current program file (see
// platform::OverrideProgramFile). WARNINGS, when given, receives one text
// per value the terminal cannot use and per unsafe file permission.
std::string SettingsReport(std::vector<std::string>* warnings = nullptr);
