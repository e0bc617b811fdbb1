/* AEAD encryption and decryption: AES-256-GCM, ChaCha20-Poly1305 and XChaCha20-Poly1305. */
#include <limits.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pthread.h>
#include <string.h>

#include "zaq_internal.h"

typedef struct aead_spec {
  const char* name;
  size_t nonce_len;
} aead_spec;

/* The description of `algorithm`, or NULL after filling `err`. */
static const aead_spec* aead_lookup(int32_t algorithm, zaq_error* err) {
  /* Indexed directly by the algorithm number, so the row order must match the ZAQ_AEAD_ constants
     and the range check below must match the table's length. */
  static const aead_spec specs[] = {
      {"AES-256-GCM", 12}, {"ChaCha20-Poly1305", 12}, {"XChaCha20-Poly1305", 24}};
  /* Tested before the range check, so that this algorithm gets its own error code instead of the
     one for unknown numbers. */
  if (algorithm == ZAQ_AEAD_ASCON_128A) {
    zaq_fail(err, ZAQ_ERR_FEATURE_NOT_COMPILED, "Ascon-128a is not compiled into this library");
    return NULL;
  }
  if (algorithm < 0 || algorithm > ZAQ_AEAD_XCHACHA20_POLY1305) {
    zaq_fail(err, ZAQ_ERR_UNSUPPORTED_ALGORITHM, "unknown AEAD algorithm %d", (int)algorithm);
    return NULL;
  }
  return &specs[algorithm];
}

/* Builds the word byte by byte, so the result depends on neither host byte order nor alignment:
   bytes 01 02 03 04 give 0x04030201. */
