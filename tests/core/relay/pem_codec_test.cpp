// The checked PEM reader of the orchestrator fields: one block of the expected kind that
// parses, with real certificates and keys made at test time in the forms users paste.
#include "core/relay/pem_codec.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "relay/test_certificates.h"

namespace {

using vornel_test::KeyType;
using vornel_test::TestKey;

std::string pcFailure(const std::string& pem, PemContent expected) {
  try {
    pemToCheckedDer(pem, expected);
  } catch (const PemFormatError& e) {
    return e.what();
  }
  return "accepted";
}

std::string pcCrlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Only the base64 lines of a PEM text, as some tools copy them.
std::string pcBodyOnly(const std::string& pem) {
  std::string out;
  size_t start = 0;
  while (start < pem.size()) {
    size_t end = pem.find('\n', start);
    if (end == std::string::npos) end = pem.size();
    const std::string line = pem.substr(start, end - start);
    if (!line.starts_with("-----")) out += line + "\n";
    start = end + 1;
  }
  return out;
}

TEST(PemToCheckedDer, AcceptsOneCertificateAndOnePkcs8KeyInEveryLineEnding) {
  const auto ca = vornel_test::makeCa("orch-ca");
  const auto client = vornel_test::makeClientCert("admin", ca, KeyType::rsa);
  const std::string keyPem = client.key.pkcs8Pem();
  const auto cert = PemContent::certificate;
  const auto key = PemContent::pkcs8PrivateKey;

  EXPECT_EQ(pemToCheckedDer(ca.pem, cert), ca.der);
  EXPECT_EQ(pemToCheckedDer(pcCrlf(ca.pem), cert), ca.der);
  EXPECT_EQ(pemToCheckedDer("\n  \n" + client.pem + "\n\n", cert), client.der)
      << "blank lines around the block";
  EXPECT_EQ(pemToCheckedDer(keyPem, key), client.key.pkcs8Der());
  EXPECT_EQ(pemToCheckedDer(pcCrlf(keyPem), key), client.key.pkcs8Der());
  // Without marker lines the text is one unlabelled block: only the parse decides.
  EXPECT_EQ(pemToCheckedDer(pcBodyOnly(ca.pem), cert), ca.der);
  EXPECT_EQ(pemToCheckedDer(pcBodyOnly(keyPem), key), client.key.pkcs8Der());
  EXPECT_EQ(pcFailure(pcBodyOnly(keyPem), cert), "PEM block does not hold a valid certificate");
  EXPECT_EQ(pcFailure(pcBodyOnly(ca.pem), key), "PEM block does not hold a valid PKCS#8 key");
  // Every key type a client certificate can carry.
  for (KeyType type : {KeyType::ec, KeyType::ed25519}) {
    const TestKey other = TestKey::generate(type);
    EXPECT_EQ(pemToCheckedDer(other.pkcs8Pem(), key), other.pkcs8Der());
  }
}

TEST(PemToCheckedDer, RefusesWhatTheTlsLayerCouldNotUse) {
  const auto ca = vornel_test::makeCa("orch-ca");
  const auto client = vornel_test::makeClientCert("admin", ca, KeyType::rsa);
  const TestKey ecKey = TestKey::generate(KeyType::ec);
  const std::string rsaPkcs1 = client.key.traditionalPem();
  const std::string ecTraditional = ecKey.traditionalPem();
  const std::string encrypted = client.key.encryptedPkcs8Pem("secret");
  ASSERT_TRUE(rsaPkcs1.starts_with("-----BEGIN RSA PRIVATE KEY-----"));
  ASSERT_TRUE(ecTraditional.starts_with("-----BEGIN EC PRIVATE KEY-----"));
  ASSERT_TRUE(encrypted.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----"));
  const std::string keyPem = client.key.pkcs8Pem();
  // A certificate-shaped block whose content is not a certificate.
  const std::string fakeCert = derToPem(DerBytes{0x30, 0x03, 0x02, 0x01, 0x01}, "CERTIFICATE");
  const std::string fakeKey = derToPem(DerBytes{0x30, 0x03, 0x02, 0x01, 0x00}, "PRIVATE KEY");
  DerBytes trailing = ca.der;
  trailing.push_back(0);

  const auto cert = PemContent::certificate;
  const auto key = PemContent::pkcs8PrivateKey;
  struct Case {
    const char* name;
    std::string text;
    PemContent expected;
    std::string error;
  };
  const Case cases[] = {
      {"a two-certificate chain", client.pem + "\n" + ca.pem, cert,
       "PEM field holds 2 blocks; expected exactly one"},
      {"a key with its certificate", keyPem + "\n" + client.pem, key,
       "PEM field holds 2 blocks; expected exactly one"},
      {"a PKCS#1 key", rsaPkcs1, key, "PEM block is 'RSA PRIVATE KEY'; expected 'PRIVATE KEY'"},
      {"a traditional EC key", ecTraditional, key,
       "PEM block is 'EC PRIVATE KEY'; expected 'PRIVATE KEY'"},
      {"an encrypted PKCS#8 key", encrypted, key,
       "PEM block is 'ENCRYPTED PRIVATE KEY'; expected 'PRIVATE KEY'"},
      {"the encrypted key's body alone", pcBodyOnly(encrypted), key,
       "PEM block does not hold a valid PKCS#8 key"},
      {"a certificate in the key field", client.pem, key,
       "PEM block is 'CERTIFICATE'; expected 'PRIVATE KEY'"},
      {"a key in a certificate field", keyPem, cert,
       "PEM block is 'PRIVATE KEY'; expected 'CERTIFICATE'"},
      {"marker lines only", "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----", cert,
       "PEM block contains no base64 data"},
      {"nothing", "\r\n\n", key, "PEM block contains no base64 data"},
      {"bad base64", "-----BEGIN CERTIFICATE-----\nMI*B\n-----END CERTIFICATE-----", cert,
       "PEM block contains invalid base64 data"},
      {"not a certificate", fakeCert, cert, "PEM block does not hold a valid certificate"},
      {"a certificate with bytes after it", derToPem(trailing, "CERTIFICATE"), cert,
       "PEM block does not hold a valid certificate"},
      {"not a key", fakeKey, key, "PEM block does not hold a valid PKCS#8 key"},
      // A marker line broken while pasting holds the key's own text: it is never repeated.
      {"a key's first line after a broken marker",
       "-----BEGIN " + keyPem.substr(keyPem.find('\n') + 1), key,
       "PEM block is of an unknown kind; expected 'PRIVATE KEY'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pcFailure(c.text, c.expected), c.error);
  }
  EXPECT_EQ(ERR_peek_error(), 0u) << "refusals leave no OpenSSL errors behind";
}

}  // namespace
