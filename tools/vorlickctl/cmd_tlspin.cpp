// vorlickctl tls-pin: the pin of a host's TLS certificate, as the terminals'
// TLSPin setting (or a Pin= configuration barcode) takes it.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "command.h"
#include "platform/tlspin.h"

namespace vorlickctl {
namespace {

constexpr const char* kName = "tls-pin";

int RunTlsPin(const Invocation& call) {
  if (call.args.empty()) return UsageError(kName, "give the host's certificate file");
  // Paths are handled in order; the first unreadable file or unusable certificate stops with exit
  // status 1, after the pins before it were printed.
  for (const auto& path : call.args) {
    // Binary, since a DER certificate is raw bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << "vorlickctl tls-pin: cannot read " << path << "; check the path\n";
      return kExitFailed;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string why;
    std::string pin = platform::CertificatePin(bytes, &why);
    // An empty pin means failure, with why holding the reason.
    if (pin.empty()) {
      std::cerr << "vorlickctl tls-pin: " << path << ": " << why
                << "; give the certificate (not the private key) the host uses\n";
      return kExitFailed;
    }
    std::cout << pin;
    // With several files each pin is followed by its path; a single pin prints alone.
    if (call.args.size() > 1) std::cout << "  " << path;
    std::cout << "\n";
  }
  return kExitOk;
}

}  // namespace

VORLICKCTL_COMMAND(kName, "CERT...",
                   "print the pin of a host's TLS certificate (PEM or DER) for TLSPin", {},
                   &RunTlsPin);

}  // namespace vorlickctl
