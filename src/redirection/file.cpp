#include "redirection/redirection.h"
#include "redirection/redirection_parts.h"

#include <fcntl.h>       // open, O_PATH, O_CLOEXEC
#include <poll.h>        // ppoll
#include <sys/prctl.h>   // PR_SET_PDEATHSIG
#include <sys/socket.h>  // socketpair, sendmsg, recvmsg
#include <sys/stat.h>    // fstat, S_ISFIFO
#include <sys/wait.h>    // waitpid
#include <unistd.h>      // read, write, close, access, getpid, getppid

#include <cerrno>
#include <csignal>
#include <cstdio>   // snprintf
#include <cstring>  // memcpy

#include "data/signals.h"
#include "libqvx/libqvx.h"
#include "main/main.h"
#include "process/process.h"
#include "utils/utils.h"

// Each probe keeps the descriptor it opened: opening the file a second time could meet a file
// that changed in between. Close-on-exec keeps it out of every program of the pipeline but the
// one whose standard input or output it becomes.
//
// The file is first taken with O_PATH, which opens neither end of a FIFO (no waiting peer is
// woken), and then opened through /proc/self/fd, so what is opened is the file that was looked
// at even when the path is swapped meanwhile. A FIFO's open waits for its peer: a child makes
// it and passes the descriptor back, while the interpreter waits in a way that the keys and
// the ending signals always end, however soon they come.

using redirection::Probe;

namespace {
constexpr mode_t kNewFileMode = 0644;  // reduced by the umask

// open(2) of the file that path_fd holds; of path when /proc is not mounted.
int reopen(int path_fd, const char *path, int flags, mode_t mode) {
    char by_fd[32];
    snprintf(by_fd, sizeof by_fd, "/proc/self/fd/%d", path_fd);
    int fd = -1;
    while ((fd = open(by_fd, flags, mode)) == -1 && errno == EINTR) {
    }
    if (fd == -1 && errno == ENOENT && access("/proc/self/fd", F_OK) != 0) {
        while ((fd = open(path, flags, mode)) == -1 && errno == EINTR) {
        }
    }
    return fd;
}

// The answer of an opener: errno of its open, 0 when it opened, with the descriptor then.
void send_answer(int sock, int fd, int code) {
    iovec data{&code, sizeof code};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    if (fd != -1) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr *passed = CMSG_FIRSTHDR(&msg);
        passed->cmsg_level = SOL_SOCKET;
        passed->cmsg_type = SCM_RIGHTS;
        passed->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(passed), &fd, sizeof fd);
    }
    while (sendmsg(sock, &msg, MSG_NOSIGNAL) == -1 && errno == EINTR) {
    }
}

// The opener's side: it holds only what the open needs, and goes with the interpreter should
// that end first, so no open of the interpreter's waits on after it.
[[noreturn]] void open_for_parent(pid_t parent, int sock, int path_fd, const char *path, int flags,
                                  mode_t mode) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        _exit(1);
    }
    qv_keep_only_descriptors(0, sock, path_fd);
    const int fd = reopen(path_fd, path, flags, mode);
    send_answer(sock, fd, fd == -1 ? errno : 0);
    _exit(0);
}

// The descriptor the opener passed, close-on-exec; -1 with errno set when it could not open,
// or did not say.
int take_answer(int sock) {
    int code = 0;
    iovec data{&code, sizeof code};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got = -1;
    while ((got = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC)) == -1 && errno == EINTR) {
    }
    const int failure = got == -1 ? errno : EIO;
    int fd = -1;
    for (cmsghdr *c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            memcpy(&fd, CMSG_DATA(c), sizeof fd);
        }
    }
    if (got == static_cast<ssize_t>(sizeof code) && code == 0 && fd != -1) {
        return fd;
    }
    if (fd != -1) {
        close(fd);
    }
    if (got == static_cast<ssize_t>(sizeof code) && code != 0) {
        errno = code;
    } else {
        errno = (msg.msg_flags & MSG_CTRUNC) != 0 ? EMFILE : failure;
    }
    return -1;
}

// A key not yet acted on, or an ending signal: the open is given up.
bool open_given_up(const t_data *data) {
    return qv_signal_cells()->key != 0 || data->ending_signal != 0;
}

void reap(pid_t pid) {
    while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
    }
}

// Opens the FIFO that path_fd holds in a child and waits for its answer, letting the handled
// signals in only for that wait. -1 with *cancelled set when the open was given up.
int open_fifo(const t_data *data, int path_fd, const char *path, int flags, mode_t mode,
              bool *cancelled) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = qv_fork_child();
    if (pid == 0) {
        close(ends[0]);
        open_for_parent(parent, ends[1], path_fd, path, flags, mode);
    }
    const int fork_failure = errno;
    close(ends[1]);
    if (pid == -1) {
        close(ends[0]);
        errno = fork_failure;
        return -1;
    }
    sigset_t open_mask;
    qv_wait_mask(&open_mask);
    int fd = -1;
    int failure = 0;
    for (;;) {
        if (open_given_up(data)) {
            *cancelled = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd answer{ends[0], POLLIN, 0};
        const int ready = ppoll(&answer, 1, nullptr, &open_mask);
        if (ready == 1) {
            fd = take_answer(ends[0]);
            failure = errno;
            break;
        }
        if (ready == -1 && errno != EINTR) {
            failure = errno;
            kill(pid, SIGKILL);
            break;
        }
    }
    reap(pid);
    close(ends[0]);
    errno = failure;
    return fd;
}

