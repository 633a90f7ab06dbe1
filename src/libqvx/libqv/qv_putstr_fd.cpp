#include "libqvx/libqvx.h"

// One write per byte: output stays in order with that of child processes.
void qv_putstr_fd(const char *s, int fd) {
    if (s == nullptr) {
        return;
    }
    for (; *s != '\0'; ++s) {
        qv_putchar_fd(*s, fd);
    }
}
