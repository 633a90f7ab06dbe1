/*
 * Writes n in decimal through qv_dprintul_base; zero is one digit, count 1.
 */
#include "libqvx/libqvx.h"

int qv_dprintul(int fd, unsigned long long n) {
    return qv_dprintul_base(fd, n, "0123456789");
}
