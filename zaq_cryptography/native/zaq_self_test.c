/* Known-answer self test over vectors published with the standards of each algorithm. */
#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zaq_internal.h"

/* RFC 8439 section 2.8.2 and the XChaCha20-Poly1305 draft's appendix A.3.1 share this text. */
#define SUNSCREEN_HEX                                                                \
  "4c616469657320616e642047656e746c656d656e206f662074686520636c617373206f6620273939" \
  "3a204966204920636f756c64206f6666657220796f75206f6e6c79206f6e652074697020666f7220" \
  "746865206675747572652c2073756e73637265656e20776f756c642062652069742e"
#define RFC8439_KEY_HEX "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"

/* Runs known-answer vectors through the library and reports one result for each. A vector's
   hexadecimal fields are decoded into heap buffers, its kind selects a test function, and that
   function returns 1 or writes a reason and returns 0. AEAD, MAC, hash and HChaCha20 vectors
   exercise the library's own functions, while X25519 and Argon2id call OpenSSL and the Argon2
   library directly. A failing vector does not stop the run; it only clears the report's overall
   flag. The caller owns the finished report and releases it with the matching free function. */
static const zaq_kat_vector builtin_vectors[] = {
    /* NIST GCM specification, test case 16 (AES-256, 96-bit IV, associated data). */
    {12, "AES-256-GCM", ZAQ_KAT_AEAD, ZAQ_AEAD_AES_GCM_256,
     "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
     "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
     "76fc6ece0f4e1768cddf8853bb2d551b",
     0, 0, 0},
    /* RFC 8439 section 2.8.2. */
    {13, "ChaCha20-Poly1305", ZAQ_KAT_AEAD, ZAQ_AEAD_CHACHA20_POLY1305, RFC8439_KEY_HEX,
     "070000004041424344454647", "50515253c0c1c2c3c4c5c6c7", SUNSCREEN_HEX,
     "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
     "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
     "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
     "3ff4def08e4b7a9de576d26586cec64b6116"
     "1ae10b594f09e26a7e902ecbd0600691",
     0, 0, 0},
    /* XChaCha20-Poly1305 draft, section 2.2.1. */
    {4, "HChaCha20", ZAQ_KAT_HCHACHA20, 0,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "000000090000004a0000000031415927", NULL, NULL,
     "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc", 0, 0, 0},
    /* XChaCha20-Poly1305 draft, appendix A.3.1. */
    {14, "XChaCha20-Poly1305", ZAQ_KAT_AEAD, ZAQ_AEAD_XCHACHA20_POLY1305, RFC8439_KEY_HEX,
     "404142434445464748494a4b4c4d4e4f5051525354555657", "50515253c0c1c2c3c4c5c6c7", SUNSCREEN_HEX,
     "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
     "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
     "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
     "21f9664c97637da9768812f615c68b13b52e"
     "c0875924c1c7987947deafd8780acf49",
     0, 0, 0},
    /* RFC 4231, test case 2. */
    {30, "HMAC-SHA256", ZAQ_KAT_MAC, ZAQ_MAC_HMAC_SHA256, "4a656665", NULL, NULL,
     "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", 0, 0, 0},
    {32, "HMAC-SHA512", ZAQ_KAT_MAC, ZAQ_MAC_HMAC_SHA512, "4a656665", NULL, NULL,
     "7768617420646f2079612077616e7420666f72206e6f7468696e673f",
     "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
     "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737",
     0, 0, 0},
    /* FIPS 180-4 example "abc". */
    {42, "SHA512", ZAQ_KAT_HASH, ZAQ_HASH_SHA512, NULL, NULL, NULL, "616263",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     0, 0, 0},
    /* RFC 7693 appendix A. */
    {43, "BLAKE2b-Hash", ZAQ_KAT_HASH, ZAQ_HASH_BLAKE2B_512, NULL, NULL, NULL, "616263",
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
     "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923",
     0, 0, 0},
    /* RFC 7748 section 5.2, first vector. */
    {50, "X25519", ZAQ_KAT_X25519, 0,
     "a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4", NULL, NULL,
     "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
     "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552", 0, 0, 0},
    /* RFC 9106 section 5.3. */
    {1, "Argon2id", ZAQ_KAT_ARGON2ID, 0, "0303030303030303", "02020202020202020202020202020202",
     "040404040404040404040404", "0101010101010101010101010101010101010101010101010101010101010101",
     "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659", 3, 32, 4},
};

