/* Start-up, errors and the small helpers shared by the library's operations. */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "zaq_internal.h"

/* Gives the library's operations one way to report errors, check pointers and compare secrets, and
   starts and probes OpenSSL. Failures pass through one helper that fills the caller's error
   record, if there is one, and hands back the failure code, so a caller can report and return in a
   single statement. The probe fetches algorithms by name and releases them at once, keeping
   nothing for later calls. */
uint64_t zaq_interface_hash(void) { return ZAQ_INTERFACE_HASH; }

int zaq_fail(zaq_error* err, int32_t tag, const char* format, ...) {
  if (err) {
    err->tag = tag;
    va_list args;
    va_start(args, format);
    /* Longer text is cut to 255 characters plus the terminating NUL, so the record always holds a
       complete C string. */
    vsnprintf(err->text, sizeof err->text, format, args);
    va_end(args);
  }
  return ZAQ_FAILED;
}

int zaq_check_buffer(const void* p, size_t len, const char* what, zaq_error* err) {
  if (!p && len > 0) return zaq_fail(err, ZAQ_ERR_INVALID_INPUT, "%s is missing", what);
  return ZAQ_OK;
}

int zaq_equal_ct(const uint8_t* a, const uint8_t* b, size_t len) {
  return CRYPTO_memcmp(a, b, len) == 0;
}

int zaq_library_start(zaq_error* err) {
  if (OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, NULL) != 1)
    return zaq_fail(err, ZAQ_ERR_INTERNAL, "crypto back end failed to start");
  return ZAQ_OK;
}

int zaq_init(zaq_error* err) {
  /* Fetching once proves the default provider offers what the operations will ask for. */
  static const char* const ciphers[] = {"AES-256-GCM", "ChaCha20-Poly1305", "ChaCha20"};
  static const char* const digests[] = {"SHA256", "SHA512", "BLAKE2B-512"};
  for (size_t i = 0; i < sizeof ciphers / sizeof *ciphers; ++i) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(NULL, ciphers[i], NULL);
    /* The first missing name ends the probe, so the error names one algorithm even if several are
       absent. */
    if (!c) return zaq_fail(err, ZAQ_ERR_INTERNAL, "cipher %s is not available", ciphers[i]);
    EVP_CIPHER_free(c);
  }
  for (size_t i = 0; i < sizeof digests / sizeof *digests; ++i) {
    EVP_MD* d = EVP_MD_fetch(NULL, digests[i], NULL);
    if (!d) return zaq_fail(err, ZAQ_ERR_INTERNAL, "digest %s is not available", digests[i]);
    EVP_MD_free(d);
  }
  EVP_MAC* mac = EVP_MAC_fetch(NULL, "HMAC", NULL);
  if (!mac) return zaq_fail(err, ZAQ_ERR_INTERNAL, "HMAC is not available");
  EVP_MAC_free(mac);
  return ZAQ_OK;
}
