/*
 * Scans forward to the first match; searching for the terminator gives -1.
 */
#include "utils/utils.h"

ssize_t qv_strnchr(const char *str, char c) {
    for (ssize_t i = 0; str[i] != '\0'; ++i) {
        if (str[i] == c) {
            return i;
        }
    }
    return -1;
}
