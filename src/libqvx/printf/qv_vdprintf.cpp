#include "libqvx/libqvx.h"

// Plain text from str up to the next directive or the end. The first byte is written even
// when it is a '%': the caller only comes here where no directive starts.
static int qv_dprintseg(int fd, const char *str) {
    int len = 0;

    while (str[len] != '\0' && (len == 0 || qv_skipflag(str + len) == 0)) {
        qv_putchar_fd_p(fd, str[len]);
        ++len;
    }
    return len;
}

// A format that ends inside a directive ("%", "%12") is no directive: it goes out as plain
// text and the scan stops at the terminator.
int qv_vdprintf(int fd, const char *format, va_list va) {
    if (format == nullptr) {
        return -1;
    }
    // The steps take the list by address, so each directive consumes from the same list.
    va_list args;
    va_copy(args, va);
    int count = 0;
    const char *pos = format;
    while (*pos != '\0') {
        const int flag_len = qv_skipflag(pos);
        if (flag_len > 0) {
            const int written = qv_dprintflag(fd, pos, &args);
            if (written < 0) {
                va_end(args);
                return -1;
            }
            count += written;
            pos += flag_len;
        } else {
            const int written = qv_dprintseg(fd, pos);
            count += written;
            pos += written;
        }
    }
    va_end(args);
    return count;
}
