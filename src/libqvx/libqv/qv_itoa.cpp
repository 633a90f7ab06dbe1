#include "libqvx/libqvx.h"

#include <cstdlib>

// Decimal digits of n; division truncates toward zero, so the smallest int is safe here.
static size_t qv_nb_digit(int n) {
    size_t digits = 0;

    while (n != 0) {
        n /= 10;
        ++digits;
    }
    return digits;
}

char *qv_itoa(int n) {
    if (n == 0) {
        return qv_strdup("0");
    }
    const bool negative = n < 0;
    const size_t len = qv_nb_digit(n) + (negative ? 1 : 0);
    char *text = static_cast<char *>(malloc(len + 1));
    if (text == nullptr) {
        return nullptr;
    }
    // The magnitude as unsigned, so the smallest int needs no negation of an int.
    unsigned int magnitude =
        negative ? 0u - static_cast<unsigned int>(n) : static_cast<unsigned int>(n);
    text[len] = '\0';
    for (size_t i = len; magnitude != 0; magnitude /= 10) {
        text[--i] = static_cast<char>('0' + magnitude % 10);
    }
    if (negative) {
        text[0] = '-';
    }
    return text;
}
