#include "libqvx/libqvx.h"

// Length of the directive at str: '%', any digits, one conversion letter. 0 when none
// starts there, including a '%' (and digits) that runs into the terminator.
int qv_skipflag(const char *str) {
    int len = 1;

    if (str[0] != '%') {
        return 0;
    }
    while (qv_isdigit(str[len])) {
        ++len;
    }
    if (!qv_isarg(str[len])) {
        return 0;
    }
    return len + 1;
}
