#include "libqvx/libqvx.h"

int qv_dprintl_base(int fd, long long n, const char *base) {
    int count = 0;

    if (base == nullptr) {
        return -1;
    }
    // Negated as unsigned, so the smallest value has a magnitude too.
    unsigned long long magnitude = static_cast<unsigned long long>(n);
    if (n < 0) {
        count += qv_putchar_fd_p(fd, '-');
        magnitude = 0ULL - magnitude;
    }
    count += qv_dprintul_base(fd, magnitude, base);
    if (count <= 0) {
        return -1;
    }
    return count;
}
