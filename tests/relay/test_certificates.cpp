/*
 * Builds private keys and signed X.509 certificates in memory with OpenSSL. The CA, server and
 * client helpers each fill a CertSpec, generate a fresh key and pass both to makeCert, which sets
 * the fields, adds the extensions, signs, and returns the encodings with the key and the X509
 * object. An issuer must be a finished TestCert, because its subject name and private key go into
 * the new certificate. Encoders write to a memory BIO and copy the text out, and a failure they
 * detect is thrown as std::runtime_error.
 */
#include "test_certificates.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vornel_test {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test certificate: " + what);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

// The value is in OpenSSL's configuration syntax. An empty one leaves the extension out, so
// makeCert can call this without testing first. X509_add_ext stores its own copy, which is why ext
// is freed here; -1 appends it after those already present.
void addExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  if (value.empty()) return;
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (!ext) fail("extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The pointer leads into the BIO's own buffer, so the bytes are copied before the caller frees it.
// The explicit length keeps zero bytes, which DER may contain.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, size_t(length));
}

}  // namespace

TestKey TestKey::generate(KeyType type) {
  EVP_PKEY* key = nullptr;
  switch (type) {
    case KeyType::rsa:
      key = EVP_RSA_gen(2048);
      break;
    case KeyType::ec:
      key = EVP_EC_gen("P-256");
      break;
    case KeyType::ed25519:
      key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
      break;
  }
  if (!key) fail("key generation");
  TestKey out;
  // The key must be freed by EVP_PKEY_free, hence the explicit deleter. Copies of a TestKey share
  // this one key.
  out.key_.reset(key, EVP_PKEY_free);
  out.type_ = type;
  return out;
}

Bytes TestKey::pkcs8Der() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!i2d_PKCS8PrivateKeyInfo_bio(bio.get(), key_.get())) fail("PKCS#8 encoding");
  std::string text = bioText(bio.get());
  return Bytes(text.begin(), text.end());
}

std::string TestKey::pkcs8Pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  // A null cipher writes the key unencrypted, so no password is needed.
  if (!PEM_write_bio_PKCS8PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr,
                                     nullptr)) {
    fail("PKCS#8 PEM encoding");
  }
  return bioText(bio.get());
}

// Ed25519 has no traditional form, so such a key ends in the exception.
std::string TestKey::traditionalPem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!PEM_write_bio_PrivateKey_traditional(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr)) {
    fail("traditional PEM encoding");
  }
  return bioText(bio.get());
}

std::string TestKey::encryptedPkcs8Pem(const std::string& password) const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  std::string secret = password;
  if (!PEM_write_bio_PKCS8PrivateKey(bio.get(), key_.get(), EVP_aes_256_cbc(), secret.data(),
                                     static_cast<int>(secret.size()), nullptr, nullptr)) {
    fail("encrypted PKCS#8 PEM encoding");
  }
  return bioText(bio.get());
}

// Ed25519 keys are 32 raw bytes. For the other types i2d_PublicKey gives the DER RSAPublicKey or
// the EC point; an uncompressed P-256 point is 1 + 32 + 32 = 65 bytes. Starting from a null
// pointer makes OpenSSL allocate the buffer, which is freed after the copy.
Bytes TestKey::publicKeyBits() const {
  if (type_ == KeyType::ed25519) {
    Bytes raw(32);
    size_t length = raw.size();
    if (!EVP_PKEY_get_raw_public_key(key_.get(), raw.data(), &length)) fail("raw public key");
    raw.resize(length);
    return raw;
  }
  unsigned char* der = nullptr;
  int length = i2d_PublicKey(key_.get(), &der);
  if (length <= 0) fail("public key encoding");
  Bytes out(der, der + length);
  OPENSSL_free(der);
  return out;
}

