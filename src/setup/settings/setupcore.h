// The terminal's settings record and everything that reads or stores it,
// without any widget: the setup dialog holds one TSetupCore for the whole run
// and delegates to it; every other part reads the settings through the dialog.
//
// Storage: "vorlick.ini" beside the program (the primary store) and the
// registry key "Software\Kestro\Vorlick" of the current user (a copy, read
// only when the ini file yields no scanner ID).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/protectedconfig.h"

inline constexpr const char* kSetupIniName = "vorlick.ini";
inline constexpr const char* kSetupRegistryKey = "Software\\Kestro\\Vorlick";
inline constexpr const char* kDefaultReaderInit = "I:4-20,K:4-30,M:6-20";

struct TVorlickSetup {
  std::string Server;
  int32_t Port = 4180;
  std::string ID;
  bool F5isEscape = true;
  int32_t Autodisconnect = 30;
  bool VirtKB = false;
  bool HideTopPanel = false;
  bool SendBIDClassification = true;
  // [TCPIP] TLS, TLSPin, TLSCAFile: the ini file's alone (not copied to the
  // registry, not counted in TSetupSources). TlsPins is as written: one or
  // two pins (platform/tlspin.h); TlsPinsInForce says which apply.
  bool Tls = false;
  std::string TlsPins{};
  std::string TlsCaFile{};
  // [Scanner] PictureLayout, FullScreen, ScreenDPI, TouchPanels: the ini
  // file's alone, as the TLS settings. PictureLayout=Proportional keeps the
  // host's picture in its proportions (for hosts written for it; Stretch, the
  // default, is what every other host expects). FullScreen covers the whole
  // screen. ScreenDPI gives the screen's density for panels that report a
  // wrong one (0: ask the screen). TouchPanels grows the main form's head
  // strip, input line and function keys to a finger's size on a wide screen,
  // which moves the display area: off, the form keeps the rows the hosts
  // line their buttons up with.
  bool ProportionalPicture = false;
  bool FullScreen = false;
  int32_t ScreenDPI = 0;
  bool TouchPanels = false;
  // [TCPIP] Delivery, DeliveryHold: the ini file's alone. Acknowledged
  // offers acknowledged delivery to a host that asks for it (Plain, the
  // default, is the protocol every host speaks); DeliveryHold is how long
  // a message may wait for the host, in seconds.
  bool AcknowledgedDelivery = false;
  int32_t DeliveryHold = 600;

  bool operator==(const TVorlickSetup&) const = default;
};

// Where a value in force came from.
enum class TSetupSource { Default, Ini, Registry };

struct TSetupSources {
  // The first eight fields of TVorlickSetup in declared order.
  std::array<TSetupSource, 8> Fields{};
  TSetupSource ReaderInit = TSetupSource::Default;
  TSetupSource PictureLayout = TSetupSource::Default;
  TSetupSource FullScreen = TSetupSource::Default;
  TSetupSource ScreenDPI = TSetupSource::Default;
  TSetupSource TouchPanels = TSetupSource::Default;
  TSetupSource Delivery = TSetupSource::Default;
  TSetupSource DeliveryHold = TSetupSource::Default;
};

// The texts of [Scanner] PictureLayout.
inline constexpr const char* kPictureStretch = "Stretch";
inline constexpr const char* kPictureProportional = "Proportional";
// The texts of [TCPIP] Delivery.
inline constexpr const char* kDeliveryPlain = "Plain";
inline constexpr const char* kDeliveryAcknowledged = "Acknowledged";

// What the dialog shows of the record: told when a value changes behind its
// back (configuration barcode, alias mapping).
class ISetupView {
 public:
  virtual ~ISetupView() = default;
  virtual void ShowServer(const std::string& server) = 0;
  virtual void ShowPort(int32_t port) = 0;
  virtual void ShowScannerID(const std::string& id) = 0;
};