/* A decoded hexadecimal field. */
typedef struct bytes {
  /* Heap memory owned by this record, released at the end of run_vector. NULL with length 0 stands
     for a field the vector does not have. */
  uint8_t* p;
  size_t len;
} bytes;

/* The result is 0 to 15, so -1 can mark a character that is not a digit. Both letter cases are
   accepted. */
static int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Anything but pairs of hexadecimal digits is refused. */
static int decode_hex(const char* hex, bytes* out) {
  out->p = NULL;
  out->len = 0;
  /* An absent field is valid and decodes to no bytes; whether a test can do without it is decided
     later. */
  if (!hex) return 1;
  /* The extra byte keeps the request above zero, so a NULL answer can only mean that memory ran
     out. */
  out->p = malloc(strlen(hex) / 2 + 1);
  if (!out->p) return 0;
  int high = -1;
  for (const char* c = hex; *c; ++c) {
    int v = hex_value(*c);
    /* The buffer stays in the output record on this path too, and the caller frees it whether or
       not decoding succeeded. */
    if (v < 0) return 0;
    if (high < 0) {
      high = v;
    } else {
      /* The first digit of a pair is the upper half: "4a" gives 4 << 4 | 10 = 0x4a. The HMAC key
         "4a656665" therefore becomes four bytes. */
      out->p[out->len++] = (uint8_t)(high << 4 | v);
      high = -1;
    }
  }
  /* A digit still waiting for its partner means an odd number of digits, which is refused. */
  return high < 0;
}

static int same(const uint8_t* a, size_t a_len, const bytes* b) {
  /* The zero-length case is settled before memcmp because an absent field has a NULL pointer,
     which memcmp must not be given. */
  return a_len == b->len && (a_len == 0 || memcmp(a, b->p, a_len) == 0);
}

/* Writes why a test failed; answers 0 (failed). */
static int why(char* message, const char* text, const zaq_error* err) {
  /* With both parts the text takes at most 100 + 2 + 150 characters and a NUL, 253 bytes, so it
     fits the 256-byte message. The second part is left out when the library gave no text, as when
     a call succeeded but its result was wrong. */
  if (err && err->text[0])
    snprintf(message, ZAQ_ERROR_TEXT_BYTES, "%.100s: %.150s", text, err->text);
  else
    snprintf(message, ZAQ_ERROR_TEXT_BYTES, "%s", text);
  return 0;
}

/* Positions of the decoded fields. The order must match the texts array in run_vector, which is
   filled by position. */
enum { F_KEY, F_NONCE, F_AD, F_INPUT, F_EXPECTED, F_COUNT };

/* Works in both directions: encrypts the input and compares, decrypts the known answer and
   compares, then damages the tag and expects a refusal. Each step runs only if the one before it
   passed, and every path after the allocation reaches the single free at the end. */
