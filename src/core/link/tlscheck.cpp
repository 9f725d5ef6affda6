/*
 * Builds the client TLS configuration from the settings and turns the errors of a handshake into
 * at most one refusal, with text for the operator and a short reason. MakeTlsConfiguration starts
 * from Qt's default configuration, requires TLS 1.2 or newer and peer verification, and loads the
 * CA file when one is named. JudgeTlsErrors goes through the reported errors and stops at the
 * first one that is not excused. When none stops it, it hands over to JudgeTlsPin, so with pins
 * set the key itself has the last word. PlaintextAnswer only searches the library's failure text.
 */
#include "core/link/tlscheck.h"

#include <QDateTime>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>

#include "platform/tlspin.h"

namespace {

// Errors of the certificate check that a matching pin makes good: the pin
// names the key itself, so who signed the certificate and for which name
// does not matter. Dates and a broken signature still count.
bool PinExcuses(QSslError::SslError e) {
  switch (e) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
      return true;
    default:
      return false;
  }
}

// UTC in ISO form, so the text in a refusal does not depend on the terminal's time zone.
std::string Date(const QDateTime& t) {
  return t.toUTC().toString(Qt::ISODate).toStdString();
}

// A null certificate gives an empty pin; otherwise the pin is computed from the certificate's DER
// bytes.
std::string CertificatePin(const QSslCertificate& c) {
  return c.isNull() ? std::string() : platform::CertificatePin(c.toDer().toStdString());
}

}  // namespace

std::optional<TTlsRefusal> MakeTlsConfiguration(const TTlsSettings& tls,
                                                const std::string& hostText,
                                                QSslConfiguration& config) {
  // The default configuration keeps the system's authorities; they are replaced only when a CA
  // file is named.
  config = QSslConfiguration::defaultConfiguration();
  config.setProtocol(QSsl::TlsV1_2OrLater);
  config.setPeerVerifyMode(QSslSocket::VerifyPeer);
  if (!tls.CaFile.empty()) {
    // FixedString takes the path literally, so wildcard characters in the name are not expanded.
    auto authorities = QSslCertificate::fromPath(QString::fromStdString(tls.CaFile), QSsl::Pem,
                                                 QSslCertificate::PatternSyntax::FixedString);
    // An empty list covers both a file that cannot be read and one with no PEM certificate in it.
    if (authorities.isEmpty()) {
      return TTlsRefusal{"TLS to " + hostText + " not attempted: the CA file " + tls.CaFile +
                             " holds no certificate (check TLSCAFile under [TCPIP])",
                         "CA file"};
    }
    config.setCaCertificates(authorities);
  }
  return std::nullopt;
}

std::optional<TTlsRefusal> JudgeTlsErrors(const QList<QSslError>& errors,
                                          const QSslCertificate& peer, const TTlsSettings& tls,
                                          const std::string& server, const std::string& hostText) {
  const bool pinned = !tls.Pins.empty();
  const std::string certOf = "certificate of " + hostText;
  for (const QSslError& e : errors) {
    // With pins set, errors about who signed the certificate or for which name are skipped; the
    // pin check at the end decides instead.
    if (pinned && PinExcuses(e.error())) continue;
    // Some errors carry no certificate; the peer's certificate then supplies the dates for the
    // text.
    const QSslCertificate cert = e.certificate().isNull() ? peer : e.certificate();
    switch (e.error()) {
      case QSslError::CertificateExpired:
        return TTlsRefusal{certOf + " expired on " + Date(cert.expiryDate()) +
                               ": the host needs a new certificate",
                           "expired"};
      case QSslError::CertificateNotYetValid:
        return TTlsRefusal{certOf + " is not valid before " + Date(cert.effectiveDate()) +
                               " (check the clocks of host and terminal)",
                           "not yet valid"};
      case QSslError::NoPeerCertificate:
        return TTlsRefusal{"host " + hostText + " presented no certificate", "no certificate"};
      // Reached only without pins, because with pins a name mismatch was skipped above.
      case QSslError::HostNameMismatch:
        return TTlsRefusal{certOf + " is not made out for " + server +
                               " (the name or address in Server under [TCPIP])",
                           "host name"};
      default:
        // Without pins, the remaining signer errors all become one "untrusted" refusal that points
        // to the CA file or to TLSPin.
        if (PinExcuses(e.error())) {
          return TTlsRefusal{certOf + " is not signed by a trusted authority" +
                                 (tls.CaFile.empty() ? std::string() : " of " + tls.CaFile) +
                                 " (or pin its key with TLSPin)",
                             "untrusted"};
        }
        // For any other error, Qt's error string serves as both the text and the reason, so such
        // refusals are told apart by that string.
        return TTlsRefusal{certOf + " refused: " + e.errorString().toStdString(),
                           e.errorString().toStdString()};
    }
  }
  // Reached when there are no errors or every error was excused.
  return JudgeTlsPin(peer, tls, hostText);
}

std::optional<TTlsRefusal> JudgeTlsPin(const QSslCertificate& peer, const TTlsSettings& tls,
                                       const std::string& hostText) {
  // With no pins every host passes here; otherwise the peer's pin must match one in the list.
  if (tls.Pins.empty() || platform::PinMatches(tls.Pins, CertificatePin(peer))) return std::nullopt;
  // The text includes the peer's actual pin, ready to be compared with the configured ones.
  return TTlsRefusal{"certificate of " + hostText + " does not match the pinned key (its pin is " +
                         CertificatePin(peer) + ")",
                     "pin"};
}

bool PlaintextAnswer(const std::string& reason) {
  // Case-sensitive substring search; any one of these phrases is enough.
  for (const char* part : {"wrong version number", "packet length too long", "http request",
                           "record layer failure", "unexpected eof"}) {
    if (reason.find(part) != std::string::npos) return true;
  }
  return false;
}
