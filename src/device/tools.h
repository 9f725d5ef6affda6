// Small device and platform helpers used all over the terminal. None keeps
// state between calls; all may be called from any thread except the two
// window services (ShowSoftKeyboard, HideTaskbar), which belong to the
// user-interface thread.
#pragma once

#include <string>
#include <vector>

#include "platform/power.h"
#include "platform/spawn.h"

class QWidget;

namespace device {

// Folder of the running program file, ending with "/".
std::string ProgramDir();

// The device's name: its host name, "GUEST" when there is none.
std::string DeviceName();

// The device's IPv4 addresses in interface order, separated by single
// spaces; loopback is left out, so a device without network gives "".
std::string LocalAddresses();

// Battery and mains state; 255 where the platform does not know.
platform::SystemPowerStatusEx PowerStatus();

void ShowSoftKeyboard(bool show);
// In the widget library vorlick_device_ui (tools_ui.cpp).
void HideTaskbar(QWidget* form);

struct TProcessInformation {
  platform::ProcessId ProcessId = 0;
};

// Starts PROGRAM (a full path) with COMMAND_LINE, the arguments after the
// program name in the platform's quoting (blanks separate, double quotes
// group; no shell). The command line is cut to 200 characters. Returns the
// error code: 0 on success with ERROR_TEXT empty, otherwise the system's code
// and SysErrorText of it.
int StartProgram(const std::string& program, const std::string& command_line,
                 TProcessInformation& info, std::string& error_text);

// The system's message for an error code; "Unknown error code: N" otherwise.
std::string SysErrorText(int code);

// Index of the first command-line parameter from FIRST on that names the
// switch NAME: "/name", "-name", "name", or any of these followed by ":" or
// "=" and a value; case-insensitive. -1 when none does. PARAMS holds the
// program first, as the parameters are numbered.
int FindSwitch(const std::string& name, int first, const std::vector<std::string>& params);
// The same for the running program's own command line.
int FindSwitch(const std::string& name, int first);

}  // namespace device
