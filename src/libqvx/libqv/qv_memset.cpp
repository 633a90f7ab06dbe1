/*
 * Fills n bytes with the low byte of c, so 256 writes zeros.
 */
#include "libqvx/libqvx.h"

void *qv_memset(void *s, int c, size_t n) {
    unsigned char *bytes = static_cast<unsigned char *>(s);

    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>(c);
    }
    return s;
}
