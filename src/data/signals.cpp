#include "data/signals.h"

#include <poll.h>       // ppoll
#include <sys/ioctl.h>  // FIONREAD

#include <cerrno>

t_signal_cells *qv_signal_cells() {
    static t_signal_cells cells;
    return &cells;
}

void qv_handled_signal_set(sigset_t *set) {
    sigemptyset(set);
    for (const int num : kHandledSignals) {
        sigaddset(set, num);
    }
}

namespace {
// The mask the waits use, taken when the handled signals were blocked: the interpreter's mask
// changes only around the start of a child, never across a wait.
sigset_t wait_mask;
bool wait_mask_known = false;

void without_handled(sigset_t *mask) {
    for (const int num : kHandledSignals) {
        sigdelset(mask, num);
    }
}
}  // namespace

void qv_block_handled_signals() {
    sigset_t handled;
    qv_handled_signal_set(&handled);
    sigprocmask(SIG_BLOCK, &handled, &wait_mask);
    without_handled(&wait_mask);
    wait_mask_known = true;
}

void qv_wait_mask(sigset_t *mask) {
    if (wait_mask_known) {
        *mask = wait_mask;
        return;
    }
    sigprocmask(SIG_SETMASK, nullptr, mask);
    without_handled(mask);
}

bool qv_take_pending_signals() {
    sigset_t pending;
    if (sigpending(&pending) != 0) {
        return false;
    }
    bool any = false;
    for (const int num : kHandledSignals) {
        any = any || sigismember(&pending, num) == 1;
    }
    if (!any) {
        return false;
    }
    // The handlers run as the mask opens; nothing else happens in between.
    sigset_t handled;
    sigset_t saved;
    qv_handled_signal_set(&handled);
    sigprocmask(SIG_UNBLOCK, &handled, &saved);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    return true;
}

int qv_take_key() {
    t_signal_cells *cells = qv_signal_cells();
    const int key = cells->key;
    cells->key = 0;
    return key;
}

t_wait qv_wait_readable(int fd, const timespec *timeout, short *revents) {
    sigset_t mask;
    qv_wait_mask(&mask);
    pollfd input{fd, POLLIN, 0};
    const int ready = ppoll(&input, 1, timeout, &mask);
    if (ready < 0) {
        return errno == EINTR ? t_wait::kSignalled : t_wait::kWaitFailed;
    }
    *revents = input.revents;
    return ready == 0 ? t_wait::kSignalled : t_wait::kReadable;
}

int qv_bytes_waiting(int fd) {
    int waiting = 0;
    return ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0 ? waiting : 0;
}
