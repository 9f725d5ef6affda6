// Key pairs and certificates made at test time (EC P-256, libcrypto): no
// private key is kept in the source tree. Self-signed, or signed by another
// TestCert acting as authority; valid from/to a number of seconds around now
// (negative: in the past), made out for 127.0.0.1.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/tlspin.h"

namespace testing_tls {

struct TestCert {
  std::string certPem, keyPem, pin;
  std::string certFile, keyFile;  // after Save
  EVP_PKEY* key = nullptr;        // kept for signing others
  X509* cert = nullptr;

  TestCert() = default;
  TestCert(const TestCert&) = delete;
  TestCert& operator=(const TestCert&) = delete;
  ~TestCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  // Writes NAME.crt and NAME.key into DIR.
  void Save(const std::filesystem::path& dir, const std::string& name) {
    certFile = (dir / (name + ".crt")).string();
    keyFile = (dir / (name + ".key")).string();
    std::ofstream(certFile, std::ios::binary) << certPem;
    std::ofstream(keyFile, std::ios::binary) << keyPem;
  }
};

inline void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

inline void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr && X509_add_ext(cert, ext, -1) == 1, "extension");
  X509_EXTENSION_free(ext);
}

// A new key pair and certificate for CN; ISSUER signs it (null: itself).
inline std::unique_ptr<TestCert> MakeCert(const std::string& cn, long fromSeconds = -3600,
                                          long toSeconds = 86400, const TestCert* issuer = nullptr,
                                          bool authority = false) {
  auto out = std::make_unique<TestCert>();
  out->key = EVP_EC_gen("P-256");
  Check(out->key != nullptr, "key");
  X509* cert = X509_new();
  out->cert = cert;
  static long serial = 1;
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert), toSeconds);
  X509_set_pubkey(cert, out->key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509* issuerCert = issuer ? issuer->cert : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
  if (authority) {
    AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, issuerCert, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert, issuerCert, NID_subject_alt_name, "IP:127.0.0.1");
  }
  Check(X509_sign(cert, issuer ? issuer->key : out->key, EVP_sha256()) > 0, "sign");

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  out->certPem.assign(data, static_cast<size_t>(size));
  BIO_free(bio);
  bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, out->key, nullptr, nullptr, 0, nullptr, nullptr);
  size = BIO_get_mem_data(bio, &data);
  out->keyPem.assign(data, static_cast<size_t>(size));
  BIO_free(bio);
  out->pin = platform::CertificatePin(out->certPem);
  Check(!out->pin.empty(), "pin");
  return out;
}

}  // namespace testing_tls
