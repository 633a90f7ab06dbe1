/*
 * Grows a byte buffer by doubling into a fresh block, so a failed allocation leaves the old text
 * intact.
 */
#include <cstdint>  // SIZE_MAX
#include <cstdlib>
#include <cstring>  // memcpy

#include "utils/utils.h"

bool qv_bytes_append(t_bytes *buf, const char *bytes, size_t n) {
    // Equality grows too, which keeps the spare byte: 128 bytes into an empty buffer take a block
    // of 256.
    if (n >= buf->cap - buf->len) {
        size_t cap = buf->cap == 0 ? 128 : buf->cap;
        while (n >= cap - buf->len) {
            if (cap > SIZE_MAX / 2) {
                return false;
            }
            cap *= 2;
        }
        char *bigger = static_cast<char *>(malloc(cap));
        if (bigger == nullptr) {
            return false;
        }
        if (buf->len > 0) {
            memcpy(bigger, buf->text, buf->len);
        }
        // From here bytes must not point into the old text.
        free(buf->text);
        buf->text = bigger;
        buf->cap = cap;
    }
    memcpy(buf->text + buf->len, bytes, n);
    buf->len += n;
    return true;
}

void qv_bytes_release(t_bytes *buf) {
    free(buf->text);
    *buf = t_bytes{};
}
