/*
 * Linear search that answers 0 for a NUL c before reading str.
 */
#include "libqvx/libqvx.h"

int qv_is_in(const char *str, char c) {
    if (c == '\0') {
        return 0;
    }
    for (; *str != '\0'; ++str) {
        if (*str == c) {
            return 1;
        }
    }
    return 0;
}
