#include "libqvx/libqvx.h"

char *qv_strchr(const char *s, int c) {
    const char target = static_cast<char>(c);

    while (*s != target) {
        if (*s == '\0') {
            return nullptr;
        }
        ++s;
    }
    // The result points into the caller's string, as the C routine does.
    return const_cast<char *>(s);
}
