/*
 * Counts bytes before the NUL; taking null as 0 lets qv_strmerger measure before it checks.
 */
#include "libqvx/libqvx.h"

size_t qv_strlen(const char *s) {
    size_t len = 0;

    if (s == nullptr) {
        return 0;
    }
    while (s[len] != '\0') {
        ++len;
    }
    return len;
}
