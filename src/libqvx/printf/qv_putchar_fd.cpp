#include "libqvx/libqvx.h"

#include <unistd.h>  // write

// The writer's only system call; it counts what it asked for, not what was accepted.
int qv_putchar_fd_p(int fd, char c) {
    const ssize_t written = write(fd, &c, 1);
    static_cast<void>(written);
    return 1;
}