static int test_aead(const zaq_kat_vector* v, bytes* f, char* message) {
  zaq_error err = {0, ""};
  size_t n = 0;
  /* One buffer serves encryption and decryption, so its size covers both. For the AES-256-GCM
     vector it is 60 + 76 + 16 = 152 bytes, where encryption needs 76 and decryption 60. */
  size_t cap = f[F_INPUT].len + f[F_EXPECTED].len + ZAQ_AEAD_TAG_BYTES;
  uint8_t* out = malloc(cap);
  int ok = 0;
  if (!out) return why(message, "out of memory", NULL);
  if (zaq_aead_encrypt(v->algorithm, f[F_KEY].p, f[F_KEY].len, f[F_NONCE].p, f[F_NONCE].len,
                       f[F_INPUT].p, f[F_INPUT].len, f[F_AD].p, f[F_AD].len, out, cap, &n, &err)) {
    why(message, "encryption failed", &err);
  } else if (!same(out, n, &f[F_EXPECTED])) {
    why(message, "ciphertext differs from the known answer", NULL);
  } else if (zaq_aead_decrypt(v->algorithm, f[F_KEY].p, f[F_KEY].len, f[F_NONCE].p, f[F_NONCE].len,
                              f[F_EXPECTED].p, f[F_EXPECTED].len, f[F_AD].p, f[F_AD].len, out, cap,
                              &n, &err)) {
    why(message, "decryption of the known answer failed", &err);
  } else if (!same(out, n, &f[F_INPUT])) {
    why(message, "decryption differs from the known plaintext", NULL);
  } else {
    /* The last byte belongs to the tag, so flipping one bit leaves the ciphertext itself intact.
       Only the decoded copy changes, not the vector, and this has to stay the last step because
       the known answer is spoilt afterwards. */
    f[F_EXPECTED].p[f[F_EXPECTED].len - 1] ^= 1;
    int rc = zaq_aead_decrypt(v->algorithm, f[F_KEY].p, f[F_KEY].len, f[F_NONCE].p, f[F_NONCE].len,
                              f[F_EXPECTED].p, f[F_EXPECTED].len, f[F_AD].p, f[F_AD].len, out, cap,
                              &n, &err);
    /* Refusal alone is not enough: a failure with another tag, such as invalid input, would not
       show that the authentication check works. */
    if (rc == ZAQ_OK || err.tag != ZAQ_ERR_AUTHENTICATION_FAILED)
      why(message, "a damaged tag was not rejected as an authentication failure", NULL);
    else
      ok = 1;
  }
  free(out);
  return ok;
}

static int test_mac(const zaq_kat_vector* v, bytes* f, char* message) {
  zaq_error err = {0, ""};
  uint8_t out[ZAQ_MAX_DIGEST_BYTES];
  size_t n = 0;
  int matches = 0;
  if (zaq_mac_compute(v->algorithm, f[F_KEY].p, f[F_KEY].len, f[F_INPUT].p, f[F_INPUT].len, out,
                      sizeof out, &n, &err))
    return why(message, "MAC failed", &err);
  if (!same(out, n, &f[F_EXPECTED])) return why(message, "MAC differs from the known answer", NULL);
  /* Two different outcomes end here: the call itself failing, and a call that succeeds but reports
     no match. In the second case there is no error text to append. */
  if (zaq_mac_verify(v->algorithm, f[F_KEY].p, f[F_KEY].len, f[F_INPUT].p, f[F_INPUT].len,
                     f[F_EXPECTED].p, f[F_EXPECTED].len, &matches, &err) ||
      !matches)
    return why(message, "the known MAC did not verify", &err);
  /* The length stays the same, so the verifier cannot reject this MAC by length and has to notice
     the single changed bit. */
  out[0] ^= 1;
  if (zaq_mac_verify(v->algorithm, f[F_KEY].p, f[F_KEY].len, f[F_INPUT].p, f[F_INPUT].len, out, n,
                     &matches, &err) ||
      matches)
    return why(message, "a damaged MAC verified", &err);
  return 1;
}

static int test_hash(const zaq_kat_vector* v, bytes* f, char* message) {
  zaq_error err = {0, ""};
  uint8_t out[ZAQ_MAX_DIGEST_BYTES];
  size_t n = 0;
  if (zaq_hash(v->algorithm, f[F_INPUT].p, f[F_INPUT].len, out, sizeof out, &n, &err))
    return why(message, "hash failed", &err);
  if (!same(out, n, &f[F_EXPECTED]))
    return why(message, "digest differs from the known answer", NULL);
  return 1;
}

