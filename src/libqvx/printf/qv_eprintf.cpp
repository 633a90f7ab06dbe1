/*
 * Formats to descriptor 2, standard error, by handing its argument list to qv_vdprintf.
 */
#include "libqvx/libqvx.h"

int qv_eprintf(const char *format, ...) {
    va_list args;

    va_start(args, format);
    const int count = qv_vdprintf(2, format, args);
    va_end(args);
    return count;
}
