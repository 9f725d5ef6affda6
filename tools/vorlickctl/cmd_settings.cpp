// vorlickctl settings: the settings a terminal installation would use, where
// each value comes from, and which protected values the site has set (never
// the values themselves).
#include <filesystem>
#include <iostream>

#include "command.h"
#include "platform/files.h"
#include "platform/progfile.h"
#include "platform/protectedconfig.h"
#include "platform/tlspin.h"
#include "setup/settings/configcode.h"
#include "setup/settings/setupcore.h"

namespace {

constexpr const char* kName = "settings";

// Names where a setting's value came from, for the bracket after it; Default and any value outside
// the three named cases both print "default".
const char* SourceName(TSetupSource source) {
  switch (source) {
    case TSetupSource::Ini:
      return "ini";
    case TSetupSource::Registry:
      return "registry";
    case TSetupSource::Default:
      break;
  }
  return "default";
}

// Only whether the protected configuration holds a value is printed, never the value itself.
const char* SetOrDefault(const std::optional<std::string>& value) {
  return value ? "set" : "default";
}

int RunSettings(const vorlickctl::Invocation& call) {
  const vorlickctl::Args& args = call.args;
  // The program file is pointed into the given folder before anything below reads the setup or the
  // protected configuration; a path that is not a folder, or cannot be checked, stops with exit
  // status 1.
  if (call.Has("dir")) {
    const std::string dir = call.Value("dir");
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      std::cerr << "vorlickctl settings: " << dir
                << " is no folder; give the folder that holds the terminal program\n";
      return vorlickctl::kExitFailed;
    }
    platform::OverrideProgramFile((std::filesystem::path(dir) / "vorlick").string());
  }
  if (!args.empty()) return vorlickctl::UsageError(kName, "unexpected argument '" + args[0] + "'");

  TSetupCore core({.ReadOnly = true});
  core.ReadSetup();
  const TVorlickSetup& s = core.FSetup;
  // Fields is read by position, 0 to 7 in the order Server, Port, ID, F5isEscape, Autodisconnect,
  // VirtKB, HideTopPanel, SendBIDClassification; the last four lines take their source from named
  // members instead.
  const auto& src = core.Sources().Fields;
  auto flag = [](bool b) { return b ? "1" : "0"; };
  // Each line is Name=value (source); booleans print as 1 or 0, PictureLayout prints one of two
  // constants picked by ProportionalPicture, and CdParam comes from ReaderInit() rather than from
  // FSetup.
  std::cout << "Server=" << s.Server << " (" << SourceName(src[0]) << ")\n"
            << "Port=" << s.Port << " (" << SourceName(src[1]) << ")\n"
            << "ID=" << s.ID << " (" << SourceName(src[2]) << ")\n"
            << "F5isEscape=" << flag(s.F5isEscape) << " (" << SourceName(src[3]) << ")\n"
            << "Autodisconnect=" << s.Autodisconnect << " (" << SourceName(src[4]) << ")\n"
            << "VirtKB=" << flag(s.VirtKB) << " (" << SourceName(src[5]) << ")\n"
            << "HideTopPanel=" << flag(s.HideTopPanel) << " (" << SourceName(src[6]) << ")\n"
            << "SendBIDClassification=" << flag(s.SendBIDClassification) << " ("
            << SourceName(src[7]) << ")\n"
            << "CdParam=" << core.ReaderInit() << " (" << SourceName(core.Sources().ReaderInit)
            << ")\n"
            << "PictureLayout=" << (s.ProportionalPicture ? kPictureProportional : kPictureStretch)
            << " (" << SourceName(core.Sources().PictureLayout) << ")\n"
            << "FullScreen=" << flag(s.FullScreen) << " (" << SourceName(core.Sources().FullScreen)
            << ")\n"
            << "ScreenDPI=" << s.ScreenDPI << " (" << SourceName(core.Sources().ScreenDPI) << ")\n";
  // TLS only once an installation uses it (docs/tls.md); pins are no secret.
  if (s.Tls || !s.TlsPins.empty() || !s.TlsCaFile.empty()) {
    // These three lines carry no source; a TLSPin from the protected configuration is reported
    // further below.
    std::cout << "TLS=" << flag(s.Tls) << "\nTLSPin=" << s.TlsPins << "\nTLSCAFile=" << s.TlsCaFile
              << "\n";
  }

