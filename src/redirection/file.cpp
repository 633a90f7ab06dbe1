#include "redirection/redirection.h"

#include <fcntl.h>   // open, O_CLOEXEC
#include <unistd.h>  // read, write, close

#include <cerrno>
#include <csignal>
#include <iterator>  // std::size

#include "data/signals.h"
#include "libqvx/libqvx.h"
#include "utils/utils.h"

// Each probe keeps the descriptor it opened: opening the file a second time could meet a file
// that changed in between. Close-on-exec keeps it out of every program of the pipeline but the
// one whose standard input or output it becomes.

volatile sig_atomic_t *qv_get_open_cell() {
    static volatile sig_atomic_t cell = kOpenIdle;
    return &cell;
}

namespace {
constexpr mode_t kNewFileMode = 0644;  // reduced by the umask

// The keys and the ending signals interrupt an open instead of restarting it, while it lasts.
struct t_interrupting {
    struct sigaction saved[std::size(kHandledSignals)];

    t_interrupting() {
        for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
            sigaction(kHandledSignals[i], nullptr, &saved[i]);
            struct sigaction once = saved[i];
            once.sa_flags &= ~SA_RESTART;
            sigaction(kHandledSignals[i], &once, nullptr);
        }
    }
    ~t_interrupting() {
        for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
            sigaction(kHandledSignals[i], &saved[i], nullptr);
        }
    }
    t_interrupting(const t_interrupting &) = delete;
    t_interrupting &operator=(const t_interrupting &) = delete;
};

// open(2), which waits for a peer when path is a FIFO: Ctrl-C or Ctrl-\ (or the interpreter
// ending) gives that up. -1 with *cancelled set then, and a newline written so the next
// prompt starts a line of its own.
int open_waiting(t_data *data, const char *path, int flags, mode_t mode, bool *cancelled) {
    volatile sig_atomic_t *cell = qv_get_open_cell();
    int fd = -1;
    {
        const t_interrupting interrupting;
        *cell = kOpenWaiting;
        while (*cell == kOpenWaiting && data->ending_signal == 0) {
            fd = open(path, flags, mode);
            if (fd != -1 || errno != EINTR) {
                break;
            }
        }
    }
    *cancelled = *cell == kOpenCancelled || data->ending_signal != 0;
    *cell = kOpenIdle;
    if (*cancelled) {
        if (fd != -1) {
            close(fd);
            fd = -1;
        }
        qv_putchar_fd('\n', 1);
    }
    return fd;
}

int refuse(t_data *data, const char *path, const char *reason) {
    data->exit_code = kStatusFailure;
    qv_eprintf("ostrel: %s: %s\n", path, reason);
    return 0;
}

// The message names the step that failed, not its cause: every failed open or write of an
// output file reads "Permission denied".
int probe_output(t_data *data, const char *path, int flags, int *fd) {
    *fd = kNoFd;
    bool cancelled = false;
    const int opened =
        open_waiting(data, path, flags | O_WRONLY | O_CREAT | O_CLOEXEC, kNewFileMode, &cancelled);
    if (cancelled) {
        *fd = kProbeCancelled;
        return 0;
    }
    if (opened == -1) {
        return refuse(data, path, "Permission denied");
    }
    if (write(opened, "", 0) == -1) {
        close(opened);
        return refuse(data, path, "Permission denied");
    }
    *fd = opened;
    return 1;
}
}  // namespace

int qv_file_is_readable(t_data *data, const char *path, int *fd) {
    *fd = kNoFd;
    bool cancelled = false;
    const int opened = open_waiting(data, path, O_RDONLY | O_CLOEXEC, 0, &cancelled);
    if (cancelled) {
        *fd = kProbeCancelled;
        return 0;
    }
    if (opened == -1) {
        return refuse(data, path, "No such file or directory");
    }
    // A directory opens, but reading it fails even for zero bytes.
    char byte = '\0';
    if (read(opened, &byte, 0) == -1) {
        close(opened);
        return refuse(data, path, "Permission denied");
    }
    *fd = opened;
    return 1;
}

int qv_file_is_writable(t_data *data, const char *path, int *fd) {
    return probe_output(data, path, O_TRUNC, fd);
}

int qv_file_is_appendable(t_data *data, const char *path, int *fd) {
    return probe_output(data, path, O_APPEND, fd);
}
