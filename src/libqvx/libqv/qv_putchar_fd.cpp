#include "libqvx/libqvx.h"

#include <unistd.h>  // write

// One write and nothing else, so the interrupt handler may call it.
void qv_putchar_fd(char c, int fd) {
    const ssize_t written = write(fd, &c, 1);
    static_cast<void>(written);  // write errors are ignored by contract
}
