// vorlickctl configcode: the text (and a printable picture) of configuration
// barcodes, signed with the site key when one is given.
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <cctype>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "command.h"
#include "configsheet.h"
#include "platform/qt/headless.h"
#include "platform/tlspin.h"
#include "setup/settings/configcode.h"
#include "setup/settings/setupcheck.h"
#include "setup/settings/setupcore.h"

namespace vorlickctl {
namespace {

constexpr const char* kName = "configcode";
// The scanner adapter passes at most this many characters of a code.
constexpr size_t kMaxCodeLength = 51;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A byte a code cannot carry: a blank (the terminal trims it), '*' (it starts
// a signed code's tag), a line end (it splits the printed code) or another
// control character, DEL, or 0xFF (no scanner sends it).
bool Unscannable(const std::string& value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= ' ' || c == '*' || c == 0x7F || c == 0xFF) return true;
  }
  return false;
}

// "SETTING=VALUE" as the code text without tag; empty with WHY when it is
// not one the terminal would apply.
std::string CodeText(const std::string& arg, std::string& why) {
  const auto eq = arg.find('=');
  if (eq == std::string::npos) {
    why = "'" + arg + "' is not SETTING=VALUE";
    return {};
  }
  const std::string setting = Lower(arg.substr(0, eq));
  const std::string value = arg.substr(eq + 1);
  // Server, port and scanner ID as the setup rule takes them (setupcheck.h);
  // a code also has no room for blanks, which the terminal trims, or '*',
  // which starts a signed code's tag.
  if (setting == "server") {
    if (const auto problem = CheckServer(value)) {
      why = problem->Text;
    } else if (Unscannable(value)) {
      why = "Server needs a host name or address without blanks, control characters or '*'";
    } else {
      return "%L%I" + value;
    }
    return {};
  }
  if (setting == "port") {
    // The terminal reads at most six characters of a port code.
    if (value.empty() || value.size() > 5 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
      why = "Port needs a number from " + std::to_string(kLowestPort) + " to " +
            std::to_string(kHighestPort);
    } else if (const auto problem = CheckPort(std::stol(value))) {
      why = problem->Text;
    } else {
      return "%L%P" + value;
    }
    return {};
  }
  if (setting == "id") {
    if (const auto problem = CheckScannerID(value)) {
      why = problem->Text;
    } else if (Unscannable(value)) {
      why = "ID needs six characters without blanks, control characters or '*'";
    } else {
      return "%L%S" + value;
    }
    return {};
  }
  if (setting == "tls") {
    if (value != "0" && value != "1") {
      why = "TLS needs 1 (on) or 0 (off)";
      return {};
    }
    return "%L%T" + value;
  }
  if (setting == "pin" || setting == "nextpin") {
    if (!platform::ValidPin(value)) {
      why = arg.substr(0, eq) + " needs a pin as 'vorlickctl tls-pin CERT' prints it";
      return {};
    }
    // A signed code has no room for the whole pin: its first 22 characters
    // fix 132 bits of the digest.
    return (setting == "pin" ? "%L%K" : "%L%N") + value.substr(0, platform::kShortPinLength);
  }
  if (setting == "picturelayout") {
    if (Lower(value) != Lower(kPictureStretch) && Lower(value) != Lower(kPictureProportional)) {
      why = "PictureLayout needs Stretch or Proportional";
      return {};
    }
    return "%L%L" + value;
  }
  if (setting == "delivery") {
    if (Lower(value) != Lower(kDeliveryPlain) && Lower(value) != Lower(kDeliveryAcknowledged)) {
      why = "Delivery needs Plain or Acknowledged";
      return {};
    }
    return "%L%D" + value;
  }
  why = "unknown setting '" + arg.substr(0, eq) +
        "' (Server, Port, ID, TLS, Pin, NextPin, PictureLayout or Delivery)";
  return {};
}

bool ReadKey(const std::string& path, std::string& key, std::string& why) {
  std::ifstream in(path, std::ios::binary);
  if (!in || !std::getline(in, key)) {
    why = "cannot read the key from " + path;
    return false;
  }
  while (!key.empty() && (key.back() == '\r' || key.back() == ' ' || key.back() == '\t')) {
    key.pop_back();
  }
  if (key.size() < configcode::kMinKeyLength) {
    why = "the key in " + path + " has " + std::to_string(key.size()) +
          " characters; use at least " + std::to_string(configcode::kMinKeyLength) +
          " (the same value as ConfigCodeKey in the terminals' protected configuration)";
    return false;
  }
  return true;
}

// TEXT as a QR code picture: 8 pixels per module, quiet zone of four
// modules, saved as PNG.
bool WriteQrPicture(const std::string& text, const std::string& path, std::string& why) {
  const QImage image = QrCodeImage(text, 8);
  if (image.isNull()) {
    why = "the QR encoder refused the code";
    return false;
  }
  if (!image.save(QString::fromStdString(path), "PNG")) {
    why = "cannot write " + path;
    return false;
  }
  return true;
}

// The setting's name as the documents write it, for the sheet's labels.
std::string SettingName(const std::string& arg) {
  const std::string setting = Lower(arg.substr(0, arg.find('=')));
  static const char* const kNames[] = {"Server", "Port",    "ID",           "TLS",
                                       "Pin",    "NextPin", "PictureLayout"};
  for (const char* name : kNames) {
    if (Lower(name) == setting) return name;
  }
  return arg.substr(0, arg.find('='));
}

int RunConfigCode(const Invocation& call) {
  if (call.args.empty()) return UsageError(kName, "give at least one SETTING=VALUE");
  std::string why;
  std::vector<std::string> texts;
  for (const auto& arg : call.args) {
    std::string text = CodeText(arg, why);
    if (text.empty()) return UsageError(kName, why);
    texts.push_back(std::move(text));
  }
  std::string key;
  if (call.Has("key") && !ReadKey(call.Value("key"), key, why)) {
    std::cerr << "vorlickctl configcode: " << why << ".\n";
    return kExitFailed;
  }
  std::vector<std::string> codes;
  for (const auto& text : texts) {
    std::string code = key.empty() ? text : configcode::Sign(key, text);
    if (code.size() > kMaxCodeLength) {
      std::cerr << "vorlickctl configcode: '" << code << "' has " << code.size()
                << " characters; a scanner passes at most " << kMaxCodeLength
                << ". Use a shorter value.\n";
      return kExitFailed;
    }
    codes.push_back(std::move(code));
  }
  for (size_t i = 0; i < codes.size(); ++i) {
    std::cout << codes[i] << "\n";
    if (call.Has("png")) {
      const std::string path = NumberedPath(call.Value("png"), i);
      if (!WriteQrPicture(codes[i], path, why)) {
        std::cerr << "vorlickctl configcode: " << why << ".\n";
        return kExitFailed;
      }
      std::cerr << "QR code of " << codes[i] << " written to " << path << "\n";
    }
  }
  if (call.Has("sheet")) {
    std::vector<TSheetCode> sheet;
    for (size_t i = 0; i < codes.size(); ++i) {
      const std::string& arg = call.args[i];
      sheet.push_back({SettingName(arg), arg.substr(arg.find('=') + 1), codes[i]});
    }
    // Fonts need the application object; no display is used.
    platform::PrepareHeadlessQt();
    int argc = 1;
    char argv0[] = "vorlickctl";
    char* argv[] = {argv0, nullptr};
    QGuiApplication app(argc, argv);
    const std::string title =
        call.Has("title") ? call.Value("title") : std::string("Vorlick configuration");
    if (!WriteConfigSheet(call.Value("sheet"), title, !key.empty(), sheet, why)) {
      std::cerr << "vorlickctl configcode: " << why
                << ". Check that the folder exists and can be written.\n";
      return kExitFailed;
    }
    std::cerr << "Sheet of " << codes.size() << (codes.size() == 1 ? " code" : " codes")
              << " written to " << call.Value("sheet") << "\n";
  }
  return kExitOk;
}

}  // namespace

VORLICKCTL_COMMAND(kName,
                   "[--key FILE] [--png FILE] [--sheet FILE [--title TEXT]] SETTING=VALUE...",
                   "print configuration barcodes (Server=, Port=, ID=, TLS=, Pin=, NextPin=, "
                   "PictureLayout=), signed with a site key",
                   {{"key", "FILE", "sign with the site key in the first line of FILE"},
                    {"png", "FILE",
                     "also write each code as a QR code picture (FILE, then FILE-2 ...)"},
                    {"sheet", "FILE",
                     "also write a printable sheet of all codes with their settings and values "
                     "(A4, FILE.pdf a PDF document, otherwise PNG pages FILE, FILE-2 ...)"},
                    {"title", "TEXT", "the sheet's title (default: Vorlick configuration)"}},
                   &RunConfigCode);

}  // namespace vorlickctl
