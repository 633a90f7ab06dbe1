/*
 * Zeroes n bytes through qv_memset; an n of 0 writes nothing.
 */
#include "libqvx/libqvx.h"

void qv_bzero(void *s, size_t n) {
    qv_memset(s, 0, n);
}
