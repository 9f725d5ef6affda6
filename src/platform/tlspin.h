// Pins of TLS hosts: the SHA-256 digest of a certificate's public key (its
// DER SubjectPublicKeyInfo), written in standard base64 with padding, 44
// characters. A pin stays the same when a certificate is renewed with the
// same key pair, and changes only with the key.
//
// A configured pin may also be the first kShortPinLength characters (or more)
// of that text: a signed configuration barcode has no room for the whole
// digest, and 22 characters still fix 132 bits of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr size_t kPinLength = 44;
inline constexpr size_t kShortPinLength = 22;
// A terminal accepts at most this many pins at once: the key in use and the
// next one while a host changes keys.
inline constexpr size_t kMaxPins = 2;

// The pin of a certificate given as PEM or DER; empty with WHY when the bytes
// hold no certificate.
std::string CertificatePin(std::string_view certificate, std::string* why = nullptr);

// A pin as configured: 22 to 44 base64 characters ("=" only at the end of a
// whole pin).
bool ValidPin(std::string_view pin);

// "PIN[,PIN]" (commas or blanks between them). False with WHY when a pin is
// malformed or there are more than kMaxPins; PINS then holds nothing.
bool ParsePins(std::string_view text, std::vector<std::string>& pins, std::string* why = nullptr);

// A pin that matches no key: what a malformed pin list stands for, so that
// a typo never weakens the check to the authorities.
inline constexpr const char* kUnusablePin = "-";

// True when PIN (a whole pin) is one of CONFIGURED, a short pin matching its
// beginning.
bool PinMatches(const std::vector<std::string>& configured, std::string_view pin);

}  // namespace platform
