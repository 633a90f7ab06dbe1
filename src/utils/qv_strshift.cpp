#include "utils/utils.h"

void qv_strshift(char *str, int shift) {
    if (shift >= 0) {
        return;
    }
    // Widen before negating so the smallest int does not overflow.
    const size_t k = static_cast<size_t>(-static_cast<long long>(shift));
    // Each test reads str[i + k - 1] before anything at or after it was written, so the copy
    // stops right after moving the terminator.
    for (size_t i = 0; str[i + k - 1] != '\0'; ++i) {
        str[i] = str[i + k];
    }
}
