/* MACs (HMAC-SHA256, HMAC-SHA512) and hashes (SHA-512, BLAKE2b-512). */
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pthread.h>

#include "zaq_internal.h"

/* Computes and checks MACs and hashes through OpenSSL's EVP calls. An algorithm number is first
   turned into an OpenSSL digest, then the pointers and the output capacity are checked, and only
   then does OpenSSL run; the caller's output length is stored after that has succeeded.
   Verification recomputes the MAC through the same path as computation and compares the two. The
   hash digests are process-wide state, filled once on the first hash call and only read
   afterwards. */
static const uint8_t empty_bytes[1] = {0};

static const char* mac_digest(int32_t algorithm, size_t* tag_len, zaq_error* err) {
  switch (algorithm) {
    case ZAQ_MAC_HMAC_SHA256:
      *tag_len = 32;
      return "SHA256";
    case ZAQ_MAC_HMAC_SHA512:
      *tag_len = 64;
      return "SHA512";
    default:
      zaq_fail(err, ZAQ_ERR_UNSUPPORTED_ALGORITHM, "unknown MAC algorithm %d", (int)algorithm);
      return NULL;
  }
}

int zaq_mac_compute(int32_t algorithm, const uint8_t* key, size_t key_len, const uint8_t* data,
                    size_t data_len, uint8_t* out, size_t out_cap, size_t* out_len,
                    zaq_error* err) {
  size_t tag_len = 0;
  const char* digest = mac_digest(algorithm, &tag_len, err);
  if (!digest || zaq_check_buffer(key, key_len, "key", err) ||
      zaq_check_buffer(data, data_len, "data", err))
    return ZAQ_FAILED;
  if (!out || !out_len || out_cap < tag_len)
    return zaq_fail(err, ZAQ_ERR_INVALID_INPUT, "output buffer too small");
  size_t written = 0;
  /* A NULL key or data is known to have length 0 by now. It is swapped for a pointer to one
     placeholder byte so that OpenSSL gets a real address; the length stays 0, so that byte does
     not enter the MAC. */
  if (!EVP_Q_mac(NULL, "HMAC", NULL, digest, NULL, key ? key : empty_bytes, key_len,
                 data ? data : empty_bytes, data_len, out, out_cap, &written) ||
      written != tag_len)
    return zaq_fail(err, ZAQ_ERR_INTERNAL, "HMAC failed in the crypto back end");
  *out_len = written;
  return ZAQ_OK;
}

int zaq_mac_verify(int32_t algorithm, const uint8_t* key, size_t key_len, const uint8_t* data,
                   size_t data_len, const uint8_t* tag, size_t tag_len, int* matches,
                   zaq_error* err) {
  if (!matches) return zaq_fail(err, ZAQ_ERR_INVALID_INPUT, "result pointer is missing");
  *matches = 0;
  if (zaq_check_buffer(tag, tag_len, "tag", err)) return ZAQ_FAILED;
  uint8_t expected[ZAQ_MAX_DIGEST_BYTES];
  size_t expected_len = 0;
  /* A wrong tag length is a mismatch, not a failure: a 16-byte tag checked with HMAC-SHA256 leaves
     0 in the result and answers ZAQ_OK. Lengths are compared before contents, so the comparison
     stays within the 32 or 64 bytes written here. */
  if (zaq_mac_compute(algorithm, key, key_len, data, data_len, expected, sizeof expected,
                      &expected_len, err))
    return ZAQ_FAILED;
  *matches = tag_len == expected_len && zaq_equal_ct(expected, tag, tag_len);
  OPENSSL_cleanse(expected, sizeof expected);
  return ZAQ_OK;
}

/* A digest given by its built-in description is looked up by name at every call; fetched once
 * here, the lookup is gone (it cost as much as hashing a layer key). Kept for the process. */
static EVP_MD* fetched_sha512;
static EVP_MD* fetched_blake2b512;
static pthread_once_t fetch_once = PTHREAD_ONCE_INIT;

static void fetch_digests(void) {
  fetched_sha512 = EVP_MD_fetch(NULL, "SHA512", NULL);
  fetched_blake2b512 = EVP_MD_fetch(NULL, "BLAKE2B-512", NULL);
}

int zaq_hash(int32_t algorithm, const uint8_t* data, size_t data_len, uint8_t* out, size_t out_cap,
             size_t* out_len, zaq_error* err) {
  const EVP_MD* md = NULL;
  /* Must come before the pointers are read: threads arriving during the first call wait here until
     both fetches are done. A fetch that failed leaves NULL and is not repeated; the built-in
     description then takes its place. */
  pthread_once(&fetch_once, fetch_digests);
  if (algorithm == ZAQ_HASH_SHA512) md = fetched_sha512 ? fetched_sha512 : EVP_sha512();
  if (algorithm == ZAQ_HASH_BLAKE2B_512)
    md = fetched_blake2b512 ? fetched_blake2b512 : EVP_blake2b512();
  if (!md)
    return zaq_fail(err, ZAQ_ERR_UNSUPPORTED_ALGORITHM, "unknown hash algorithm %d",
                    (int)algorithm);
  if (zaq_check_buffer(data, data_len, "data", err)) return ZAQ_FAILED;
  /* EVP_Digest is not told the capacity, so the room has to be checked beforehand; both digests
     need 64 bytes. */
  if (!out || !out_len || out_cap < (size_t)EVP_MD_get_size(md))
    return zaq_fail(err, ZAQ_ERR_INVALID_INPUT, "output buffer too small");
  unsigned int written = 0;
  if (EVP_Digest(data ? data : empty_bytes, data_len, out, &written, md, NULL) != 1)
    return zaq_fail(err, ZAQ_ERR_INTERNAL, "hash failed in the crypto back end");
  *out_len = written;
  return ZAQ_OK;
}
