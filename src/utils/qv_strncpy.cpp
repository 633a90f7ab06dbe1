/*
 * Copies by count alone, so src needs n readable bytes.
 */
#include "utils/utils.h"

size_t qv_strncpy(char *dst, const char *src, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        dst[i] = src[i];
    }
    return n;
}
