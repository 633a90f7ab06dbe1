#include "libqvx/libqvx.h"

// Bytes compare as unsigned chars (0 to 255); callers only test the result against 0.
int qv_strncmp(const char *s1, const char *s2, size_t n) {
    size_t i = 0;

    if (n == 0) {
        return 0;
    }
    while (i + 1 < n && s1[i] == s2[i] && s1[i] != '\0') {
        ++i;
    }
    return static_cast<unsigned char>(s1[i]) - static_cast<unsigned char>(s2[i]);
}
