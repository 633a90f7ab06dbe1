#include "libqvx/libqvx.h"

#include <cstdlib>

char *qv_strmerger(size_t arg_len, ...) {
    // Fewer than two strings is a caller error: refuse it rather than read missing arguments.
    if (arg_len < 2) {
        return nullptr;
    }
    va_list args;
    va_start(args, arg_len);
    const char *first = va_arg(args, const char *);
    const char *second = va_arg(args, const char *);
    char *merged = qv_strjoin(first, second);
    for (size_t left = arg_len - 2; merged != nullptr && left > 0; --left) {
        char *longer = qv_strjoin(merged, va_arg(args, const char *));
        free(merged);
        merged = longer;
    }
    va_end(args);
    return merged;
}
