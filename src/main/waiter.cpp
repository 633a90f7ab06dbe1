#include "main/main.h"

#include <sys/wait.h>  // waitpid
#include <termios.h>   // tcgetattr, tcsetattr

#include <cerrno>
#include <csignal>
#include <cstring>  // strerror

#include "cmd/cmd.h"
#include "libqvx/libqvx.h"

namespace {
// False, after the message, when the child's status cannot be had: it is then never taken
// for a success. A child that may still be there is reaped all the same.
bool wait_child(pid_t pid, int *status) {
    pid_t got = -1;
    while ((got = waitpid(pid, status, 0)) == -1 && errno == EINTR) {
    }
    if (got != -1) {
        return true;
    }
    const int cause = errno;
    qv_eprintf("ostrel: waitpid: %s\n", strerror(cause));
    if (cause != ECHILD) {
        while (waitpid(pid, status, 0) == -1 && errno == EINTR) {
        }
    }
    return false;
}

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
}  // namespace

void qv_save_terminal_modes() {
    tty_modes.saved = tcgetattr(0, &tty_modes.modes) == 0;  // fails on anything but a terminal
}

void qv_cmds_waiter(t_data *data) {
    bool lost = false;
    bool signalled = false;
    for (t_list *node = *data->cmds; node != nullptr; node = node->next) {
        const t_cmd *cmd = static_cast<const t_cmd *>(node->content);
        if (cmd->own_cmd || cmd->pid == kNoChild) {
            continue;
        }
        int status = 0;
        if (!wait_child(cmd->pid, &status)) {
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
