/*
 * Writes n in base 16 with capital letters and returns the digit count: 255 gives FF and 2.
 */
#include "libqvx/libqvx.h"

int qv_dprint_upperx(int fd, unsigned long long n) {
    return qv_dprintul_base(fd, n, "0123456789ABCDEF");
}
