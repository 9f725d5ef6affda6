// vorlickctl configcode: the text (and a printable picture) of configuration
// barcodes, signed with the site key when one is given.
#include <qrencode.h>

#include <QColor>
#include <QImage>
#include <QString>
#include <cctype>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "platform/tlspin.h"
#include "setup/settings/configcode.h"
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
  if (setting == "server") {
    if (value.empty() || value.find_first_of(" \t*") != std::string::npos) {
      why = "Server needs a host name or address without blanks or '*'";
      return {};
    }
    return "%L%I" + value;
  }
  if (setting == "port") {
    const bool digits = !value.empty() && value.size() <= 5 &&
                        value.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stol(value) < 1 || std::stol(value) > 65535) {
      why = "Port needs a number from 1 to 65535";
      return {};
    }
    return "%L%P" + value;
  }
  if (setting == "id") {
    if (value.size() != 6 || value.find_first_of(" \t*") != std::string::npos) {
      why = "ID needs exactly six characters (no blanks, no '*')";
      return {};
    }
    return "%L%S" + value;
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
  why = "unknown setting '" + arg.substr(0, eq) +
        "' (Server, Port, ID, TLS, Pin, NextPin or PictureLayout)";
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

// PATH for the first code, PATH with "-N" before its extension for code N.
std::string PicturePath(const std::string& path, size_t index) {
  if (index == 0) return path;
  const auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) dot = path.size();
  return path.substr(0, dot) + "-" + std::to_string(index + 1) + path.substr(dot);
}

struct QrFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// TEXT as a QR code (8-bit mode, error correction level M), 8 pixels per
// module with the standard quiet zone of four modules, saved as PNG.
bool WriteQrPicture(const std::string& text, const std::string& path, std::string& why) {
  std::unique_ptr<QRcode, QrFree> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
  if (!code) {
    why = "the QR encoder refused the code";
    return false;
  }
  constexpr int kScale = 8;
  constexpr int kQuiet = 4;
  const int modules = code->width;
  const int side = (modules + 2 * kQuiet) * kScale;
  QImage image(side, side, QImage::Format_Grayscale8);
  image.fill(Qt::white);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      if ((code->data[y * modules + x] & 1) == 0) continue;
      for (int dy = 0; dy < kScale; ++dy) {
        uchar* row = image.scanLine((y + kQuiet) * kScale + dy);
        for (int dx = 0; dx < kScale; ++dx) row[(x + kQuiet) * kScale + dx] = 0;
      }
    }
  }
  if (!image.save(QString::fromStdString(path), "PNG")) {
    why = "cannot write " + path;
    return false;
  }
  return true;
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
      const std::string path = PicturePath(call.Value("png"), i);
      if (!WriteQrPicture(codes[i], path, why)) {
        std::cerr << "vorlickctl configcode: " << why << ".\n";
        return kExitFailed;
      }
      std::cerr << "QR code of " << codes[i] << " written to " << path << "\n";
    }
  }
  return kExitOk;
}

}  // namespace

VORLICKCTL_COMMAND(kName, "[--key FILE] [--png FILE] SETTING=VALUE...",
                   "print configuration barcodes (Server=, Port=, ID=, TLS=, Pin=, NextPin=), "
                   "signed with a site key",
                   {{"key", "FILE", "sign with the site key in the first line of FILE"},
                    {"png", "FILE",
                     "also write each code as a QR code picture (FILE, then FILE-2 ...)"}},
                   &RunConfigCode);

}  // namespace vorlickctl
