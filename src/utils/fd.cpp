/*
 * Keeps two-slot descriptor pairs and writes whole buffers.
 */
#include "utils/utils.h"

#include <unistd.h>  // close, write

#include <cerrno>

#include "cmd/cmd.h"

void qv_add_fd(int32_t *fds, int32_t fd) {
    if (fds[0] == kNoFd) {
        fds[0] = fd;
    } else {
        fds[1] = fd;
    }
}

void qv_closer(int32_t *fds) {
    for (int slot = 0; slot < 2; ++slot) {
        // Descriptors 0 to 2 stay open and keep their slot.
        if (fds[slot] > 2) {
            close(fds[slot]);
            fds[slot] = kNoFd;
        }
    }
}

bool qv_write_all(int fd, const char *text, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        // A short write resumes at the rest: 4 of 10 bytes taken leaves text + 4 and len 6.
        text += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}
