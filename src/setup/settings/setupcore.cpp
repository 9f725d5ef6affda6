/*
 * Reads, stores and changes the terminal setup. ReadSetup takes each value from the program's ini
 * file or a default and records each value's source. When the ini has no scanner ID it takes the
 * core fields from the registry instead. WriteSetup writes the ini, mirrors the core fields into
 * the registry and keeps a copy as saved. GetServer maps the server through the alias file once
 * per object. ApplyConfigBarcode changes one field from a "%L%" barcode, first checking a tag when
 * the protected configuration sets a key, and then stores the result. TlsPinsInForce picks the
 * protected pin over the ini pins.
 */
#include "setup/settings/setupcore.h"

#include <algorithm>

#include "platform/convert.h"
#include "platform/inifile.h"
#include "platform/loghook.h"
#include "platform/progfile.h"
#include "platform/registry.h"
#include "platform/tlspin.h"
#include "setup/settings/aliasmapper.h"
#include "setup/settings/configcode.h"
#include "setup/settings/setupcheck.h"

namespace {

// Indexes into TSetupSources::Fields, in declared order.
enum Field { kServer, kPort, kID, kF5isEscape, kAutodisconnect, kVirtKB, kHideTopPanel, kSendBID };

// Removes leading and trailing characters of code 32 or less.
std::string TrimControls(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// Callers pass a presence test, so a key that exists only in form is reported as a default.
TSetupSource IniSource(bool fromFile) {
  return fromFile ? TSetupSource::Ini : TSetupSource::Default;
}

}  // namespace

// FConfigMode is copied from the options; it decides whether WriteSetup stores the reader init.
TSetupCore::TSetupCore(TSetupOptions options)
    : FOptions(options), FConfigMode(options.ConfigMode) {}

std::string TSetupCore::IniPath() {
  return platform::ProgramFolder() + kSetupIniName;
}

void TSetupCore::ReadSetup() {
  platform::IniFile ini(IniPath());
  // A load error is only logged, and reading goes on.
  if (!ini.LoadError().empty()) {
    platform::LogLine(0, "Settings: " + ini.LoadError() + "; defaults used");
  }
  TVorlickSetup s;
  TSetupSources src;
  // has treats a key with an empty value as absent. hasInt treats a value that is no integer as
  // absent, so "Port=abc" is marked as default.
  auto has = [&](const char* section, const char* key) {
    return !ini.ReadString(section, key, "").empty();
  };
  auto hasInt = [&](const char* section, const char* key) {
    int32_t v;
    return platform::TryStrToInt(ini.ReadString(section, key, ""), v);
  };

  s.ID = ini.ReadString("SCANNER", "ID", "");
  // ID and Server use ValueExists, so an empty "ID=" is marked as ini even though the registry
  // fallback below then replaces it.
  src.Fields[kID] = IniSource(ini.ValueExists("SCANNER", "ID"));
  s.Server = ini.ReadString("TCPIP", "Server", "");
  src.Fields[kServer] = IniSource(ini.ValueExists("TCPIP", "Server"));
  // The defaults 4180 for the port, 30 for Autodisconnect and 600 for DeliveryHold reappear in the
  // registry branch and in WriteSetup.
  s.Port = ini.ReadInteger("TCPIP", "Port", 4180);
  src.Fields[kPort] = IniSource(hasInt("TCPIP", "Port"));
  s.VirtKB = ini.ReadBool("Scanner", "VirtKB", false);
  src.Fields[kVirtKB] = IniSource(has("Scanner", "VirtKB"));
  s.F5isEscape = ini.ReadBool("Scanner", "F5isEscape", true);
  src.Fields[kF5isEscape] = IniSource(has("Scanner", "F5isEscape"));
  s.Autodisconnect = ini.ReadInteger("Scanner", "Autodisconnect", 30);
  src.Fields[kAutodisconnect] = IniSource(hasInt("Scanner", "Autodisconnect"));
  s.HideTopPanel = ini.ReadBool("Scanner", "HideTopPanel", false);
  src.Fields[kHideTopPanel] = IniSource(has("Scanner", "HideTopPanel"));
  s.SendBIDClassification = ini.ReadBool("Scanner", "SendBIDClassification", true);
  src.Fields[kSendBID] = IniSource(has("Scanner", "SendBIDClassification"));
  s.Tls = ini.ReadBool("TCPIP", "TLS", false);
  s.TlsPins = ini.ReadString("TCPIP", "TLSPin", "");
  s.TlsCaFile = ini.ReadString("TCPIP", "TLSCAFile", "");
  std::vector<std::string> pins;
  std::string why;
  // This only logs: the unusable text stays in s.TlsPins, and TlsPinsInForce later turns it into
  // kUnusablePin.
  if (!platform::ParsePins(s.TlsPins, pins, &why)) {
    platform::LogLine(0, "Settings: TLSPin under [TCPIP] is unusable: " + why +
                             "; no host passes the TLS check until it is corrected");
  }
  const std::string pictureLayout = ini.ReadString("Scanner", "PictureLayout", "");
  // Any other text, including an empty value, gives Stretch; only a non-empty value that is
  // neither name is logged.
  s.ProportionalPicture = platform::SameName(pictureLayout, kPictureProportional);
  if (!pictureLayout.empty() && !s.ProportionalPicture &&
      !platform::SameName(pictureLayout, kPictureStretch)) {
    platform::LogLine(0, "Settings: PictureLayout under [Scanner] is '" + pictureLayout +
                             "', neither Stretch nor Proportional; Stretch used");
  }
  // The source is ini whenever the key has text, even text that fell back to Stretch.
  src.PictureLayout = IniSource(!pictureLayout.empty());
  s.FullScreen = ini.ReadBool("Scanner", "FullScreen", false);
  src.FullScreen = IniSource(has("Scanner", "FullScreen"));
  const std::string delivery = ini.ReadString("TCPIP", "Delivery", "");
  s.AcknowledgedDelivery = platform::SameName(delivery, kDeliveryAcknowledged);
  if (!delivery.empty() && !s.AcknowledgedDelivery &&
      !platform::SameName(delivery, kDeliveryPlain)) {
    platform::LogLine(0, "Settings: Delivery under [TCPIP] is '" + delivery +
                             "', neither Plain nor Acknowledged; Plain used");
  }
  src.Delivery = IniSource(!delivery.empty());
  s.DeliveryHold = ini.ReadInteger("TCPIP", "DeliveryHold", 600);
  // A zero or negative hold falls back to 600, but the source can still say ini: "DeliveryHold=-5"
  // reports 600 from the ini.
  if (s.DeliveryHold <= 0) s.DeliveryHold = 600;
  src.DeliveryHold = IniSource(hasInt("TCPIP", "DeliveryHold"));
  // A negative DPI is clamped to 0, the value meaning unset.
  s.ScreenDPI = std::max(0, ini.ReadInteger("Scanner", "ScreenDPI", 0));
  src.ScreenDPI = IniSource(hasInt("Scanner", "ScreenDPI"));
  s.TouchPanels = ini.ReadBool("Scanner", "TouchPanels", false);
  src.TouchPanels = IniSource(has("Scanner", "TouchPanels"));
  FReaderInit = ini.ReadString("Reader", "CdParam", kDefaultReaderInit);
  src.ReaderInit = IniSource(ini.ValueExists("Reader", "CdParam"));

  // The registry is read only when the ini gives no scanner ID. It then replaces six fields at
  // once, including a server or port the ini did set; the other fields keep their ini values.
  if (s.ID.empty()) {
    platform::Registry reg(platform::RegRoot::CurrentUser);
    // A read-only core passes false as OpenKey's second argument; WriteSetup always passes true.
    if (reg.OpenKey(kSetupRegistryKey, !FOptions.ReadOnly)) {
      s.ID = reg.ReadString("SCANNER-ID");
      s.Server = reg.ReadString("TCPIP-Server");
      s.Port = reg.ReadInteger("TCPIP-Port");
      s.VirtKB = reg.ReadBool("Scanner-VirtKB");
      s.Autodisconnect = reg.ReadInteger("Scanner-Autodisconnect");
      s.HideTopPanel = reg.ReadBool("Scanner-HideTopPanel");
      reg.CloseKey();
      for (Field f : {kID, kServer, kPort, kVirtKB, kAutodisconnect, kHideTopPanel}) {
        src.Fields[f] = TSetupSource::Registry;
      }
      // A registry port or timeout of 0 is taken as unset and replaced by the ini default.
      if (s.Port == 0) {
        s.Port = 4180;
        src.Fields[kPort] = TSetupSource::Default;
      }
      if (s.Autodisconnect == 0) {
        s.Autodisconnect = 30;
        src.Fields[kAutodisconnect] = TSetupSource::Default;
      }
    }
  }
  // Both are assigned at the end, so FSetup and FSources always change together.
  FSetup = s;
  FSources = src;
}

bool TSetupCore::WriteSetup() {
  // Returning false as for a failed save makes ApplyConfigBarcode report NotStored.
  if (FOptions.ReadOnly) return false;
  const TVorlickSetup& s = FSetup;
  platform::IniFile ini(IniPath());
  ini.WriteString("SCANNER", "ID", s.ID);
  ini.WriteString("TCPIP", "Server", s.Server);
  ini.WriteInteger("TCPIP", "Port", s.Port);
  // Written once used, so that a file without TLS keeps its layout.
  if (s.Tls || ini.ValueExists("TCPIP", "TLS")) ini.WriteBool("TCPIP", "TLS", s.Tls);
  if (!s.TlsPins.empty() || ini.ValueExists("TCPIP", "TLSPin")) {
    ini.WriteString("TCPIP", "TLSPin", s.TlsPins);
  }
  if (!s.TlsCaFile.empty() || ini.ValueExists("TCPIP", "TLSCAFile")) {
    ini.WriteString("TCPIP", "TLSCAFile", s.TlsCaFile);
  }
  if (s.AcknowledgedDelivery || ini.ValueExists("TCPIP", "Delivery")) {
    ini.WriteString("TCPIP", "Delivery",
                    s.AcknowledgedDelivery ? kDeliveryAcknowledged : kDeliveryPlain);
  }
  // 600 is the read default, so a fresh file gains no DeliveryHold line for it.
  if (s.DeliveryHold != 600 || ini.ValueExists("TCPIP", "DeliveryHold")) {
    ini.WriteInteger("TCPIP", "DeliveryHold", s.DeliveryHold);
  }
  ini.WriteBool("Scanner", "VirtKB", s.VirtKB);
  ini.WriteBool("Scanner", "F5isEscape", s.F5isEscape);
  ini.WriteInteger("Scanner", "Autodisconnect", s.Autodisconnect);
  ini.WriteBool("Scanner", "Hidetoppanel", s.HideTopPanel);
  ini.WriteBool("Scanner", "SendBIDClassification", s.SendBIDClassification);
  // Written once used, as TLS.
  if (s.ProportionalPicture || ini.ValueExists("Scanner", "PictureLayout")) {
    ini.WriteString("Scanner", "PictureLayout",
                    s.ProportionalPicture ? kPictureProportional : kPictureStretch);
  }
  if (s.FullScreen || ini.ValueExists("Scanner", "FullScreen")) {
    ini.WriteBool("Scanner", "FullScreen", s.FullScreen);
  }
  if (s.ScreenDPI != 0 || ini.ValueExists("Scanner", "ScreenDPI")) {
    ini.WriteInteger("Scanner", "ScreenDPI", s.ScreenDPI);
  }
  if (s.TouchPanels || ini.ValueExists("Scanner", "TouchPanels")) {
    ini.WriteBool("Scanner", "TouchPanels", s.TouchPanels);
  }
  // CdParam is written only in config mode, so a normal run does not write back the reader init it
  // read.
  if (FConfigMode) ini.WriteString("Reader", "CdParam", FReaderInit);
  std::string error;
  bool stored = ini.Save(&error);
  // Cleared before each save, so it describes only the last attempt.
  FStoreError.clear();
  if (!stored) {
    FStoreError = error.empty() ? std::string("the ini file cannot be written") : error;
    platform::LogLine(
        0, "Settings not stored: " + FStoreError + "; they stay in effect until the program ends");
  }

  // The registry copy is written even when the ini save failed. A registry failure is only logged
  // and does not change the result.
  platform::Registry reg(platform::RegRoot::CurrentUser);
  if (reg.OpenKey(kSetupRegistryKey, true)) {
    reg.WriteString("SCANNER-ID", s.ID);
    reg.WriteString("TCPIP-Server", s.Server);
    reg.WriteInteger("TCPIP-Port", s.Port);
    reg.WriteBool("Scanner-VirtKB", s.VirtKB);
    reg.WriteInteger("Scanner-Autodisconnect", s.Autodisconnect);
    reg.WriteBool("Scanner-HideTopPanel", s.HideTopPanel);
    reg.WriteBool("Scanner-SendBIDClassification", s.SendBIDClassification);
    if (FConfigMode) reg.WriteString("Reader-CdParam", FReaderInit);
    if (!reg.CloseKey()) {
      platform::LogLine(0, "Settings copy in the registry not stored: " + reg.LastError());
    }
  }
  // Updated even when the ini save failed.
  FSavedSetup = FSetup;
  return stored;
}

std::string TSetupCore::GetServer() {
  // Mapping happens once per object, so the alias file is read only on the first call. Once a
  // changed server is stored, later reads start from the host name, which the alias table then
  // meets as an address.
  if (!FServerMapped) {
    std::string mapped = MapServerAlias(FSetup.Server, FSetup.Port);
    if (mapped != FSetup.Server) {
      FSetup.Server = mapped;
      if (FOptions.View) FOptions.View->ShowServer(mapped);
      WriteSetup();
    }
    // Set also when nothing changed, so a server without an alias is not looked up again.
    FServerMapped = true;
  }
  return FSetup.Server;
}

TConfigCodeResult TSetupCore::ApplyConfigBarcode(const std::string& signedBarcode) {
  constexpr auto kIgnored = TConfigCodeResult::Ignored;
  // At least four characters are needed: the "%L%" prefix and a selector.
  if (signedBarcode.size() < 4 || signedBarcode.compare(0, 3, "%L%") != 0) return kIgnored;
  const platform::ProtectedConfig& protection =
      FOptions.Protection != nullptr ? *FOptions.Protection : platform::Protected();
  std::string barcode = signedBarcode;
  if (protection.ConfigCodeKey) {
    // The site asked for signed codes: a key too short to be used must not
    // let every code through.
    if (!configcode::UsableKey(*protection.ConfigCodeKey)) {
      platform::LogLine(0, "Configuration barcode refused: ConfigCodeKey is shorter than " +
                               std::to_string(configcode::kMinKeyLength) +
                               " characters and is not used");
      return TConfigCodeResult::Refused;
    }
    // Anyone can print a barcode: with a site key only the site's own
    // codes may move the terminal to another host.
    if (!configcode::Verify(*protection.ConfigCodeKey, signedBarcode, barcode)) {
      platform::LogLine(0,
                        "Configuration barcode refused: it carries no valid tag of the "
                        "site key (ConfigCodeKey)");
      return TConfigCodeResult::Refused;
    }
    // The tag is removed, but the body must still hold the prefix and a selector; it starts with
    // the same "%L%" that was checked on the signed code.
    if (barcode.size() < 4) return kIgnored;
  } else if (configcode::StripTag(signedBarcode, barcode)) {
    // A signed code on a terminal without a site key: the tag is no part
    // of the value.
    platform::LogLine(0,
                      "Configuration barcode: its tag was not checked (no ConfigCodeKey is set)");
    // Without a tag-shaped ending, barcode keeps the whole code unchanged.
    if (barcode.size() < 4) return kIgnored;
  }
  std::string rest = barcode.substr(4);
  // Character 3 is the selector; "%L%P4180" selects the port with rest "4180".
  switch (barcode[3]) {
    case 'I': {
      std::string server = TrimControls(rest);
      if (server.empty()) return kIgnored;
      FSetup.Server = server;
      if (FOptions.View) FOptions.View->ShowServer(server);
      break;
    }
    case 'P': {
      // At most six characters after the selector are read; a result of 0 ignores the code.
      int32_t port = platform::DigitsValue(barcode.substr(4, 6));
      if (port == 0) return kIgnored;
      FSetup.Port = port;
      if (FOptions.View) FOptions.View->ShowPort(port);
      break;
    }
    case 'S': {
      std::string id = TrimControls(rest);
      // Any problem, missing or wrong length, ignores the code, so a barcode can only set a
      // six-character ID.
      if (CheckScannerID(id)) return kIgnored;
      FSetup.ID = id;
      if (FOptions.View) FOptions.View->ShowScannerID(id);
      break;
    }
    case 'T': {
      std::string on = TrimControls(rest);
      if (on != "0" && on != "1") return kIgnored;
      // A code that would change nothing is Ignored, so nothing is written; the L, D, K and N
      // cases do the same.
      if (FSetup.Tls == (on == "1")) return kIgnored;
      FSetup.Tls = on == "1";
      break;
    }
    case 'L': {
      const std::string layout = TrimControls(rest);
      const bool proportional = platform::SameName(layout, kPictureProportional);
      if (!proportional && !platform::SameName(layout, kPictureStretch)) return kIgnored;
      if (FSetup.ProportionalPicture == proportional) return kIgnored;
      FSetup.ProportionalPicture = proportional;
      break;
    }
    case 'D': {
      const std::string delivery = TrimControls(rest);
      const bool acknowledged = platform::SameName(delivery, kDeliveryAcknowledged);
      if (!acknowledged && !platform::SameName(delivery, kDeliveryPlain)) return kIgnored;
      if (FSetup.AcknowledgedDelivery == acknowledged) return kIgnored;
      FSetup.AcknowledgedDelivery = acknowledged;
      break;
    }
    case 'K':
    case 'N': {
      std::string pin = TrimControls(rest);
      // K replaces all pins. With pins "A,B", N with C gives "A,C", and N with A gives just "A".
      if (!platform::ValidPin(pin)) return kIgnored;
      // A protected pin overrides the ini pins, so an ini change would have no effect.
      if (protection.TlsPin) {
        platform::LogLine(0,
                          "Configuration barcode ignored: the host pin is set in the "
                          "protected configuration (TLSPin)");
        return kIgnored;
      }
      std::vector<std::string> pins;
      platform::ParsePins(FSetup.TlsPins, pins);
      // N keeps the first pin and puts the new one beside it.
      std::string text =
          barcode[3] == 'N' && !pins.empty() && pins[0] != pin ? pins[0] + "," + pin : pin;
      if (text == FSetup.TlsPins) return kIgnored;
      FSetup.TlsPins = text;
      break;
    }
    default:
      return kIgnored;
  }
  // Stored or NotStored depends only on the ini save.
  return WriteSetup() ? TConfigCodeResult::Stored : TConfigCodeResult::NotStored;
}

std::vector<std::string> TSetupCore::TlsPinsInForce() const {
  const platform::ProtectedConfig& protection =
      FOptions.Protection != nullptr ? *FOptions.Protection : platform::Protected();
  std::vector<std::string> pins;
  // The protected pin replaces the ini pins entirely. An unparseable list becomes the single
  // kUnusablePin, so the result is never empty.
  if (!platform::ParsePins(protection.TlsPin ? *protection.TlsPin : FSetup.TlsPins, pins)) {
    pins = {platform::kUnusablePin};
  }
  return pins;
}

bool FindConfigSwitch(const std::vector<std::string>& params) {
  for (const auto& p : params) {
    std::string_view v = p;
    // Only one leading '/' or '-' is removed: "--config" keeps a '-', has 7 characters and does
    // not match.
    if (!v.empty() && (v[0] == '/' || v[0] == '-')) v.remove_prefix(1);
    if (v.size() == 6 && platform::SameName(v, "config")) return true;
  }
  return false;
}

bool FindConfigSwitch(int argc, const char* const* argv) {
  std::vector<std::string> params;
  // Starts at 1 to skip argv[0].
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i]);
  return FindConfigSwitch(params);
}

std::string SystemKindLabel(TApplicationType type) {
  switch (type) {
    case TApplicationType::Default:
      return "SYSTEM=DEFAULT";
    case TApplicationType::Desktop:
      return "SYSTEM=Desktop";
    case TApplicationType::PDA:
      return "SYSTEM=PDA";
    case TApplicationType::KeyPad:
      return "SYSTEM=MOBILE";
    case TApplicationType::Tablet:
      return "SYSTEM=Tablet";
    case TApplicationType::TV:
      return "SYSTEM=TV";
    case TApplicationType::MobileEmulator:
      return "SYSTEM=EMULATE";
  }
  // Reached only by a value outside the enum.
  return "SYSTEM=DEFAULT";
}

TApplicationType PlatformApplicationType() {
  // Returns Desktop whatever the machine.
  return TApplicationType::Desktop;
}
