/*
 * Classifies text in one pass, without handing back the value.
 */
#include "utils/utils.h"

#include <cstdint>

namespace {
constexpr int64_t kLargest = 2147483647;
}  // namespace

int qv_isspace(char c) {
    return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\v' ? 1 : 0;
}

int qv_atoi_check(const char *nptr) {
    size_t i = 0;
    while (qv_isspace(nptr[i]) != 0) {
        ++i;
    }
    bool sign_only = false;
    if (nptr[i] == '+' || nptr[i] == '-') {
        sign_only = true;
        ++i;
    }
    int64_t magnitude = 0;
    for (; nptr[i] >= '0' && nptr[i] <= '9'; ++i) {
        sign_only = false;
        magnitude = magnitude * 10 + (nptr[i] - '0');
        // Testing after each digit keeps magnitude at or below 21474836479, so int64_t cannot
        // overflow however many digits follow.
        if (magnitude > kLargest) {
            return kNumberTooLarge;
        }
    }
    // Trailing white space is refused too: "3 " gives kNotANumber, as does a lone "+".
    if (nptr[i] != '\0' || sign_only) {
        return kNotANumber;
    }
    return kNumber;
}