static uint32_t load32_le(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void store32_le(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

/* n must be from 1 to 31, since shifting a 32-bit value by 32 is undefined. */
#define ROTL32(v, n) (((v) << (n)) | ((v) >> (32 - (n))))
/* Updates its four words in place. It expands to several statements and evaluates its arguments
   repeatedly, so pass plain words and keep it out of an unbraced if or loop body. */
#define QUARTER_ROUND(a, b, c, d) \
  a += b;                         \
  d = ROTL32(d ^ a, 16);          \
  c += d;                         \
  b = ROTL32(b ^ c, 12);          \
  a += b;                         \
  d = ROTL32(d ^ a, 8);           \
  c += d;                         \
  b = ROTL32(b ^ c, 7)

/* The back end has no HChaCha20 of its own: it is the ChaCha20 block function without the
 * final addition, keeping words 0-3 and 12-15. */
void zaq_hchacha20(const uint8_t key[32], const uint8_t nonce16[16], uint8_t out[32]) {
  /* Words 0-3 are constants, 4-11 the key and 12-15 the 16-byte nonce, which takes the places
     ChaCha20 uses for its counter and nonce. */
  uint32_t x[16] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
  for (int i = 0; i < 8; ++i) x[4 + i] = load32_le(key + 4 * i);
  for (int i = 0; i < 4; ++i) x[12 + i] = load32_le(nonce16 + 4 * i);
  /* Ten passes of one column round and one diagonal round make ChaCha20's 20 rounds. */
  for (int round = 0; round < 10; ++round) {
    QUARTER_ROUND(x[0], x[4], x[8], x[12]);
    QUARTER_ROUND(x[1], x[5], x[9], x[13]);
    QUARTER_ROUND(x[2], x[6], x[10], x[14]);
    QUARTER_ROUND(x[3], x[7], x[11], x[15]);
    /* The diagonals take their second, third and fourth words one, two and three columns further
       on, which mixes the columns with each other. */
    QUARTER_ROUND(x[0], x[5], x[10], x[15]);
    QUARTER_ROUND(x[1], x[6], x[11], x[12]);
    QUARTER_ROUND(x[2], x[7], x[8], x[13]);
    QUARTER_ROUND(x[3], x[4], x[9], x[14]);
  }
  /* Words 0-3 fill output bytes 0-15, and words 12-15 fill bytes 16-31. */
  for (int i = 0; i < 4; ++i) {
    store32_le(out + 4 * i, x[i]);
    store32_le(out + 16 + 4 * i, x[12 + i]);
  }
  /* Without the final addition the rounds can be run backwards, so the full state would reveal the
     key. OPENSSL_cleanse is used because a compiler may drop a plain memset of a dying array. */
  OPENSSL_cleanse(x, sizeof x);
}

/* Everything one call needs once the algorithm's own key and nonce are settled. */
typedef struct aead_call {
  const EVP_CIPHER* cipher;
  /* The caller's own key, or the derived subkey for XChaCha20-Poly1305. */
  uint8_t key[32];
  uint8_t nonce[12];
} aead_call;

/* The back end looks an algorithm up by name at every start of a context given one of its
 * built-in descriptions; fetched once here, the lookup is gone from every call. Kept for the
 * life of the process. */
static EVP_CIPHER* fetched_aes_gcm;
static EVP_CIPHER* fetched_chacha20_poly1305;
/* Makes the fetch run once even when several threads start together; the others wait until it is
   done. */
static pthread_once_t fetch_once = PTHREAD_ONCE_INIT;

static void fetch_ciphers(void) {
  /* A failed fetch leaves NULL, and aead_cipher() then falls back to the built-in description. */
  fetched_aes_gcm = EVP_CIPHER_fetch(NULL, "AES-256-GCM", NULL);
  fetched_chacha20_poly1305 = EVP_CIPHER_fetch(NULL, "ChaCha20-Poly1305", NULL);
}

static const EVP_CIPHER* aead_cipher(int32_t algorithm) {
  pthread_once(&fetch_once, fetch_ciphers);
  if (algorithm == ZAQ_AEAD_AES_GCM_256)
    return fetched_aes_gcm ? fetched_aes_gcm : EVP_aes_256_gcm();
  /* XChaCha20-Poly1305 uses this cipher too, because aead_prepare() has already reduced it to a
     subkey and a 12-byte nonce. */
  return fetched_chacha20_poly1305 ? fetched_chacha20_poly1305 : EVP_chacha20_poly1305();
}

/* Checks every argument, then settles the algorithm's own key and nonce. */
static int aead_prepare(int32_t algorithm, const uint8_t* key, size_t key_len, const uint8_t* nonce,
                        size_t nonce_len, const uint8_t* data, size_t data_len, const uint8_t* ad,
                        size_t ad_len, aead_call* call, zaq_error* err) {
  /* The failing returns all come before key material reaches `call`, so the callers can return at
     once without wiping it. Keep new checks above the key setup. */
  const aead_spec* spec = aead_lookup(algorithm, err);
  if (!spec) return ZAQ_FAILED;
  if (zaq_check_buffer(key, key_len, "key", err) ||
      zaq_check_buffer(nonce, nonce_len, "nonce", err) ||
      zaq_check_buffer(data, data_len, "input", err) ||
      zaq_check_buffer(ad, ad_len, "associated data", err))
    return ZAQ_FAILED;
  /* The key setup below reads fixed sizes, so key and nonce lengths must match exactly. */
  if (key_len != 32)
    return zaq_fail(err, ZAQ_ERR_INVALID_KEY, "%s key must be 32 bytes, got %zu", spec->name,
                    key_len);
  if (nonce_len != spec->nonce_len)
    return zaq_fail(err, ZAQ_ERR_INVALID_NONCE, "%s nonce must be %zu bytes, got %zu", spec->name,
                    spec->nonce_len, nonce_len);
  /* The back end counts in int. */
  if (data_len > (size_t)INT_MAX - ZAQ_AEAD_TAG_BYTES || ad_len > (size_t)INT_MAX)
    return zaq_fail(err, ZAQ_ERR_INVALID_INPUT, "input too long");
  if (algorithm == ZAQ_AEAD_XCHACHA20_POLY1305) {
    /* XChaCha20-Poly1305: subkey from the first 16 nonce bytes, then ChaCha20-Poly1305 with
     * four zero bytes and the last 8 nonce bytes. */
    zaq_hchacha20(key, nonce, call->key);
    memset(call->nonce, 0, 4);
    memcpy(call->nonce + 4, nonce + 16, 8);
  } else {
    memcpy(call->key, key, 32);
    memcpy(call->nonce, nonce, 12);
  }
  call->cipher = aead_cipher(algorithm);
  return ZAQ_OK;
}

int zaq_aead_encrypt(int32_t algorithm, const uint8_t* key, size_t key_len, const uint8_t* nonce,
                     size_t nonce_len, const uint8_t* plaintext, size_t plaintext_len,
                     const uint8_t* ad, size_t ad_len, uint8_t* out, size_t out_cap,
                     size_t* out_len, zaq_error* err) {
  aead_call call;
  if (aead_prepare(algorithm, key, key_len, nonce, nonce_len, plaintext, plaintext_len, ad, ad_len,
                   &call, err))
    return ZAQ_FAILED;
  int rc = ZAQ_FAILED;
  /* NULL from the start, so an exit before the allocation can still pass it to
     EVP_CIPHER_CTX_free(), which ignores NULL. */
  EVP_CIPHER_CTX* ctx = NULL;
  /* The sum cannot wrap, because aead_prepare() capped the length. An empty plaintext still needs
     room for the tag. */
  if (!out || !out_len || out_cap < plaintext_len + ZAQ_AEAD_TAG_BYTES) {
    zaq_fail(err, ZAQ_ERR_INVALID_INPUT, "output buffer too small");
    goto done;
  }
  ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  /* The order is fixed: key and nonce, associated data (an update with NULL output), plaintext,
     final step, and then the tag, which exists only after that step. No nonce length is set, as 12
     bytes is the default for both ciphers. The ciphertext is as long as the plaintext, so the tag
     goes right behind it. */
  if (!ctx || EVP_EncryptInit_ex(ctx, call.cipher, NULL, call.key, call.nonce) != 1 ||
      (ad_len > 0 && EVP_EncryptUpdate(ctx, NULL, &n, ad, (int)ad_len) != 1) ||
      (plaintext_len > 0 && EVP_EncryptUpdate(ctx, out, &n, plaintext, (int)plaintext_len) != 1) ||
      EVP_EncryptFinal_ex(ctx, out + plaintext_len, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, ZAQ_AEAD_TAG_BYTES, out + plaintext_len) !=
          1) {
    zaq_fail(err, ZAQ_ERR_INTERNAL, "encryption failed in the crypto back end");
    goto done;
  }
  *out_len = plaintext_len + ZAQ_AEAD_TAG_BYTES;
  rc = ZAQ_OK;
done:
  EVP_CIPHER_CTX_free(ctx);
  /* `call` holds a copy of the key or the subkey, so success and failure both pass through here. */
  OPENSSL_cleanse(&call, sizeof call);
  return rc;
}

int zaq_aead_decrypt(int32_t algorithm, const uint8_t* key, size_t key_len, const uint8_t* nonce,
                     size_t nonce_len, const uint8_t* ciphertext, size_t ciphertext_len,
                     const uint8_t* ad, size_t ad_len, uint8_t* out, size_t out_cap,
                     size_t* out_len, zaq_error* err) {
  aead_call call;
  if (aead_prepare(algorithm, key, key_len, nonce, nonce_len, ciphertext, ciphertext_len, ad,
                   ad_len, &call, err))
    return ZAQ_FAILED;
  int rc = ZAQ_FAILED;
  EVP_CIPHER_CTX* ctx = NULL;
  /* Without this test the subtraction below would wrap around for a short input. */
  if (ciphertext_len < ZAQ_AEAD_TAG_BYTES) {
    zaq_fail(err, ZAQ_ERR_INVALID_INPUT, "ciphertext shorter than its %d-byte tag",
             ZAQ_AEAD_TAG_BYTES);
    goto done;
  }
  const size_t body_len = ciphertext_len - ZAQ_AEAD_TAG_BYTES;
  /* `out` may be NULL for an empty body, where only the tag and associated data are checked;
     out_len is still required. */
  if ((!out && body_len > 0) || !out_len || out_cap < body_len) {
    zaq_fail(err, ZAQ_ERR_INVALID_INPUT, "output buffer too small");
    goto done;
  }
  uint8_t tag[ZAQ_AEAD_TAG_BYTES];
  /* The tag is the last part of the input. EVP_CIPHER_CTX_ctrl() takes a non-const pointer, so it
     is given a copy. */
  memcpy(tag, ciphertext + body_len, sizeof tag);
  ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  /* Unlike in encryption, the tag is set before the final step, which compares it. Bytes written
     to `out` here are not yet authenticated. */
  if (!ctx || EVP_DecryptInit_ex(ctx, call.cipher, NULL, call.key, call.nonce) != 1 ||
      (ad_len > 0 && EVP_DecryptUpdate(ctx, NULL, &n, ad, (int)ad_len) != 1) ||
      (body_len > 0 && EVP_DecryptUpdate(ctx, out, &n, ciphertext, (int)body_len) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, ZAQ_AEAD_TAG_BYTES, tag) != 1) {
    zaq_fail(err, ZAQ_ERR_INTERNAL, "decryption failed in the crypto back end");
    goto done;
  }
  /* These ciphers put out no bytes at the final step; a local buffer avoids passing `out`, which
     may be NULL. */
  uint8_t final_block[16];
  if (EVP_DecryptFinal_ex(ctx, final_block, &n) != 1) {
    /* Nothing unauthenticated leaves the library. */
    if (body_len > 0) OPENSSL_cleanse(out, body_len);
    zaq_fail(err, ZAQ_ERR_AUTHENTICATION_FAILED, "%s", "");
    goto done;
  }
  *out_len = body_len;
  /* Reached only after the tag matched, so *out_len stays untouched on failure. */
  rc = ZAQ_OK;
done:
  EVP_CIPHER_CTX_free(ctx);
  OPENSSL_cleanse(&call, sizeof call);
  return rc;
}
