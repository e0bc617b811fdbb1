// Keys and X.509 certificates made at test time with OpenSSL: CAs, relay server certificates
// and client certificates, good and bad, with chosen names, alternative names, validity,
// key usage and constraints. Nothing here is checked in, so nothing expires.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace vornel_test {

using Bytes = std::vector<uint8_t>;

enum class KeyType { rsa, ec, ed25519 };

class TestKey {
 public:
  static TestKey generate(KeyType type);

  EVP_PKEY* get() const { return key_.get(); }
  KeyType type() const { return type_; }
  // PKCS#8 PrivateKeyInfo, DER and PEM ("PRIVATE KEY").
  Bytes pkcs8Der() const;
  std::string pkcs8Pem() const;
  // The key type's own PEM form ("RSA PRIVATE KEY", "EC PRIVATE KEY"), and PKCS#8 encrypted
  // under `password` ("ENCRYPTED PRIVATE KEY").
  std::string traditionalPem() const;
  std::string encryptedPkcs8Pem(const std::string& password) const;
  // The raw public key bits as they stand in a certificate's key info.
  Bytes publicKeyBits() const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
  KeyType type_ = KeyType::ec;
};

struct CertSpec {
  // Attributes in order, by short name: "C", "ST", "L", "O", "OU", "CN".
  std::vector<std::pair<std::string, std::string>> subject{{"CN", "test"}};
  // OpenSSL's configuration form: "DNS:a.example", "IP:127.0.0.1", "email:x@y", "URI:...".
  std::vector<std::string> subjectAltNames;
  // Validity relative to now, in seconds.
  int64_t notBeforeOffset = -3600;
  int64_t notAfterOffset = 30 * 86400;
  // Basic constraints: none, CA:FALSE ("leaf") or CA:TRUE with an optional path length.
  enum class Constraints { none, leaf, ca } constraints = Constraints::leaf;
  std::optional<int> pathLength;
  std::string keyUsage;          // e.g. "digitalSignature,keyCertSign"; empty: none
  std::string extendedKeyUsage;  // e.g. "serverAuth,clientAuth"; empty: none
  uint64_t serial = 0;           // 0: random
};

struct TestCert {
  Bytes der;
  std::string pem;
  TestKey key;
  std::shared_ptr<X509> x509;
};

// Signed by `issuer`, or self-signed when there is none.
TestCert makeCert(const CertSpec& spec, const TestKey& key, const TestCert* issuer = nullptr);

// A CA certificate (CA:TRUE, keyCertSign and cRLSign).
TestCert makeCa(const std::string& commonName, KeyType type = KeyType::ec,
                int64_t notAfterOffset = 3650LL * 86400);
// A TLS server certificate for the given alternative names (serverAuth).
TestCert makeServerCert(const std::string& commonName, std::vector<std::string> subjectAltNames,
                        const TestCert* issuer, KeyType type = KeyType::ec,
                        int64_t notBeforeOffset = -3600, int64_t notAfterOffset = 30LL * 86400);
// A TLS client certificate (clientAuth).
TestCert makeClientCert(const std::string& commonName, const TestCert& issuer,
                        KeyType type = KeyType::ec);

}  // namespace vornel_test
