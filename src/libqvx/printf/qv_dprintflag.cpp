#include "libqvx/libqvx.h"

// Digits between '%' and the letter are read over: there is no width or precision.
int qv_dprintflag(int fd, const char *flag, va_list *va) {
    size_t pos = 1;

    while (qv_isdigit(flag[pos])) {
        ++pos;
    }
    return qv_dprintarg(fd, flag[pos], va);
}