// What a scanned configuration code did.
enum class TConfigCodeResult {
  Ignored,    // not a configuration code, or a value that changes nothing
  Stored,     // one setting changed and stored
  NotStored,  // one setting changed for this run; the ini file could not be written
  Refused,    // a site key is set and the code carries no valid tag for it
};

struct TSetupOptions {
  bool ConfigMode = false;
  // Looks without touching: the registry key is not created and WriteSetup
  // stores nothing. For tools that show the settings.
  bool ReadOnly = false;
  ISetupView* View = nullptr;
  // Where ConfigCodeKey comes from; null: the installation's protected
  // configuration.
  const platform::ProtectedConfig* Protection = nullptr;
};

class TSetupCore {
 public:
  explicit TSetupCore(TSetupOptions options = {});

  TVorlickSetup FSetup;       // current settings, as shown and edited
  TVorlickSetup FSavedSetup;  // as last loaded or stored

  // Loads FSetup and the reader initialisation string. A damaged or missing
  // file gives defaults for what cannot be read; never throws.
  void ReadSetup();
  // Stores FSetup (and in configuration mode the reader initialisation
  // string) in the ini file and the registry, then FSavedSetup := FSetup.
  // Returns whether the ini file was written; when not, the settings stay in
  // memory and a level-0 log line says why.
  bool WriteSetup();
  // The server after the one-time alias mapping of this run.
  std::string GetServer();
  bool GetVirtKB() const { return FSetup.VirtKB; }
  bool GetHideTopPanel() const { return FSetup.HideTopPanel; }
  // "%L%I<server>", "%L%P<port>", "%L%S<scanner id>", "%L%T1" or "%L%T0"
  // (TLS on or off), "%L%K<pin>" (the one pin, replacing any), "%L%N<pin>"
  // (a second pin beside the first, for a change of the host's key),
  // "%L%LStretch" or "%L%LProportional" (the picture layout, any case),
  // "%L%DAcknowledged" or "%L%DPlain" (the delivery, any case):
  // changes and stores one setting. Anything else, or an unusable value, changes nothing. A port
  // whose digits form no valid number raises EConvertError. With a site key
  // (ConfigCodeKey) the code must end in its tag (configcode.h); one that
  // does not is refused with a log line and changes nothing.
  TConfigCodeResult ApplyConfigBarcode(const std::string& barcode);
  // The host pins in force: TLSPin of the protected configuration when it
  // sets one (configuration barcodes then change no pin), else FSetup's; a
  // malformed list gives platform::kUnusablePin alone.
  std::vector<std::string> TlsPinsInForce() const;
  // Why the last WriteSetup did not write the ini file; empty when it did.
  const std::string& StoreError() const { return FStoreError; }

  bool ConfigMode() const { return FConfigMode; }
  bool ServerMapped() const { return FServerMapped; }
  const std::string& ReaderInit() const { return FReaderInit; }
  void SetReaderInit(const std::string& text) { FReaderInit = text; }
  // Where the values read by the last ReadSetup came from.
  const TSetupSources& Sources() const { return FSources; }

  static std::string IniPath();

 private:
  TSetupOptions FOptions;
  bool FConfigMode;
  bool FServerMapped = false;
  std::string FReaderInit = kDefaultReaderInit;
  TSetupSources FSources;
  std::string FStoreError;
};

// True when one of PARAMS (the command-line parameters after the program
// name) is "config", ignoring case, after removing one leading "/" or "-".
bool FindConfigSwitch(const std::vector<std::string>& params);
bool FindConfigSwitch(int argc, const char* const* argv);

// The kind of device the platform reports, and its label on the System page.
enum class TApplicationType { Default, Desktop, PDA, KeyPad, Tablet, TV, MobileEmulator };
std::string SystemKindLabel(TApplicationType type);
// What this platform reports: a Linux build runs as a desktop application.
TApplicationType PlatformApplicationType();
