#include "libqvx/libqvx.h"

// Each string on a line of its own. A null table writes nothing: no caller passes one.
int qv_dprintstrtab(int fd, char **tab) {
    int count = 0;

    if (tab == nullptr) {
        return 0;
    }
    for (size_t i = 0; tab[i] != nullptr; ++i) {
        count += qv_putstr_fd_p(fd, tab[i]);
        count += qv_putchar_fd_p(fd, '\n');
    }
    return count;
}
