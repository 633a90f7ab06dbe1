/*
 * Skips leading spaces, then tests for the terminator; a tab is content.
 */
#include "utils/utils.h"

int qv_str_is_empty(const char *str) {
    size_t i = 0;
    while (str[i] == ' ') {
        ++i;
    }
    return str[i] == '\0' ? 1 : 0;
}
