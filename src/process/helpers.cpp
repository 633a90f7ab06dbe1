// Helpers are short-lived children of the interpreter that hold bytes for a reader that does
// not exist yet: a here-document body larger than a pipe, or what a built-in wrote into a
// pipeline. Each lives in a process group of its own, so the terminal's keys never reach it
// while it still holds data for a command that is yet to run; it ends when its reader has
// taken everything or is gone. The interpreter reaps them after each line and at its end.
// The table of the running line's programs lives here too.
#include <fcntl.h>     // O_CLOEXEC, F_GETPIPE_SZ
#include <sys/wait.h>  // waitpid
#include <unistd.h>    // fork, pipe2, close_range, setpgid, _exit

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>  // strerror

#include "libqvx/libqvx.h"
#include "main/main.h"
#include "process/child.h"
#include "process/process.h"
#include "utils/utils.h"

namespace {
// A table of child process ids. Only the main flow changes one, publishing a grown table
// before the old one goes, so a signal handler that reads it always reads a whole one.
struct t_pids {
    pid_t *volatile pids;  // null while none was recorded
    volatile size_t len;
    size_t cap;
};
t_pids helpers{};     // live helpers, reaped at the end of the line
t_pids line_progs{};  // the programs of the running line (see qv_reserve_program)
// How many of line_progs' ids are still those of the line that ended last: its programs stay
// at the table's start until the next line reserves room for its first.
size_t ended_line_len = 0;

// Room for one more id before its process starts, so that a started child is never lost.
bool reserve(t_pids *table) {
    if (table->len < table->cap) {
        return true;
    }
    const size_t cap = table->cap == 0 ? 8 : table->cap * 2;
    pid_t *bigger = static_cast<pid_t *>(malloc(cap * sizeof(pid_t)));
    if (bigger == nullptr) {
        return false;
    }
    pid_t *old = table->pids;
    for (size_t i = 0; i < table->len; ++i) {
        bigger[i] = old[i];
    }
    table->pids = bigger;
    table->cap = cap;
    free(old);
    return true;
}

void note(t_pids *table, pid_t pid) {
    table->pids[table->len] = pid;
    table->len = table->len + 1;
}

void forget(t_pids *table) {
    pid_t *old = table->pids;
    table->pids = nullptr;
    table->len = 0;
    table->cap = 0;
    free(old);
}

// A reader that went away before taking everything ends the helper as well, silently: that
// reader did not want the rest.
[[noreturn]] void feed(int fd, const char *text, size_t len) {
    if (qv_write_all(fd, text, len)) {
        _exit(0);
    }
    if (errno != EPIPE) {
        qv_child_message("write", qv_error_text(errno));
    }
    _exit(1);
}

// What the writer still sends is taken and dropped, so that it never meets a closed pipe.
[[noreturn]] void lose_rest(int from, char *held) {
    qv_child_message(nullptr, "malloc failed");
    free(held);
    char sink[4096];
    for (;;) {
        const ssize_t n = read(from, sink, sizeof sink);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            _exit(1);
        }
    }
}

// Takes everything the writer sends until it closes, then hands it on.
[[noreturn]] void relay(int from, int to) {
    size_t cap = 65536;
    size_t len = 0;
    char *held = static_cast<char *>(malloc(cap));
    if (held == nullptr) {
        lose_rest(from, nullptr);
    }
    for (;;) {
        if (len == cap) {
            char *bigger = static_cast<char *>(realloc(held, cap * 2));
            if (bigger == nullptr) {
                lose_rest(from, held);
            }
            held = bigger;
            cap *= 2;
        }
        const ssize_t n = read(from, held + len, cap - len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            qv_child_message("read", qv_error_text(errno));
        }
        if (n <= 0) {
            break;
        }
        len += static_cast<size_t>(n);
    }
    close(from);
    feed(to, held, len);
}

void close_pair(const int ends[2]) {
    close(ends[0]);
    close(ends[1]);
}
}  // namespace

void qv_keep_only_descriptors(int from, int keep_a, int keep_b) {
    const int a = keep_a < keep_b ? keep_a : keep_b;
    const int b = keep_a < keep_b ? keep_b : keep_a;
    if (a > from) {
        close_range(static_cast<unsigned>(from), static_cast<unsigned>(a - 1), 0);
    }
    if (b > a + 1) {
        close_range(static_cast<unsigned>(a + 1), static_cast<unsigned>(b - 1), 0);
    }
    close_range(static_cast<unsigned>(b + 1), ~0U, 0);
}

pid_t qv_fork_helper() {
    if (!reserve(&helpers)) {
        errno = ENOMEM;
        return -1;
    }
    const pid_t pid = qv_fork_child();
    if (pid > 0) {
        note(&helpers, pid);
    }
    return pid;
}

