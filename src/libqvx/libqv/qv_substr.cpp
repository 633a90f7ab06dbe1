/*
 * Copies a slice of s, clamping start and length so nothing past the NUL is read.
 */
#include "libqvx/libqvx.h"

#include <cstdlib>

char *qv_substr(const char *s, unsigned int start, size_t len) {
    if (s == nullptr) {
        return nullptr;
    }
    const size_t s_len = qv_strlen(s);
    const size_t from = start < s_len ? start : s_len;
    // Subtracting avoids the overflow from + len could hit: "hello", start 3, len 10 gives 5 - 3 =
    // 2, "lo".
    const size_t count = len < s_len - from ? len : s_len - from;
    char *sub = static_cast<char *>(malloc(count + 1));
    if (sub == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < count; ++i) {
        sub[i] = s[from + i];
    }
    sub[count] = '\0';
    return sub;
}
