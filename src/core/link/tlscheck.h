// How the terminal speaks TLS to its host: the settings, the client
// configuration they make, and the judgement on the host's certificate with
// the words for a host that fails it. The connection thread and
// "vorlickctl doctor" judge alike.
#pragma once

#include <QList>
#include <optional>
#include <string>
#include <vector>

class QSslCertificate;
class QSslConfiguration;
class QSslError;

// The plain line protocol, or the same lines inside TLS 1.2 or newer. The
// host is authenticated by the pins when there are any (docs/tls.md), else
// by the certificates of CaFile, else by the system's authorities; a host
// that fails is sent nothing.
struct TTlsSettings {
  bool Enabled = false;
  std::string CaFile;             // PEM file of trusted authorities
  std::vector<std::string> Pins;  // see platform/tlspin.h
  bool operator==(const TTlsSettings&) const = default;
};

// Why a host was refused: the text for the status panel and the log, and a
// short reason that tells refusals of the same kind apart.
struct TTlsRefusal {
  std::string Text;
  std::string Reason;
};

// The client configuration for TLS settings (TLS 1.2 or newer, the host
// verified, the CA file's authorities). A refusal instead when the CA file
// holds no certificate. HOSTTEXT is "server:port" for the words.
std::optional<TTlsRefusal> MakeTlsConfiguration(const TTlsSettings& tls,
                                                const std::string& hostText,
                                                QSslConfiguration& config);

// The verdict on the errors of a handshake with SERVER (as configured) at
// HOSTTEXT, whose certificate is PEER: nothing when the host passes (the
// errors may then be ignored). A matching pin makes good who signed the
// certificate and for which name, never its dates.
std::optional<TTlsRefusal> JudgeTlsErrors(const QList<QSslError>& errors,
                                          const QSslCertificate& peer, const TTlsSettings& tls,
                                          const std::string& server, const std::string& hostText);

// The verdict once a handshake is done: with pins, the key must be pinned
// (a chain the authorities accept is not enough).
std::optional<TTlsRefusal> JudgeTlsPin(const QSslCertificate& peer, const TTlsSettings& tls,
                                       const std::string& hostText);

// Whether the TLS library's REASON for a failed handshake means that the
// other side answered without TLS.
bool PlaintextAnswer(const std::string& reason);
