/*
 * Variadic fronts for qv_vdprintf, one bound to standard output and one to the caller's
 * descriptor; both pass on its count or -1.
 */
#include "libqvx/libqvx.h"

int qv_printf(const char *format, ...) {
    va_list args;

    va_start(args, format);
    const int count = qv_vdprintf(1, format, args);
    va_end(args);
    return count;
}

int qv_dprintf(int fd, const char *format, ...) {
    va_list args;

    va_start(args, format);
    const int count = qv_vdprintf(fd, format, args);
    va_end(args);
    return count;
}
