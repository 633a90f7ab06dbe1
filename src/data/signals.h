// The cells the signal handlers write, and the waits that let the signals in. The handlers
// (main/signals.cpp, and SIGCHLD's in main/waiter.cpp) only record here; every step a signal
// asks for is taken in the main flow. Every handled signal is blocked in the interpreter except
// inside a wait made through qv_wait_mask, so a signal that comes before a wait is still pending
// when the wait begins, and one that comes while the main flow works waits for the next wait.
//
//   cell           written by                 read and cleared by
//   key            SIGINT, SIGQUIT handlers   the key reader and body readers (main/keys.cpp),
//                                             the plain body reader (redirection/heredoc), the
//                                             FIFO open (redirection/file), the waiter
//   stop           SIGTSTP handler            the waiter: continues the stopped programs
//   resized        SIGWINCH handler           the key reader: the editor takes the new size
//   (none)         SIGCHLD handler            -: its running only ends a wait
//   ending_signal  SIGHUP, SIGTERM handlers   everything that reads or waits (in t_data)
#ifndef OSTREL_DATA_SIGNALS_H
#define OSTREL_DATA_SIGNALS_H

#include <csignal>
#include <ctime>  // timespec

struct t_signal_cells {
    volatile sig_atomic_t key;  // SIGINT or SIGQUIT not yet acted on, 0 when none; a pending
                                // SIGINT is never replaced by SIGQUIT
    volatile sig_atomic_t stop;
    volatile sig_atomic_t resized;
};

// The single instance, zero at load.
[[nodiscard]] t_signal_cells *qv_signal_cells();

// Every signal the interpreter handles: the keys, the ending signals, SIGTSTP, SIGWINCH and
// SIGCHLD.
constexpr int kHandledSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGWINCH, SIGCHLD};
// *set becomes the set of kHandledSignals.
void qv_handled_signal_set(sigset_t *set);
// Blocks every handled signal in the interpreter (at start-up, before its handlers go in).
void qv_block_handled_signals();
// *mask becomes the interpreter's mask with the handled signals let in: for ppoll or
// sigsuspend, which let them in only for the wait.
void qv_wait_mask(sigset_t *mask);
// Records every handled signal that is pending now (its handler runs), without waiting. True
// when one was pending. Cheap when none is: one system call.
bool qv_take_pending_signals();
// Waits until fd is readable, or the timeout (null: none) passes, with the handled signals let
// in for the wait only. kReadable (*revents what the wait saw), kSignalled when a handler ran
// or the time passed, kWaitFailed when the wait itself failed.
enum class t_wait { kReadable, kSignalled, kWaitFailed };
[[nodiscard]] t_wait qv_wait_readable(int fd, const timespec *timeout, short *revents);
// Bytes a descriptor holds unread, for a reader that may read them without waiting; 0 when it
// holds none or cannot tell (not a pipe or a terminal).
[[nodiscard]] int qv_bytes_waiting(int fd);
// What an input held unread at the last look, less the bytes read since: those can be read
// without a wait. It is looked at once per stretch, not once per byte; a reader starts it
// afresh wherever someone else may have read or thrown away the input since.
struct t_unread {
    int count = 0;

    [[nodiscard]] bool any(int fd) {
        if (count <= 0) {
            count = qv_bytes_waiting(fd);
        }
        return count > 0;
    }
    void took(long n) { count -= static_cast<int>(n); }
    void forget() { count = 0; }
};
// The key not yet acted on, which is cleared; 0 when none.
[[nodiscard]] int qv_take_key();

#endif
