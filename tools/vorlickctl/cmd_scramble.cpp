// vorlickctl scramble / descramble / decode: the text encoding of terminal
// messages, for host developers.
#include <iostream>

#include "command.h"
#include "core/protocol/keynames.h"
#include "core/protocol/protocol.h"
#include "platform/protectedconfig.h"

namespace vorlickctl {
namespace {

// The key from --key, else the installation's protected configuration.
bool OneArgWithKey(const char* name, const Invocation& call, std::string& arg, std::string& key,
                   int& rc) {
  // --key wins over the installation's protected configuration. The key is resolved before the
  // argument count is checked.
  key = call.Has("key") ? call.Value("key") : platform::Protected().ScrambleKeyOrDefault();
  const Args& args = call.args;
  // rc carries UsageError's exit code back to the caller, because the bool only says whether to go
  // on.
  if (args.size() != 1) {
    rc = UsageError(name, "give exactly one argument (quote text with spaces)");
    return false;
  }
  arg = args[0];
  return true;
}

int Scramble(const Invocation& in) {
  std::string text, key;
  int rc = 0;
  if (!OneArgWithKey("scramble", in, text, key, rc)) return rc;
  // With true, ScrambleText scrambles; the result is then hex-encoded as it is sent on the wire.
  std::cout << protocol::TextToHex(protocol::ScrambleText(text, key, true)) << "\n";
  return kExitOk;
}

int Descramble(const Invocation& in) {
  std::string hex, key;
  int rc = 0;
  if (!OneArgWithKey("descramble", in, hex, key, rc)) return rc;
  // An empty result means the argument was not valid hexadecimal; the message states what is
  // expected.
  auto raw = protocol::HexToText(hex);
  if (!raw) {
    std::cerr << "vorlickctl descramble: '" << hex
              << "' is not hexadecimal text (an even number of digits 0-9, A-F)\n";
    return kExitFailed;
  }
  // With false, ScrambleText reverses the scrambling with the same key.
  std::cout << protocol::ScrambleText(*raw, key, false) << "\n";
  return kExitOk;
}

int Decode(const Invocation& in) {
  std::string line, key;
  int rc = 0;
  if (!OneArgWithKey("decode", in, line, key, rc)) return rc;
  auto info = protocol::DescribeMessage(line, key);
  using Kind = protocol::TMessageInfo::Kind;
  std::cout << protocol::KindName(info.kind);
  switch (info.kind) {
    case Kind::Identification:
      if (info.malformed) {
        std::cout << " (malformed: expected KCE(ID#PROGRAM#VERSION, VERSION in digits, no closing "
                     "parenthesis)): "
                  << protocol::EscapeText(info.text);
      } else {
        std::cout << ": scanner " << protocol::EscapeText(info.scannerId) << ", program "
                  << protocol::EscapeText(info.programFileName) << ", version "
                  << info.versionNumber;
      }
      break;
    case Kind::Key: {
      std::cout << " " << protocol::EscapeText(info.text);
      // An empty meaning means the text is not a known key name.
      if (auto meaning = protocol::KeyMeaning(info.text); !meaning.empty()) {
        std::cout << " (" << meaning
                  << (info.text == "C" ? "; also the answer to a cancelled signature" : "") << ")";
      } else {
        std::cout << " (not a key name the terminal sends)";
      }
      break;
    }
    case Kind::InputLine:
    case Kind::Barcode:
      // A wrong key gives control bytes: shown escaped, never raw.
      if (info.malformed) {
        std::cout << " (not hexadecimal, cannot descramble): " << protocol::EscapeText(info.text);
      } else {
        std::cout << ": " << protocol::EscapeText(info.text);
      }
      break;
    case Kind::Signature:
      // Only the length is printed, not the signature text.
      std::cout << ": " << info.text.size() << " characters of signature text";
      break;
    default:
      std::cout << ": " << protocol::EscapeText(info.text);
  }
  std::cout << "\n";
  // Exit 1 for an unknown kind or a malformed message, so a script can test the result.
  return info.kind == Kind::Unknown || info.malformed ? kExitFailed : kExitOk;
}

// Shared by all three commands so that they resolve the key the same way.
const Option kKeyOption{"key", "K", "scrambling key (default: the protected configuration's)"};

VORLICKCTL_COMMAND("scramble", "[--key K] [--] TEXT",
                   "print TEXT scrambled and hex-encoded as on the wire", {kKeyOption}, &Scramble);
VORLICKCTL_COMMAND("descramble", "[--key K] HEX", "print the text of a scrambled hex string",
                   {kKeyOption}, &Descramble);
VORLICKCTL_COMMAND("decode", "[--key K] [--] LINE", "explain one message the terminal sent",
                   {kKeyOption}, &Decode);

}  // namespace
}  // namespace vorlickctl
