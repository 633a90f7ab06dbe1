// The signals a child starts with, and the messages a child writes. What runs in a child here
// may run in a program's child, on the interpreter's memory and on a stack the address
// sanitizer knows nothing of: plain system calls, no allocation, and no instrumentation.
#include <sys/syscall.h>  // SYS_writev
#include <sys/uio.h>      // iovec
#include <unistd.h>       // syscall

#include <cerrno>
#include <csignal>
#include <cstring>  // strerrordesc_np

#include "data/signals.h"
#include "process/child.h"
#include "process/process.h"

namespace {
sigset_t ignored_here;  // ignored by the interpreter or by its parent: children get the default

[[gnu::no_sanitize_address]] size_t length(const char *text) {
    size_t len = 0;
    while (text[len] != '\0') {
        ++len;
    }
    return len;
}
}  // namespace

void qv_note_start_signals() {
    sigemptyset(&ignored_here);
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            sigaddset(&ignored_here, sig);
        }
    }
}

void qv_ignore_signal(int sig) {
    signal(sig, SIG_IGN);
    sigaddset(&ignored_here, sig);
}

void qv_child_signals(t_child_signals *signals, t_child_kind kind) {
    sigset_t handled;
    qv_handled_signal_set(&handled);
    sigorset(&signals->to_default, &handled, &ignored_here);
    sigemptyset(&signals->to_ignore);
    if (kind == t_child_kind::kHelper) {
        sigaddset(&signals->to_ignore, SIGPIPE);
        sigaddset(&signals->to_ignore, SIGTTOU);
        sigaddset(&signals->to_ignore, SIGTTIN);
    }
}

void qv_block_every_signal(sigset_t *saved) {
    sigset_t every;
    sigfillset(&every);
    sigprocmask(SIG_BLOCK, &every, saved);
}

void qv_restore_signal_mask(const sigset_t *saved) {
    const int cause = errno;
    sigprocmask(SIG_SETMASK, saved, nullptr);
    errno = cause;
}

// A handler is replaced before the mask opens, so none of the interpreter's ever runs here.
[[gnu::no_sanitize_address]] void qv_reset_child_signals(const t_child_signals *signals) {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&signals->to_ignore, sig) == 1) {
            action.sa_handler = SIG_IGN;
        } else if (sigismember(&signals->to_default, sig) == 1) {
            action.sa_handler = SIG_DFL;
        } else {
            continue;
        }
        sigaction(sig, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// One writev, which a terminal or a pipe takes as one write. A raw system call: in a program's
// child nothing may run that a build wraps around write(), on memory the child shares.
[[gnu::no_sanitize_address]] void qv_child_message(const char *what, const char *why) {
    char prefix[] = "ostrel: ";
    char separator[] = ": ";
    char newline[] = "\n";
    iovec pieces[5];
    int count = 0;
    pieces[count++] = {prefix, sizeof prefix - 1};
    if (what != nullptr) {
        pieces[count++] = {const_cast<char *>(what), length(what)};
        pieces[count++] = {separator, sizeof separator - 1};
    }
    pieces[count++] = {const_cast<char *>(why), length(why)};
    pieces[count++] = {newline, sizeof newline - 1};
    const long written = syscall(SYS_writev, 2, pieces, count);
    static_cast<void>(written);  // nowhere left to report to
}

[[gnu::no_sanitize_address]] const char *qv_error_text(int err) {
    const char *text = strerrordesc_np(err);
    return text != nullptr ? text : "Unknown error";
}
