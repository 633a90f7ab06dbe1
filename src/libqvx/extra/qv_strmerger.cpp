#include "libqvx/libqvx.h"

#include <cstdint>  // SIZE_MAX
#include <cstdlib>

// One pass measures every string, then one block of the exact size is filled, each byte
// copied once: no join of two at a time, so no intermediate string to copy again and release.
char *qv_strmerger(size_t arg_len, ...) {
    // Fewer than two strings is a caller error: refuse it rather than read missing arguments.
    if (arg_len < 2) {
        return nullptr;
    }
    va_list args;
    va_start(args, arg_len);
    va_list measure;
    va_copy(measure, args);
    size_t total = 0;
    bool refused = false;
    for (size_t i = 0; i < arg_len && !refused; ++i) {
        const char *part = va_arg(measure, const char *);
        const size_t len = qv_strlen(part);
        refused = part == nullptr || len >= SIZE_MAX - total;  // room left for the terminator
        total += len;
    }
    va_end(measure);
    char *merged = refused ? nullptr : static_cast<char *>(malloc(total + 1));
    if (merged != nullptr) {
        size_t at = 0;
        for (size_t i = 0; i < arg_len; ++i) {
            for (const char *part = va_arg(args, const char *); *part != '\0'; ++part) {
                merged[at++] = *part;
            }
        }
        merged[at] = '\0';
    }
    va_end(args);
    return merged;
}
