#include "libqvx/libqvx.h"

// 1 when some character of str occurs twice.
static int qv_isdup(const char *str) {
    for (size_t i = 0; str[i] != '\0'; ++i) {
        for (size_t j = i + 1; str[j] != '\0'; ++j) {
            if (str[i] == str[j]) {
                return 1;
            }
        }
    }
    return 0;
}

// The base of a valid digit set (at least 2 distinct characters), else 0.
static size_t qv_base_size(const char *base) {
    if (base == nullptr) {
        return 0;
    }
    const size_t len = qv_strlen(base);
    if (len < 2 || qv_isdup(base)) {
        return 0;
    }
    return len;
}

// Number of digits of n in the base, plus one (so 2 for zero).
static int qv_str_size(unsigned long long n, unsigned long long base) {
    int size = 1;

    do {
        ++size;
        n /= base;
    } while (n != 0);
    return size;
}

int qv_dprintul_base(int fd, unsigned long long n, const char *base) {
    const size_t radix = qv_base_size(base);

    if (radix == 0) {
        return -1;
    }
    // Most significant digit first; qv_str_size gives the whole count, not the inner call.
    if (n >= radix) {
        qv_dprintul_base(fd, n / radix, base);
    }
    qv_putchar_fd_p(fd, base[n % radix]);
    return qv_str_size(n, radix) - 1;
}
