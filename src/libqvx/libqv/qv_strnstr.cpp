#include "libqvx/libqvx.h"

char *qv_strnstr(const char *big, const char *little, size_t len) {
    const size_t little_len = qv_strlen(little);

    if (little_len == 0) {
        return const_cast<char *>(big);
    }
    // qv_strncmp stops at the end of big, so a match is never sought past its NUL.
    for (size_t i = 0; i < len && big[i] != '\0' && little_len <= len - i; ++i) {
        if (qv_strncmp(big + i, little, little_len) == 0) {
            return const_cast<char *>(big + i);
        }
    }
    return nullptr;
}
