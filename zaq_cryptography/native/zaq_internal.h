/* Helpers shared by the library's own sources; not part of the interface. */
#ifndef ZAQ_INTERNAL_H
#define ZAQ_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "zaq_cryptography.h"

/* Fills `err` (when given) and answers ZAQ_FAILED. */
int zaq_fail(zaq_error* err, int32_t tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* A pointer that is NULL with a non-zero length is a caller error. */
int zaq_check_buffer(const void* p, size_t len, const char* what, zaq_error* err);

/* HChaCha20: the 32-byte subkey of `key` (32 bytes) and `nonce16` (16 bytes). */
void zaq_hchacha20(const uint8_t key[32], const uint8_t nonce16[16], uint8_t out[32]);

/* Constant-time equality of two buffers of the same length. */
int zaq_equal_ct(const uint8_t* a, const uint8_t* b, size_t len);

#endif /* ZAQ_INTERNAL_H */
