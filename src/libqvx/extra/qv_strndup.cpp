#include "libqvx/libqvx.h"

#include <cstdlib>

// An empty source gives null: the line reader relies on it to drop empty texts.
char *qv_strndup(const char *src, size_t n) {
    if (src[0] == '\0') {
        return nullptr;
    }
    size_t len = 0;
    while (len < n && src[len] != '\0') {
        ++len;
    }
    char *copy = static_cast<char *>(malloc(len + 1));
    if (copy == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < len; ++i) {
        copy[i] = src[i];
    }
    copy[len] = '\0';
    return copy;
}