  // A missing file goes on to LoadProtectedConfig; only a file that exists but that this user
  // cannot read takes the branch below.
  const std::string protectedPath = platform::ProtectedConfigPath();
  if (!platform::FileMissing(protectedPath) && !platform::MayRead(protectedPath)) {
    // Read as "not set", its values would all pass for the published
    // defaults: say that they are not known instead.
    for (const char* name : {"ScrambleKey", "AdminPassword", "UnlockSequence", "UpdatePublicKey",
                             "ConfigCodeKey", "UpdateMaxBytes", "UpdateAllowDowngrade"}) {
      // The same seven names the path below prints, apart from TLSPin, each shown as unknown.
      std::cout << name << "=unknown (" << protectedPath << " cannot be read)\n";
    }
    // A group is suggested only when it has a name other than root.
    const std::string group = platform::FileGroupName(protectedPath);
    std::cerr << "vorlickctl settings: cannot read " << protectedPath
              << " (no read access for this user); run it as the terminal's user"
              << (group.empty() || group == "root" ? "" : ", as a member of the group " + group)
              << " or as root to see the protected values\n";
    // Exit status 0: the other settings were printed, and only the protected values are unknown.
    return vorlickctl::kExitOk;
  }
  const platform::ProtectedConfig cfg = platform::LoadProtectedConfig(protectedPath);
  // Never the values; a default is marked, since the defaults are published.
  const std::string published =
      " (the published default: set your own in " + platform::ProtectedConfigPath() + ")";
  // Prints set or default; an unset value with a published default also gets the note naming the
  // protected configuration's path. All three callers pass true.
  auto show = [&](const char* name, const std::optional<std::string>& value, bool hasDefault) {
    std::cout << name << "=" << SetOrDefault(value);
    if (!value && hasDefault) std::cout << published;
    std::cout << "\n";
  };
  show("ScrambleKey", cfg.ScrambleKey, true);
  show("AdminPassword", cfg.AdminPassword, true);
  show("UnlockSequence", cfg.UnlockSequence, true);
  // Checked only when set; a bad value is warned about on stderr while the line above still says
  // set.
  if (cfg.UnlockSequence && !platform::ValidUnlockSequence(*cfg.UnlockSequence)) {
    std::cerr << "vorlickctl settings: UnlockSequence is not six digits from 1 to 8; setup "
                 "cannot be unlocked by taps until it is corrected\n";
  }
  // No published default here: unset means no update is installed.
  std::cout << "UpdatePublicKey=" << SetOrDefault(cfg.UpdatePublicKey)
            << (cfg.UpdatePublicKey ? "" : " (none: no update is installed)") << "\n";
  if (cfg.UpdatePublicKey && !platform::ValidUpdatePublicKey(*cfg.UpdatePublicKey)) {
    std::cerr << "vorlickctl settings: UpdatePublicKey is not 64 hex digits; no update is "
                 "installed until it is corrected\n";
  }
  std::cout << "ConfigCodeKey=" << SetOrDefault(cfg.ConfigCodeKey)
            << (cfg.ConfigCodeKey ? " (only signed configuration codes are applied)" : "") << "\n";
  // The minimum is configcode::kMinKeyLength; like the other checks, this only warns.
  if (cfg.ConfigCodeKey && !configcode::UsableKey(*cfg.ConfigCodeKey)) {
    std::cerr << "vorlickctl settings: ConfigCodeKey is shorter than " << configcode::kMinKeyLength
              << " characters; the terminal refuses it and every configuration barcode until it "
                 "is corrected\n";
  }
  // The update's limits are no secrets: their values in force are shown.
  std::cout << "UpdateMaxBytes=" << (cfg.UpdateMaxBytes ? "set" : "default") << " ("
            << cfg.UpdateMaxBytes.value_or(platform::kDefaultUpdateMaxBytes)
            << " bytes unpacked at most)\n";
  // Reported apart from the value line above, which prints the value in force:
  // kDefaultUpdateMaxBytes whenever UpdateMaxBytes is empty.
  if (cfg.UpdateMaxBytesUnusable) {
    std::cerr << "vorlickctl settings: UpdateMaxBytes is not a number of bytes; the default "
              << platform::kDefaultUpdateMaxBytes << " is used until it is corrected\n";
  }
  std::cout << "UpdateAllowDowngrade="
            << (cfg.UpdateAllowDowngrade ? "set (older versions are installed too)"
                                         : "default (only newer versions are installed)")
            << "\n";
  // Printed only when set; an unset TLSPin gets no line.
  if (cfg.TlsPin) std::cout << "TLSPin=set (in place of the one in vorlick.ini)\n";
  std::vector<std::string> pins;
  std::string why;
  // Parsed only to check it; the parsed pins are not used further, and why carries the parser's
  // reason into the message.
  if (cfg.TlsPin && !platform::ParsePins(*cfg.TlsPin, pins, &why)) {
    std::cerr << "vorlickctl settings: TLSPin of the protected configuration is unusable: " << why
              << "; no host passes a TLS check until it is corrected\n";
  }
  // (*mode & 07) keeps the other-users bits: 0640 gives 0 and no warning, 0644 gives 4 and the
  // warning. When FilePermissions returns nothing the check is skipped.
  if (const auto mode = platform::FilePermissions(platform::ProtectedConfigPath());
      mode && (*mode & 07) != 0) {
    std::cerr << "vorlickctl settings: " << platform::ProtectedConfigPath()
              << " can be read by every user; chmod o-rwx it\n";
  }
  // Warnings never change the exit status; only a bad --dir or a usage error returns nonzero.
  return vorlickctl::kExitOk;
}

}  // namespace

VORLICKCTL_COMMAND(kName, "[--dir PROGRAMDIR]",
                   "show the settings a terminal installation uses and where each comes from",
                   {{"dir", "PROGRAMDIR", "the installation's program folder (default: this one)"}},
                   &RunSettings);
