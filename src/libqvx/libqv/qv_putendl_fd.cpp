/*
 * Checks null itself because qv_putstr_fd would return silently and a lone newline would follow.
 */
#include "libqvx/libqvx.h"

void qv_putendl_fd(const char *s, int fd) {
    if (s == nullptr) {
        return;
    }
    qv_putstr_fd(s, fd);
    qv_putchar_fd('\n', fd);
}
