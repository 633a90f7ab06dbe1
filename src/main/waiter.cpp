#include "main/main.h"

#include <sys/wait.h>  // waitid, waitpid
#include <termios.h>   // tcgetattr, tcsetattr

#include <cerrno>
#include <csignal>
#include <cstring>  // strerror

#include "cmd/cmd.h"
#include "data/signals.h"
#include "libqvx/libqvx.h"
#include "process/process.h"
#include "utils/utils.h"

namespace {
t_key_hook key_hook = nullptr;
// A stop key came while the line runs: a program that stops itself once it handled the key
// (as full-screen programs do) is continued as well.
bool stop_key_came = false;

// The terminal's modes as they were before a line's programs started: a program ended by a
// signal has had no chance to put back what it changed (raw mode, no echo).
struct t_tty_modes {
    bool saved;
    termios modes;
};
t_tty_modes tty_modes{};

void restore_terminal_modes() {
    if (tty_modes.saved) {
        tcsetattr(0, TCSADRAIN, &tty_modes.modes);
    }
}

// No real child has a pid below 2: kill would reach every process with -1, the
// interpreter's own group with 0, and init with 1.
constexpr int32_t kLowestChildPid = 2;

// Nothing to record: that the handler ran is what ends the wait, which then looks at every
// child.
void record_child(int) {}

// A child's end must end the wait: SIGCHLD gets a handler (its default throws it away) and is
// blocked but in the wait, so an end that comes just before the wait still ends it.
bool catch_children() {
    struct sigaction action {};
    action.sa_handler = record_child;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGCHLD, &action, nullptr);
    sigset_t child;
    sigemptyset(&child);
    sigaddset(&child, SIGCHLD);
    sigprocmask(SIG_BLOCK, &child, nullptr);
    return true;
}

void forward(pid_t pid, int num) {
    kill(pid, num);
    kill(pid, SIGCONT);  // a program something else stopped can end all the same
}
}  // namespace

void qv_set_key_hook(t_key_hook hook) {
    key_hook = hook;
}

void qv_key_acted_on(int key) {
    if (key != 0 && key_hook != nullptr) {
        key_hook(key, false);
    }
}

bool qv_child_done(pid_t pid, int *status, bool report) {
    // A look that leaves the child waitable, so that each child costs one waitpid, made once
    // it is known to have ended, and the order children end in is free.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == 0) {
        return false;
    }
    const pid_t got = waitpid(pid, status, WNOHANG);
    if (got == pid) {
        return true;
    }
    if (got == 0) {
        return false;
    }
    const int cause = errno;
    if (report) {
        qv_eprintf("ostrel: waitpid: %s\n", strerror(cause));
    }
    if (cause != ECHILD) {
        waitpid(pid, nullptr, WNOHANG);  // reaped all the same: it has ended
    }
    *status = kStatusLost;
    return true;
}

void qv_act_on_keys(t_data *data, bool target_live, bool children_run) {
    t_signal_cells *cells = qv_signal_cells();
    if (cells->stop != 0) {
        cells->stop = 0;
        stop_key_came = true;
        qv_signal_programs(SIGCONT);  // without job control a stop would hold the session
    }
    const int key = qv_take_key();
    if (key == 0) {
        return;
    }
    const int32_t target = data->child_pid;
    if (key_hook != nullptr) {
        // A fresh prompt now only while children run on (they had a key already); else the
        // next prompt follows at once.
        key_hook(key, target < kLowestChildPid && children_run);
    }
    if (target < kLowestChildPid) {
        if (!children_run && key == SIGINT) {
            qv_putchar_fd('\n', 1);  // the next prompt starts a row of its own
        }
        return;
    }
    if (target_live) {
        forward(target, key);
    }
    data->child_pid = kNoChildPid;
    if (key == SIGINT) {
        qv_putchar_fd('\n', 1);
    } else {
        qv_printf("Quit (core dumped)\n");
    }
}

void qv_catch_children() {
    static const bool caught = catch_children();
    static_cast<void>(caught);
}

void qv_await_children(t_data *data, bool target_live) {
    qv_catch_children();
    qv_act_on_keys(data, target_live, true);
    sigset_t mask;
    qv_wait_mask(&mask);
    sigsuspend(&mask);  // ends once a handler ran: a child changed, a key or a stop came
    qv_act_on_keys(data, target_live, true);
}

void qv_save_terminal_modes() {
    tty_modes.saved = tcgetattr(0, &tty_modes.modes) == 0;  // fails on anything but a terminal
}

namespace {
const t_cmd *cmd_of(const t_list *node) {
    return static_cast<const t_cmd *>(node->content);
}

bool waits_for(const t_cmd *cmd) {
    return !cmd->own_cmd && cmd->pid != kNoChild;
}

// After a stop key, a program that stopped is continued.
void continue_if_stopped(pid_t pid) {
    siginfo_t info{};
    if (stop_key_came && waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG) == 0 &&
        info.si_pid == pid) {
        kill(pid, SIGCONT);
    }
}

// Collects every program that has ended. True while one still runs; *target_live says
// whether the last one started (the one a key is forwarded to) is among those.
bool collect_ended(t_data *data, bool *target_live) {
    bool running = false;
    *target_live = false;
    for (t_list *node = *data->cmds; node != nullptr; node = node->next) {
        t_cmd *cmd = static_cast<t_cmd *>(node->content);
        if (!waits_for(cmd) || cmd->collected) {
            continue;
        }
        int status = 0;
        if (qv_child_done(cmd->pid, &status, true)) {
            cmd->collected = true;
            cmd->status = status;
            qv_program_ended(cmd->pid);
            continue;
        }
        running = true;
        *target_live = *target_live || cmd->pid == data->child_pid;
        continue_if_stopped(cmd->pid);
    }
    return running;
}
}  // namespace

void qv_cmds_waiter(t_data *data) {
    stop_key_came = false;
    bool target_live = false;
    while (collect_ended(data, &target_live)) {
        qv_await_children(data, target_live);
    }
    // A key that came as the last program ended is this line's, not the next prompt's.
    qv_take_pending_signals();
    qv_act_on_keys(data, false, false);
    bool lost = false;
    bool signalled = false;
    for (const t_list *node = *data->cmds; node != nullptr; node = node->next) {
        const t_cmd *cmd = cmd_of(node);
        if (!waits_for(cmd)) {
            continue;
        }
        const int status = cmd->status;
        if (status == kStatusLost) {
            lost = true;
        } else if (WIFSIGNALED(status)) {
            signalled = true;
            data->exit_code = WTERMSIG(status) == SIGKILL ? kStatusKilled : kStatusSignalled;
        } else {
            data->exit_code = WEXITSTATUS(status);
        }
    }
    if (lost) {
        data->exit_code = kStatusFailure;
    }
    if (signalled) {
        restore_terminal_modes();
    }
    data->child_pid = kNoChildPid;
}
