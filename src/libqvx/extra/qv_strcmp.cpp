#include "libqvx/libqvx.h"

// Bytes compare as SIGNED chars: 0x80..0xFF sort before ASCII and even before the end of
// the other string. The environment list's order depends on this; keep it.
int qv_strcmp(const char *s1, const char *s2) {
    size_t i = 0;

    while (s1[i] != '\0' && s1[i] == s2[i]) {
        ++i;
    }
    return static_cast<signed char>(s1[i]) - static_cast<signed char>(s2[i]);
}
