#include "libqvx/libqvx.h"

// The terminator is never reported, so c == 0 gives -1.
ssize_t qv_strchri(const char *str, char c) {
    if (str == nullptr || c == '\0') {
        return -1;
    }
    for (ssize_t i = 0; str[i] != '\0'; ++i) {
        if (str[i] == c) {
            return i;
        }
    }
    return -1;
}
