#include "main/main.h"

#include <unistd.h>  // close

#include <cerrno>
#include <csignal>

#include "libqvx/libqvx.h"
#include "main/editor.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {
// A body being read is given up: a duplicate it reads is closed (never descriptor 0 itself),
// and the reader finds the cell idle. False when no body is being read.
bool abandon_heredoc() {
    volatile int *heredoc = qv_get_heredoc();
    if (*heredoc == kHeredocIdle) {
        return false;
    }
    if (*heredoc >= 0) {
        close(*heredoc);
    }
    *heredoc = kHeredocIdle;
    return true;
}
}  // namespace

void qv_hangup(int num) {
    const int saved_errno = errno;
    t_data *data = qv_get_data();
    if (data->ending_signal == 0) {
        data->ending_signal = num;
    }
    // The programs of the running line go with the interpreter; a body being read ends.
    qv_signal_programs(num);
    abandon_heredoc();
    errno = saved_errno;
    qv_editor_ending_signal();
}

int qv_hangup_signal() {
    return qv_get_data()->ending_signal;
}

void qv_end_by_hangup() {
    const int num = qv_get_data()->ending_signal;
    signal(num, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, num);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(num);
}

namespace {
// An open that waits for a peer is given up, and nothing else happens.
bool cancel_open() {
    volatile sig_atomic_t *cell = qv_get_open_cell();
    if (*cell != kOpenWaiting) {
        return false;
    }
    *cell = kOpenCancelled;
    return true;
}

// No real child has a pid below 2: fork's failure leaves -1 there, and kill would reach
// every process with -1, the interpreter's own group with 0, and init with 1.
constexpr int32_t kLowestChildPid = 2;

// The key's signal goes to the running child, which is then no longer waited on here. False
// when there is none.
bool forward_to_child(t_data *data, int num) {
    const int32_t pid = data->child_pid;
    if (pid < kLowestChildPid) {
        return false;
    }
    kill(pid, num);
    data->child_pid = kNoChildPid;
    return true;
}
}  // namespace

void qv_ctrlc(int num) {
    const int saved_errno = errno;
    qv_editor_key_signal();
    t_data *data = qv_get_data();
    if (cancel_open() || abandon_heredoc()) {
        // nothing else: the open or the body reader gives up the line
    } else if (forward_to_child(data, num)) {
        qv_putchar_fd('\n', 1);
    } else {
        qv_editor_interrupt(num);
    }
    errno = saved_errno;
}

void qv_quit(int num) {
    const int saved_errno = errno;
    qv_editor_key_signal();
    t_data *data = qv_get_data();
    if (cancel_open()) {
        // nothing else: the open gives up the line
    } else if (forward_to_child(data, num)) {
        qv_printf("Quit (core dumped)\n");
    } else {
        qv_editor_interrupt(num);
    }
    errno = saved_errno;
}

void qv_install_signals() {
    // glibc's signal keeps the handler installed and restarts interrupted calls.
    signal(SIGINT, qv_ctrlc);
    signal(SIGQUIT, qv_quit);
    // The ending signals interrupt a call that waits instead, so that a read of input that is
    // no terminal ends at once: nothing more is read or run once they came.
    struct sigaction ending {};
    ending.sa_handler = qv_hangup;
    sigemptyset(&ending.sa_mask);
    ending.sa_flags = 0;
    sigaction(SIGHUP, &ending, nullptr);
    sigaction(SIGTERM, &ending, nullptr);
    // Without job control, stopping would leave the line editor's terminal to whoever runs
    // next; Ctrl-Z at the prompt or in a body does nothing, and programs get it back.
    qv_ignore_signal(SIGTSTP);
    qv_ignore_signal(SIGTTIN);
    qv_ignore_signal(SIGTTOU);
}
