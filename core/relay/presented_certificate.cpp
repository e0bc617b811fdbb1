/*
 * Reads a certificate from DER or PEM with OpenSSL and copies it into a plain value. Both
 * factories parse into an owned X509 and hand it to the same describing step, so the result has
 * the same form from either input and keeps no OpenSSL memory. A failed parse or an unreadable
 * validity time ends in CertDecodeError.
 */
#include "core/relay/presented_certificate.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>

namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// With a null buffer X509_NAME_oneline allocates the text itself, so it is copied and then
// released with OPENSSL_free.
std::string oneLine(const X509_NAME* name) {
  char* text = X509_NAME_oneline(name, nullptr, 0);
  if (!text) return "";
  std::string out(text);
  OPENSSL_free(text);
  return out;
}

TlsTime timeOf(const ASN1_TIME* t) {
  std::tm tm{};
  // The null check comes first because ASN1_TIME_to_tm reads a null time as the current time.
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) throw CertDecodeError("unreadable validity time");
  // timegm takes the fields as UTC, whereas mktime would shift them by the local time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

PresentedCertificate describe(const X509* x) {
  PresentedCertificate cert;
  unsigned char* der = nullptr;
  int length = i2d_X509(x, &der);
  if (length <= 0) throw CertDecodeError("certificate cannot be encoded");
  cert.der.assign(der, der + length);
  OPENSSL_free(der);
  cert.subject = oneLine(X509_get_subject_name(x));
  cert.issuer = oneLine(X509_get_issuer_name(x));
  cert.notBefore = timeOf(X509_get0_notBefore(x));
  cert.notAfter = timeOf(X509_get0_notAfter(x));
  return cert;
}

}  // namespace

PresentedCertificate PresentedCertificate::fromDer(const DerBytes& der) {
  // d2i_X509 moves the pointer it is given, hence the separate variable.
  const unsigned char* p = der.data();
  X509Ptr x(d2i_X509(nullptr, &p, long(der.size())), X509_free);
  if (!x) throw CertDecodeError("certificate DER not readable by the TLS layer");
  return describe(x.get());
}

PresentedCertificate PresentedCertificate::fromPem(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  X509Ptr x(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, X509_free);
  if (!x) throw CertDecodeError("certificate PEM not readable by the TLS layer");
  return describe(x.get());
}

std::string iso8601Utc(TlsTime time) {
  std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

int64_t wholeDaysBetween(TlsTime from, TlsTime to) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
  int64_t days = seconds / 86400;
  // Division truncates towards zero, so a negative remainder needs one more step down: -90000
  // seconds gives -1 and then -2, while exactly -86400 stays -1.
  if (seconds % 86400 != 0 && seconds < 0) --days;
  return days;
}
