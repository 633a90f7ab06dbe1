/*
 * Builds the result in one exact allocation, filled piece by piece.
 */
#include "utils/utils.h"

#include <cstdlib>

#include "libqvx/libqvx.h"

char *qv_strreplace(const char *str, const char *fill, size_t start, size_t stop) {
    const size_t len = qv_strlen(str);
    const size_t fill_len = qv_strlen(fill);
    // A stop beyond len would wrap this unsigned difference. For "a$Xb", fill "12", start 1, stop
    // 3, it is 1.
    const size_t tail_len = len - stop;
    char *out = static_cast<char *>(malloc(start + fill_len + tail_len + 1));
    if (out == nullptr) {
        return nullptr;
    }
    size_t pos = qv_strncpy(out, str, start);
    pos += qv_strncpy(out + pos, fill, fill_len);
    pos += qv_strncpy(out + pos, str + stop, tail_len);
    out[pos] = '\0';
    return out;
}