// The file path names now, opened without waiting: O_NONBLOCK keeps a FIFO put there since
// the look from holding the open (ENXIO then, when nothing reads it); the flag is cleared.
int open_at_once(const char *path, int flags, mode_t mode) {
    int fd = -1;
    while ((fd = open(path, flags | O_NONBLOCK, mode)) == -1 && errno == EINTR) {
    }
    if (fd != -1) {
        const int status = fcntl(fd, F_GETFL);
        if (status != -1) {
            fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
        }
    }
    return fd;
}

bool same_file(int fd, const struct stat &looked_at) {
    struct stat now {};
    return fstat(fd, &now) == 0 && now.st_dev == looked_at.st_dev && now.st_ino == looked_at.st_ino;
}

// One look at path and the open of what it named; true when it must be looked at again, as
// what path names changed meanwhile.
bool open_once(const t_data *data, const char *path, int flags, mode_t mode, int *fd,
               bool *cancelled) {
    const int path_fd = open(path, O_PATH | O_CLOEXEC);
    if (path_fd == -1) {
        if (errno != ENOENT || (flags & O_CREAT) == 0) {
            *fd = -1;
            return false;
        }
        *fd = open_at_once(path, flags, mode);  // created
        return *fd == -1 && errno == ENXIO;
    }
    struct stat st {};
    if (fstat(path_fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
        *fd = open_fifo(data, path_fd, path, flags, mode, cancelled);
    } else {
        *fd = reopen(path_fd, path, flags, mode);
    }
    const int failure = errno;
    close(path_fd);
    if (*fd != -1 || failure != EMFILE || S_ISFIFO(st.st_mode)) {
        errno = failure;
        return false;
    }
    // At the limit of descriptors, where the look and the open cannot be held at once: the
    // path itself is opened, and kept only while it names the file looked at.
    *fd = open_at_once(path, flags, mode);
    if (*fd != -1 && !same_file(*fd, st)) {
        close(*fd);
        *fd = -1;
        errno = ENOENT;
        return true;
    }
    return *fd == -1 && errno == ENXIO;
}

// open(2) with flags, which waits for a peer when path is a FIFO: Ctrl-C or Ctrl-\ (or the
// interpreter ending) gives that up. -1 with *cancelled set then, and a newline written so the
// next prompt starts a line of its own.
int open_waiting(t_data *data, const char *path, int flags, mode_t mode, bool *cancelled) {
    *cancelled = false;
    int fd = -1;
    if (data->ending_signal != 0) {
        *cancelled = true;
    } else {
        for (int looks = 0; looks < 2 && open_once(data, path, flags, mode, &fd, cancelled);
             ++looks) {
        }
    }
    const int failure = errno;
    *cancelled = *cancelled || data->ending_signal != 0;
    if (*cancelled) {
        qv_key_acted_on(qv_take_key());  // a paste's lines still to come go with the line
        if (fd != -1) {
            close(fd);
            fd = -1;
        }
        qv_putchar_fd('\n', 1);
    }
    errno = failure;
    return fd;
}

[[nodiscard]] Probe refuse(t_data *data, const char *path, const char *reason) {
    data->exit_code = kStatusFailure;
    qv_eprintf("ostrel: %s: %s\n", path, reason);
    return Probe::kRefused;
}

// The message names the step that failed, not its cause: every failed open or write of an
// output file reads "Permission denied".
[[nodiscard]] Probe probe_output(t_data *data, const char *path, int flags, int *fd) {
    *fd = kNoFd;
    bool cancelled = false;
    const int opened =
        open_waiting(data, path, flags | O_WRONLY | O_CREAT | O_CLOEXEC, kNewFileMode, &cancelled);
    if (cancelled) {
        return Probe::kCancelled;
    }
    if (opened == -1) {
        return refuse(data, path, "Permission denied");
    }
    if (write(opened, "", 0) == -1) {
        close(opened);
        return refuse(data, path, "Permission denied");
    }
    *fd = opened;
    return Probe::kOpened;
}

// What the qv_file_is_ routines leave in *fd for kCancelled: neither a descriptor nor kNoFd.
constexpr int kCancelledFd = -5;

// The int form of a probe: 1 opened; 0 refused; 0 with *fd kCancelledFd when cancelled.
[[nodiscard]] int probe_result(Probe probe, int *fd) {
    switch (probe) {
        case Probe::kOpened:
            return 1;
        case Probe::kRefused:
            break;
        case Probe::kCancelled:
            *fd = kCancelledFd;
            break;
    }
    return 0;
}
}  // namespace

Probe redirection::probe_readable(t_data *data, const char *path, int *fd) {
    *fd = kNoFd;
    bool cancelled = false;
    const int opened = open_waiting(data, path, O_RDONLY | O_CLOEXEC, 0, &cancelled);
    if (cancelled) {
        return Probe::kCancelled;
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
    return Probe::kOpened;
}

Probe redirection::probe_writable(t_data *data, const char *path, int *fd) {
    return probe_output(data, path, O_TRUNC, fd);
}

Probe redirection::probe_appendable(t_data *data, const char *path, int *fd) {
    return probe_output(data, path, O_APPEND, fd);
}

int qv_file_is_readable(t_data *data, const char *path, int *fd) {
    return probe_result(redirection::probe_readable(data, path, fd), fd);
}

int qv_file_is_writable(t_data *data, const char *path, int *fd) {
    return probe_result(redirection::probe_writable(data, path, fd), fd);
}

int qv_file_is_appendable(t_data *data, const char *path, int *fd) {
    return probe_result(redirection::probe_appendable(data, path, fd), fd);
}
