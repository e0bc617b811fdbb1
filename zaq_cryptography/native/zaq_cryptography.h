/* zaq_cryptography: the native cipher library, a plain C interface over OpenSSL 3.
 *
 * Guarantees:
 * - Standard algorithms only: AES-256-GCM (SP 800-38D), ChaCha20-Poly1305 (RFC 8439),
 *   XChaCha20-Poly1305 (HChaCha20 subkey + ChaCha20-Poly1305), HMAC (RFC 2104) with SHA-256 and
 *   SHA-512, SHA-512 and unkeyed BLAKE2b-512. Outputs equal those of any other conforming
 *   implementation, byte for byte.
 * - AEAD encryption writes the ciphertext (as long as the plaintext) followed by a 16-byte tag;
 *   decryption takes the same layout. A wrong key, nonce, associated data or tag is reported as
 *   ZAQ_ERR_AUTHENTICATION_FAILED and no plaintext is written.
 * - Every function may be called from several threads at once; no call keeps state between
 *   calls except the one-time start-up.
 * - Failures never abort: every function returns ZAQ_OK or ZAQ_FAILED and, on failure, fills
 *   the caller's zaq_error (tag and text) when one is given.
 *
 * Not offered: Ascon-128a answers ZAQ_ERR_FEATURE_NOT_COMPILED. Algorithm numbers not listed
 * below answer ZAQ_ERR_UNSUPPORTED_ALGORITHM.
 *
 * Buffers: a pointer may be NULL only when its length is 0. Output buffers are the caller's;
 * ZAQ_AEAD_TAG_BYTES more than the plaintext for encryption, ZAQ_MAX_DIGEST_BYTES for MACs and
 * hashes. A too small output buffer answers ZAQ_ERR_INVALID_INPUT.
 */
#ifndef ZAQ_CRYPTOGRAPHY_H
#define ZAQ_CRYPTOGRAPHY_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define ZAQ_API __attribute__((visibility("default")))
#else
#define ZAQ_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Changed whenever a function, an argument order or a number of this interface changes, so
 * that a caller built against one interface refuses a library of another. */
#define ZAQ_INTERFACE_HASH UINT64_C(0x5a41510301000002)

#define ZAQ_OK 0
#define ZAQ_FAILED 1

#define ZAQ_AEAD_TAG_BYTES 16
#define ZAQ_MAX_DIGEST_BYTES 64
#define ZAQ_ERROR_TEXT_BYTES 256
#define ZAQ_NAME_BYTES 64

/* AEAD algorithm numbers. */
#define ZAQ_AEAD_AES_GCM_256 0
#define ZAQ_AEAD_CHACHA20_POLY1305 1
#define ZAQ_AEAD_XCHACHA20_POLY1305 2
#define ZAQ_AEAD_ASCON_128A 3

/* MAC algorithm numbers. */
#define ZAQ_MAC_HMAC_SHA256 0
#define ZAQ_MAC_HMAC_SHA512 2

/* Hash algorithm numbers. */
#define ZAQ_HASH_SHA512 2
#define ZAQ_HASH_BLAKE2B_512 3

/* Error tags. */
#define ZAQ_ERR_UNSUPPORTED_ALGORITHM 0
#define ZAQ_ERR_INVALID_KEY 1
#define ZAQ_ERR_INVALID_NONCE 2
#define ZAQ_ERR_AUTHENTICATION_FAILED 3
#define ZAQ_ERR_INVALID_INPUT 4
#define ZAQ_ERR_FEATURE_NOT_COMPILED 5
#define ZAQ_ERR_INTERNAL 6

typedef struct zaq_error {
  int32_t tag;
  char text[ZAQ_ERROR_TEXT_BYTES]; /* NUL-terminated UTF-8; empty for authentication failure */
} zaq_error;

/* The interface this library implements (compare with ZAQ_INTERFACE_HASH). */
ZAQ_API uint64_t zaq_interface_hash(void);

/* Library start-up: loads the crypto back end. Idempotent; safe from several threads. */
ZAQ_API int zaq_library_start(zaq_error* err);

/* Checks that every algorithm this library offers is present in the back end. */
ZAQ_API int zaq_init(zaq_error* err);