TestCert makeCert(const CertSpec& spec, const TestKey& key, const TestCert* issuer) {
  std::shared_ptr<X509> cert(X509_new(), X509_free);
  X509* x = cert.get();
  // The version field counts from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(x, 2);
  uint64_t serial = spec.serial;
  if (!serial) {
    RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
    // The shift clears the top bit and the OR rules out zero: random 0x8000000000000000 becomes
    // 0x4000000000000001, and 0 becomes 1.
    serial = (serial >> 1) | 1;
  }
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), long(spec.notBeforeOffset));
  X509_gmtime_adj(X509_getm_notAfter(x), long(spec.notAfterOffset));
  X509_NAME* name = X509_get_subject_name(x);
  for (const auto& [field, value] : spec.subject) {
    // Passing -1 as position appends, which keeps the attributes in the order of the spec.
    if (!X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                    0)) {
      fail("subject attribute " + field);
    }
  }
  // The name is copied, so a self-signed certificate needs its subject complete before this call.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->x509.get()) : name);
  X509_set_pubkey(x, key.get());

  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer ? issuer->x509.get() : x, x, nullptr, nullptr, 0);
  std::string constraints;
  if (spec.constraints == CertSpec::Constraints::leaf) constraints = "CA:FALSE";
  if (spec.constraints == CertSpec::Constraints::ca) {
    constraints = "critical,CA:TRUE";
    // Tests presence, not value: a path length of 0 gives "critical,CA:TRUE,pathlen:0". Without
    // constraints the string stays empty and no extension is added.
    if (spec.pathLength) constraints += ",pathlen:" + std::to_string(*spec.pathLength);
  }
  addExtension(x, &ctx, NID_basic_constraints, constraints);
  // The prefix is added only to a non-empty usage; alone it would no longer count as empty in
  // addExtension.
  addExtension(x, &ctx, NID_key_usage, spec.keyUsage.empty() ? "" : "critical," + spec.keyUsage);
  addExtension(x, &ctx, NID_ext_key_usage, spec.extendedKeyUsage);
  addExtension(x, &ctx, NID_subject_alt_name, joined(spec.subjectAltNames));

  const TestKey& signer = issuer ? issuer->key : key;
  // The digest follows the signer's key, not the certificate's own. Ed25519 hashes internally and
  // requires a null digest, even when it signs a certificate for an EC key.
  const EVP_MD* md = signer.type() == KeyType::ed25519 ? nullptr : EVP_sha256();
  // The signature covers all the fields and extensions above, so nothing may be changed after it.
  if (X509_sign(x, signer.get(), md) <= 0) fail("signing");

  TestCert out;
  unsigned char* der = nullptr;
  int length = i2d_X509(x, &der);
  if (length <= 0) fail("DER encoding");
  out.der.assign(der, der + length);
  OPENSSL_free(der);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(bio.get(), x);
  out.pem = bioText(bio.get());
  out.key = key;
  out.x509 = cert;
  return out;
}

// No issuer is passed, so the CA is self-signed and can then serve as issuer for the other
// helpers.
TestCert makeCa(const std::string& commonName, KeyType type, int64_t notAfterOffset) {
  CertSpec spec;
  spec.subject = {{"O", "Vornel Test"}, {"CN", commonName}};
  spec.constraints = CertSpec::Constraints::ca;
  spec.keyUsage = "keyCertSign,cRLSign";
  spec.notAfterOffset = notAfterOffset;
  return makeCert(spec, TestKey::generate(type));
}

// A null issuer makes the certificate self-signed. Constraints keep the CertSpec default, so it
// carries CA:FALSE.
TestCert makeServerCert(const std::string& commonName, std::vector<std::string> subjectAltNames,
                        const TestCert* issuer, KeyType type, int64_t notBeforeOffset,
                        int64_t notAfterOffset) {
  CertSpec spec;
  spec.subject = {{"O", "Vornel Test"}, {"CN", commonName}};
  spec.subjectAltNames = std::move(subjectAltNames);
  spec.keyUsage = "digitalSignature,keyEncipherment";
  spec.extendedKeyUsage = "serverAuth";
  spec.notBeforeOffset = notBeforeOffset;
  spec.notAfterOffset = notAfterOffset;
  return makeCert(spec, TestKey::generate(type), issuer);
}

TestCert makeClientCert(const std::string& commonName, const TestCert& issuer, KeyType type) {
  CertSpec spec;
  spec.subject = {{"O", "Vornel Test"}, {"CN", commonName}};
  spec.keyUsage = "digitalSignature";
  spec.extendedKeyUsage = "clientAuth";
  return makeCert(spec, TestKey::generate(type), &issuer);
}

}  // namespace vornel_test
