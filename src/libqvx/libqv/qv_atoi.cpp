#include "libqvx/libqvx.h"

// No overflow detection: the value wraps modulo 2^32. Unsigned arithmetic makes the wrap
// defined; the final conversion to int is modular as well.
int qv_atoi(const char *nptr) {
    unsigned int value = 0;
    bool negative = false;

    while (*nptr == ' ' || *nptr == '\f' || *nptr == '\v' || *nptr == '\t' || *nptr == '\r' ||
           *nptr == '\n') {
        ++nptr;
    }
    if (*nptr == '+' || *nptr == '-') {
        negative = *nptr == '-';
        ++nptr;
    }
    while (qv_isdigit(*nptr)) {
        value = value * 10u + static_cast<unsigned int>(*nptr - '0');
        ++nptr;
    }
    if (negative) {
        value = 0u - value;
    }
    return static_cast<int>(value);
}
