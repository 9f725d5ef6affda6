/*
 * Builds a text report of the settings in force and where each came from, plus warnings about
 * values the terminal cannot use. It reads the setup through a read-only TSetupCore and prints
 * each ordinary field with its source. It then turns to the protected configuration. If that file
 * exists but cannot be read, those values are reported as unknown and the function returns early.
 * Otherwise it says only whether each value is set, shows the update limits, and warns about
 * unusable keys or pins and a file that others may read. Warnings go to the optional vector; the
 * report is returned.
 */
#include "setup/settings/settingsreport.h"

#include <optional>
#include <sstream>

#include "platform/files.h"
#include "platform/progfile.h"
#include "platform/protectedconfig.h"
#include "platform/tlspin.h"
#include "setup/settings/configcode.h"
#include "setup/settings/setupcore.h"

namespace {

// Default leaves the switch and shares the final return with any value outside the enum.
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

// Only whether the optional holds a value is reported, never the value itself.
const char* SetOrDefault(const std::optional<std::string>& value) {
  return value ? "set" : "default";
}

}  // namespace

std::string SettingsReport(std::vector<std::string>* warnings) {
  // Capturing the pointer lets a caller that passes nullptr get the report and simply drop the
  // warnings.
  auto warn = [warnings](std::string text) {
    if (warnings) warnings->push_back(std::move(text));
  };
  std::ostringstream out;
  // ReadOnly also makes WriteSetup return at once, so building the report never changes the stored
  // setup.
  TSetupCore core({.ReadOnly = true});
  core.ReadSetup();
  const TVorlickSetup& s = core.FSetup;
  // Fields is indexed in the order of the Field enum in setupcore.cpp: 0 server, 1 port, 2 ID, 3
  // F5isEscape, 4 Autodisconnect, 5 VirtKB, 6 HideTopPanel, 7 SendBIDClassification. The indexes
  // below must keep that order.
  const auto& src = core.Sources().Fields;
  auto flag = [](bool b) { return b ? "1" : "0"; };
  out << "Server=" << s.Server << " (" << SourceName(src[0]) << ")\n"
      << "Port=" << s.Port << " (" << SourceName(src[1]) << ")\n"
      << "ID=" << s.ID << " (" << SourceName(src[2]) << ")\n"
      << "F5isEscape=" << flag(s.F5isEscape) << " (" << SourceName(src[3]) << ")\n"
      << "Autodisconnect=" << s.Autodisconnect << " (" << SourceName(src[4]) << ")\n"
      << "VirtKB=" << flag(s.VirtKB) << " (" << SourceName(src[5]) << ")\n"
      << "HideTopPanel=" << flag(s.HideTopPanel) << " (" << SourceName(src[6]) << ")\n"
      << "SendBIDClassification=" << flag(s.SendBIDClassification) << " (" << SourceName(src[7])
      << ")\n"
      << "CdParam=" << core.ReaderInit() << " (" << SourceName(core.Sources().ReaderInit) << ")\n"
      << "PictureLayout=" << (s.ProportionalPicture ? kPictureProportional : kPictureStretch)
      << " (" << SourceName(core.Sources().PictureLayout) << ")\n"
      << "FullScreen=" << flag(s.FullScreen) << " (" << SourceName(core.Sources().FullScreen)
      << ")\n"
      << "ScreenDPI=" << s.ScreenDPI << " (" << SourceName(core.Sources().ScreenDPI) << ")\n"
      << "TouchPanels=" << flag(s.TouchPanels) << " (" << SourceName(core.Sources().TouchPanels)
      << ")\n"
      << "Delivery=" << (s.AcknowledgedDelivery ? kDeliveryAcknowledged : kDeliveryPlain) << " ("
      << SourceName(core.Sources().Delivery) << ")\n"
      << "DeliveryHold=" << s.DeliveryHold << " (" << SourceName(core.Sources().DeliveryHold)
      << ")\n";
  // TLS only once an installation uses it (docs/tls.md); pins are no secret.
  if (s.Tls || !s.TlsPins.empty() || !s.TlsCaFile.empty()) {
    // Prints the ini's pin text in full.
    out << "TLS=" << flag(s.Tls) << "\nTLSPin=" << s.TlsPins << "\nTLSCAFile=" << s.TlsCaFile
        << "\n";
  }

  const std::string protectedPath = platform::ProtectedConfigPath();
  // A missing file is not an access problem and goes on to the normal report below; only an
  // existing file this user cannot read takes this branch.
  if (!platform::FileMissing(protectedPath) && !platform::MayRead(protectedPath)) {
    // Read as "not set", its values would all pass for the published
    // defaults: say that they are not known instead.
    for (const char* name : {"ScrambleKey", "AdminPassword", "UnlockSequence", "UpdatePublicKey",
                             "ConfigCodeKey", "UpdateMaxBytes", "UpdateAllowDowngrade"}) {
      out << name << "=unknown (" << protectedPath << " cannot be read)\n";
    }
    // The group hint is left out for an empty name or root, because root is already named as an
    // option.
    const std::string group = platform::FileGroupName(protectedPath);
    warn("cannot read " + protectedPath +
         " (no read access for this user); run it as the terminal's user" +
         (group.empty() || group == "root" ? "" : ", as a member of the group " + group) +
         " or as root to see the protected values");
    // Returns early because every line below needs the file's values.
    return out.str();
  }
  const platform::ProtectedConfig cfg = platform::LoadProtectedConfig(protectedPath);
  // Never the values; a default is marked, since the defaults are published.
  const std::string published =
      " (the published default: set your own in " + platform::ProtectedConfigPath() + ")";
  // Takes the output stream and the published suffix by reference.
  auto show = [&](const char* name, const std::optional<std::string>& value, bool hasDefault) {
    out << name << "=" << SetOrDefault(value);
    // Only an unset value that has a published default gets the suffix; every call below passes
    // true.
    if (!value && hasDefault) out << published;
    out << "\n";
  };
  show("ScrambleKey", cfg.ScrambleKey, true);
  show("AdminPassword", cfg.AdminPassword, true);
  show("UnlockSequence", cfg.UnlockSequence, true);
  // A set value is checked; an unset one falls back to the default and needs no warning.
  if (cfg.UnlockSequence && !platform::ValidUnlockSequence(*cfg.UnlockSequence)) {
    warn(
        "UnlockSequence is not six digits from 1 to 8; setup cannot be unlocked by taps until it "
        "is corrected");
  }
  out << "UpdatePublicKey=" << SetOrDefault(cfg.UpdatePublicKey)
      << (cfg.UpdatePublicKey ? "" : " (none: no update is installed)") << "\n";
  if (cfg.UpdatePublicKey && !platform::ValidUpdatePublicKey(*cfg.UpdatePublicKey)) {
    warn("UpdatePublicKey is not 64 hex digits; no update is installed until it is corrected");
  }
  out << "ConfigCodeKey=" << SetOrDefault(cfg.ConfigCodeKey)
      << (cfg.ConfigCodeKey ? " (only signed configuration codes are applied)" : "") << "\n";
  if (cfg.ConfigCodeKey && !configcode::UsableKey(*cfg.ConfigCodeKey)) {
    warn("ConfigCodeKey is shorter than " + std::to_string(configcode::kMinKeyLength) +
         " characters; the terminal refuses it and every configuration barcode until it is "
         "corrected");
  }
  // The update's limits are no secrets: their values in force are shown.
  out << "UpdateMaxBytes=" << (cfg.UpdateMaxBytes ? "set" : "default") << " ("
      << cfg.UpdateMaxBytes.value_or(platform::kDefaultUpdateMaxBytes)
      << " bytes unpacked at most)\n";
  // This flag is separate from UpdateMaxBytes, so an unparseable value prints as "default" with
  // the default size and still raises a warning.
  if (cfg.UpdateMaxBytesUnusable) {
    warn("UpdateMaxBytes is not a number of bytes; the default " +
         std::to_string(platform::kDefaultUpdateMaxBytes) + " is used until it is corrected");
  }
  out << "UpdateAllowDowngrade="
      << (cfg.UpdateAllowDowngrade ? "set (older versions are installed too)"
                                   : "default (only newer versions are installed)")
      << "\n";
  // A protected pin takes the place of the ini pins, as in TSetupCore::TlsPinsInForce.
  if (cfg.TlsPin) out << "TLSPin=set (in place of the one in vorlick.ini)\n";
  std::vector<std::string> pins;
  std::string why;
  // ParsePins fills WHY with the reason, which the warning quotes.
  if (cfg.TlsPin && !platform::ParsePins(*cfg.TlsPin, pins, &why)) {
    warn("TLSPin of the protected configuration is unusable: " + why +
         "; no host passes a TLS check until it is corrected");
  }
  // The low three bits are the permissions for other users: 0640 gives 0 and no warning, 0644
  // gives 4 and a warning. When FilePermissions yields nothing, no warning is given.
  if (const auto mode = platform::FilePermissions(platform::ProtectedConfigPath());
      mode && (*mode & 07) != 0) {
    warn(platform::ProtectedConfigPath() + " can be read by every user; chmod o-rwx it");
  }
  return out.str();
}