static int test_hchacha20(bytes* f, char* message) {
  /* zaq_hchacha20 takes no lengths and returns no error, so fields of another size must be stopped
     before the call. */
  if (f[F_KEY].len != 32 || f[F_NONCE].len != 16)
    return why(message, "vector needs a 32-byte key and a 16-byte nonce", NULL);
  uint8_t out[32];
  zaq_hchacha20(f[F_KEY].p, f[F_NONCE].p, out);
  if (!same(out, sizeof out, &f[F_EXPECTED]))
    return why(message, "subkey differs from the known answer", NULL);
  return 1;
}

/* Derives the shared value from the key field as the private scalar and the input field as the
   peer's public u-coordinate. */
static int test_x25519(bytes* f, char* message) {
  EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, NULL, f[F_KEY].p, f[F_KEY].len);
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, NULL, f[F_INPUT].p, f[F_INPUT].len);
  /* A key OpenSSL refuses, for instance one of the wrong length, comes back as NULL and must not
     reach the context. The chain below then stops at its first missing part. */
  EVP_PKEY_CTX* ctx = own ? EVP_PKEY_CTX_new(own, NULL) : NULL;
  uint8_t out[32];
  /* In and out: the room available before the derivation, the number of bytes written after it. */
  size_t n = sizeof out;
  int ok = ctx && peer && EVP_PKEY_derive_init(ctx) == 1 &&
           EVP_PKEY_derive_set_peer(ctx, peer) == 1 && EVP_PKEY_derive(ctx, out, &n) == 1;
  /* These calls accept NULL, so one clean-up serves success and every partial failure. */
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  EVP_PKEY_free(own);
  if (!ok) return why(message, "key agreement failed", NULL);
  if (!same(out, n, &f[F_EXPECTED]))
    return why(message, "shared value differs from the known answer", NULL);
  return 1;
}

static int test_argon2id(const zaq_kat_vector* v, bytes* f, char* message) {
  /* The expected tag's length decides how much output is requested, so it is limited to the size
     of the local buffer before being used. */
  if (f[F_EXPECTED].len == 0 || f[F_EXPECTED].len > 1024)
    return why(message, "vector has no usable expected tag", NULL);
  uint8_t out[1024];
  argon2_context ctx;
  /* Members not set below must be zero: this selects Argon2's own memory allocation and its
     default flags. */
  memset(&ctx, 0, sizeof ctx);
  ctx.out = out;
  ctx.outlen = (uint32_t)f[F_EXPECTED].len;
  ctx.pwd = f[F_INPUT].p;
  ctx.pwdlen = (uint32_t)f[F_INPUT].len;
  ctx.salt = f[F_NONCE].p;
  ctx.saltlen = (uint32_t)f[F_NONCE].len;
  ctx.secret = f[F_KEY].p;
  ctx.secretlen = (uint32_t)f[F_KEY].len;
  ctx.ad = f[F_AD].p;
  ctx.adlen = (uint32_t)f[F_AD].len;
  ctx.t_cost = v->argon2_t_cost;
  ctx.m_cost = v->argon2_m_cost;
  ctx.lanes = v->argon2_lanes;
  /* One thread per lane; the built-in vector uses 3 passes over 32 KiB with 4 lanes. The thread
     count affects speed, while the lane count changes the tag. */
  ctx.threads = v->argon2_lanes;
  ctx.version = ARGON2_VERSION_13;
  int rc = argon2id_ctx(&ctx);
  if (rc != ARGON2_OK) {
    snprintf(message, ZAQ_ERROR_TEXT_BYTES, "Argon2id failed: %s", argon2_error_message(rc));
    return 0;
  }
  if (!same(out, f[F_EXPECTED].len, &f[F_EXPECTED]))
    return why(message, "tag differs from the known answer", NULL);
  return 1;
}

/* Fills one result completely, whatever happens: identity first, then the verdict and, on failure,
   a reason. Problems in the vector itself are recorded as a failed test rather than returned to
   the caller. */