ZAQ_API int zaq_aead_encrypt(int32_t algorithm, const uint8_t* key, size_t key_len,
                             const uint8_t* nonce, size_t nonce_len, const uint8_t* plaintext,
                             size_t plaintext_len, const uint8_t* ad, size_t ad_len, uint8_t* out,
                             size_t out_cap, size_t* out_len, zaq_error* err);

/* `ciphertext` is the ciphertext followed by its 16-byte tag. */
ZAQ_API int zaq_aead_decrypt(int32_t algorithm, const uint8_t* key, size_t key_len,
                             const uint8_t* nonce, size_t nonce_len, const uint8_t* ciphertext,
                             size_t ciphertext_len, const uint8_t* ad, size_t ad_len, uint8_t* out,
                             size_t out_cap, size_t* out_len, zaq_error* err);

ZAQ_API int zaq_mac_compute(int32_t algorithm, const uint8_t* key, size_t key_len,
                            const uint8_t* data, size_t data_len, uint8_t* out, size_t out_cap,
                            size_t* out_len, zaq_error* err);

/* `*matches` becomes 1 when `tag` is the MAC of `data` under `key`, else 0 (not a failure). */
ZAQ_API int zaq_mac_verify(int32_t algorithm, const uint8_t* key, size_t key_len,
                           const uint8_t* data, size_t data_len, const uint8_t* tag, size_t tag_len,
                           int* matches, zaq_error* err);

ZAQ_API int zaq_hash(int32_t algorithm, const uint8_t* data, size_t data_len, uint8_t* out,
                     size_t out_cap, size_t* out_len, zaq_error* err);

/* ---- Self test: known-answer vectors from the public standards ---- */

/* What a vector exercises. Byte fields are lower-case hexadecimal texts. */
#define ZAQ_KAT_AEAD 0      /* algorithm: AEAD number; key, nonce, ad, input -> expected ct||tag */
#define ZAQ_KAT_MAC 1       /* algorithm: MAC number; key, input -> expected tag */
#define ZAQ_KAT_HASH 2      /* algorithm: hash number; input -> expected digest */
#define ZAQ_KAT_HCHACHA20 3 /* key, nonce (16 bytes) -> expected 32-byte subkey */
#define ZAQ_KAT_X25519 4    /* key = scalar, input = u-coordinate -> expected shared value */
#define ZAQ_KAT_ARGON2ID 5  /* input = password, nonce = salt, key = secret, ad -> expected tag */

typedef struct zaq_kat_vector {
  uint32_t algorithm_id;      /* number reported in the result */
  const char* algorithm_name; /* name reported in the result */
  int32_t kind;               /* ZAQ_KAT_* */
  int32_t algorithm;          /* AEAD, MAC or hash number, where the kind has one */
  const char* key_hex;
  const char* nonce_hex;
  const char* ad_hex;
  const char* input_hex;
  const char* expected_hex;
  uint32_t argon2_t_cost; /* Argon2id only: iterations, memory in KiB, lanes */
  uint32_t argon2_m_cost;
  uint32_t argon2_lanes;
} zaq_kat_vector;

typedef struct zaq_algo_test_result {
  uint32_t algorithm_id;
  char algorithm_name[ZAQ_NAME_BYTES];
  int passed;
  int has_error_message;
  char error_message[ZAQ_ERROR_TEXT_BYTES];
} zaq_algo_test_result;

typedef struct zaq_self_test_report {
  char provider_name[ZAQ_NAME_BYTES];
  size_t result_count;
  zaq_algo_test_result* results;
  int all_passed; /* 1 only when there are results and every one passed */
} zaq_self_test_report;

/* The built-in vectors (static storage; never freed). */
ZAQ_API const zaq_kat_vector* zaq_self_test_vectors(size_t* count);

/* Runs the given vectors, one result per vector in order. Free the report with
 * zaq_self_test_report_free. */
ZAQ_API int zaq_self_test_run(const zaq_kat_vector* vectors, size_t count,
                              zaq_self_test_report** report, zaq_error* err);

/* Runs the built-in vectors. */
ZAQ_API int zaq_self_test(zaq_self_test_report** report, zaq_error* err);

ZAQ_API void zaq_self_test_report_free(zaq_self_test_report* report);

#ifdef __cplusplus
}
#endif

#endif /* ZAQ_CRYPTOGRAPHY_H */
