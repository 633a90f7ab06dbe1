/*
 * Copies s into a zeroed block one byte longer, so the terminator is already in place.
 */
#include "libqvx/libqvx.h"

char *qv_strdup(const char *s) {
    const size_t len = qv_strlen(s);
    char *copy = static_cast<char *>(qv_calloc(len + 1, 1));

    if (copy == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < len; ++i) {
        copy[i] = s[i];
    }
    return copy;
}