pid_t qv_fork_child() {
    t_child_signals signals;
    qv_child_signals(&signals, t_child_kind::kHelper);
    sigset_t saved;
    qv_block_every_signal(&saved);
    const pid_t pid = fork();
    if (pid == 0) {
        // Out of the terminal's foreground group before any signal can come in.
        setpgid(0, 0);
        qv_forget_helpers();
        qv_reset_child_signals(&signals);
        return 0;
    }
    qv_restore_signal_mask(&saved);
    return pid;
}

int qv_feed_pipe(const char *text, size_t len) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        qv_eprintf("ostrel: pipe: %s\n", strerror(errno));
        return kNoHelperFd;
    }
    const int room = fcntl(ends[1], F_GETPIPE_SZ);
    if (room > 0 && len <= static_cast<size_t>(room)) {
        // An empty pipe takes this much without a reader.
        if (!qv_write_all(ends[1], text, len)) {
            qv_eprintf("ostrel: write: %s\n", strerror(errno));
            close_pair(ends);
            return kNoHelperFd;
        }
        close(ends[1]);
        return ends[0];
    }
    // Room in the table first, so that only the fork's own failure reads as one.
    if (!reserve(&helpers)) {
        qv_eprintf("ostrel: malloc failed\n");
        close_pair(ends);
        return kNoHelperFd;
    }
    const pid_t pid = qv_fork_helper();
    if (pid == -1) {
        qv_eprintf("ostrel: fork: %s\n", strerror(errno));
        close_pair(ends);
        return kNoHelperFd;
    }
    if (pid == 0) {
        close(ends[0]);
        qv_keep_only_descriptors(3, ends[1], ends[1]);
        feed(ends[1], text, len);
    }
    close(ends[1]);
    return ends[0];
}

bool qv_relay_pipe(int ends[2]) {
    int in[2];   // the writer to the helper
    int out[2];  // the helper to the reader
    if (pipe2(in, O_CLOEXEC) != 0) {
        return false;
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close_pair(in);
        return false;
    }
    const pid_t pid = qv_fork_helper();
    if (pid == -1) {
        const int cause = errno;
        close_pair(in);
        close_pair(out);
        errno = cause;
        return false;
    }
    if (pid == 0) {
        close(in[1]);
        close(out[0]);
        qv_keep_only_descriptors(3, in[0], out[1]);
        relay(in[0], out[1]);
    }
    close(in[0]);
    close(out[1]);
    ends[0] = out[0];
    ends[1] = in[1];
    return true;
}

void qv_reap_helpers(t_data *data) {
    for (;;) {
        // A key is forwarded to the first helper still running, as it is the one waited for.
        data->child_pid = kNoChildPid;
        for (size_t i = 0; i < helpers.len; ++i) {
            int status = 0;
            if (helpers.pids[i] == kNoChildPid) {
                continue;
            }
            if (qv_child_done(helpers.pids[i], &status, false)) {
                helpers.pids[i] = kNoChildPid;
                continue;
            }
            if (data->ending_signal != 0) {
                kill(helpers.pids[i], SIGKILL);  // the interpreter ends: nobody is left to feed
            }
            if (data->child_pid == kNoChildPid) {
                data->child_pid = helpers.pids[i];
            }
        }
        if (data->child_pid == kNoChildPid) {
            break;
        }
        qv_await_children(data, true);
    }
    data->child_pid = kNoChildPid;
    helpers.len = 0;
}

void qv_forget_helpers() {
    forget(&helpers);
    forget(&line_progs);
    ended_line_len = 0;
}

bool qv_reserve_program() {
    ended_line_len = 0;
    return reserve(&line_progs);
}

void qv_note_program(pid_t pid) {
    note(&line_progs, pid);
}

void qv_line_ended() {
    ended_line_len = line_progs.len;
    line_progs.len = 0;
}

void qv_program_ended(pid_t pid) {
    for (size_t i = 0; i < line_progs.len; ++i) {
        if (line_progs.pids[i] == pid) {
            // Reaped: its pid may be another's soon, so it is no longer signalled, but it is
            // still known as the line's (a group it made may hold the terminal).
            line_progs.pids[i] = -pid;
        }
    }
}

bool qv_is_line_program(pid_t pid) {
    const size_t len = line_progs.len > ended_line_len ? line_progs.len : ended_line_len;
    for (size_t i = 0; i < len; ++i) {
        if (line_progs.pids[i] == pid || line_progs.pids[i] == -pid) {
            return true;
        }
    }
    return false;
}

void qv_signal_programs(int num) {
    pid_t *programs = line_progs.pids;
    const size_t len = line_progs.len;
    for (size_t i = 0; i < len; ++i) {
        if (programs[i] > 0) {  // never a reaped one, never a group
            kill(programs[i], num);
        }
    }
}