static void run_vector(const zaq_kat_vector* v, zaq_algo_test_result* r) {
  r->algorithm_id = v->algorithm_id;
  snprintf(r->algorithm_name, sizeof r->algorithm_name, "%s",
           v->algorithm_name ? v->algorithm_name : "");
  const char* texts[F_COUNT] = {v->key_hex, v->nonce_hex, v->ad_hex, v->input_hex, v->expected_hex};
  bytes f[F_COUNT];
  int decoded = 1;
  /* The & form does not short-circuit, so every field is decoded even after one has failed. That
     matters because the clean-up loop frees all the pointers, and one that was skipped would be
     uninitialised. */
  for (int i = 0; i < F_COUNT; ++i) decoded &= decode_hex(texts[i], &f[i]);
  char* message = r->error_message;
  int passed = 0;
  /* Each kind compares with a known answer, so a vector without one is malformed. This also lets
     the AEAD test index the last expected byte. */
  if (!decoded || f[F_EXPECTED].len == 0) {
    why(message, "vector is malformed", NULL);
  } else {
    switch (v->kind) {
      case ZAQ_KAT_AEAD:
        passed = test_aead(v, f, message);
        break;
      case ZAQ_KAT_MAC:
        passed = test_mac(v, f, message);
        break;
      case ZAQ_KAT_HASH:
        passed = test_hash(v, f, message);
        break;
      case ZAQ_KAT_HCHACHA20:
        passed = test_hchacha20(f, message);
        break;
      case ZAQ_KAT_X25519:
        passed = test_x25519(f, message);
        break;
      case ZAQ_KAT_ARGON2ID:
        passed = test_argon2id(v, f, message);
        break;
      default:
        why(message, "unknown kind of vector", NULL);
    }
  }
  for (int i = 0; i < F_COUNT; ++i) free(f[i].p);
  r->passed = passed;
  r->has_error_message = !passed;
  if (passed) r->error_message[0] = '\0';
}

const zaq_kat_vector* zaq_self_test_vectors(size_t* count) {
  if (count) *count = sizeof builtin_vectors / sizeof *builtin_vectors;
  return builtin_vectors;
}

/* ZAQ_OK means that the run finished, not that the tests passed; callers have to read all_passed
   for that. On failure the report pointer, if there is one, is left NULL. */
int zaq_self_test_run(const zaq_kat_vector* vectors, size_t count, zaq_self_test_report** report,
                      zaq_error* err) {
  if (!report) return zaq_fail(err, ZAQ_ERR_INVALID_INPUT, "report pointer is missing");
  *report = NULL;
  if (zaq_check_buffer(vectors, count, "vectors", err)) return ZAQ_FAILED;
  zaq_self_test_report* r = calloc(1, sizeof *r);
  /* Skipped for zero vectors, since calloc may answer NULL for an empty request and that would
     look like running out of memory. */
  if (r && count > 0) r->results = calloc(count, sizeof *r->results);
  if (!r || (count > 0 && !r->results)) {
    /* Either this is NULL, which free accepts, or its results array is, so nothing else needs
       releasing. */
    free(r);
    return zaq_fail(err, ZAQ_ERR_INTERNAL, "out of memory");
  }
  snprintf(r->provider_name, sizeof r->provider_name, "zaq_cryptography (%s)",
           OpenSSL_version(OPENSSL_VERSION));
  r->result_count = count;
  /* Starts as true only if there is something to run, so an empty run does not count as passed; a
     single failure below clears it for good. */
  r->all_passed = count > 0;
  for (size_t i = 0; i < count; ++i) {
    run_vector(&vectors[i], &r->results[i]);
    if (!r->results[i].passed) r->all_passed = 0;
  }
  *report = r;
  return ZAQ_OK;
}

int zaq_self_test(zaq_self_test_report** report, zaq_error* err) {
  size_t count = 0;
  const zaq_kat_vector* vectors = zaq_self_test_vectors(&count);
  return zaq_self_test_run(vectors, count, report, err);
}

void zaq_self_test_report_free(zaq_self_test_report* report) {
  if (!report) return;
  /* The array has to go first, because its address is stored in the report. */
  free(report->results);
  free(report);
}
