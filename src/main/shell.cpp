#include "main/main.h"

#include <fcntl.h>   // open, fcntl
#include <unistd.h>  // dup2, close, isatty, tcgetpgrp, tcsetpgrp, getpgrp

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "builtins/builtins.h"
#include "cmd/cmd.h"
#include "data/signals.h"
#include "env/env.h"
#include "execution/execution.h"
#include "format/format.h"
#include "libqvx/libqvx.h"
#include "main/editor.h"
#include "parse/parse.h"
#include "process/process.h"
#include "syntax/syntax.h"
#include "utils/utils.h"

namespace {
// Descriptors 0, 1 and 2 that the parent left closed get /dev/null, so that no file the user
// names later lands on them and takes the prompts and messages. False when that fails.
bool open_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int opened = open("/dev/null", O_RDWR);
        if (opened == -1) {
            return false;
        }
        if (opened != fd) {
            const bool moved = dup2(opened, fd) == fd;
            close(opened);
            if (!moved) {
                return false;
            }
        }
    }
    return true;
}

// Whatever the parent left: the signals it ignored noted (programs get their default action
// back), and SIGPIPE ignored, so a reader that went away never ends the interpreter. The
// handled signals, blocked by whoever started it or not, are blocked and let in by the waits.
void settle_signals() {
    qv_note_start_signals();
    qv_ignore_signal(SIGPIPE);
}

// A line dropped before the parser read its here-documents: their bodies are still taken off
// the input, so that none of their lines is read as a command.
void drain_unparsed(t_data *data, const char *line) {
    char *line_clean = qv_formater(data, line);
    if (line_clean != nullptr) {
        qv_drain_line(data, line_clean);
        free(line_clean);
    }
}

// Whether the terminal's foreground group is one that a program of the interpreter made and
// left: a group led by a program of the last line (which made it its own and took the
// terminal), or one whose every member is gone. The terminal is taken back only from those.
bool left_by_own_program(pid_t owner) {
    return qv_is_line_program(owner) || (killpg(owner, 0) == -1 && errno == ESRCH);
}

// Stops the interpreter's process group as the terminal stops a background group that reads
// it, until a job-control shell continues it. SIGTTIN has its default action only for this
// stop, and SIGCONT is held so that a pending one tells that the stop happened. False when the
// system threw the stop away: an orphaned group, which nothing would ever continue.
bool stop_until_continued() {
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    sigemptyset(&by_default.sa_mask);
    struct sigaction saved_action {};
    sigaction(SIGTTIN, &by_default, &saved_action);
    sigset_t saved_mask;
    sigprocmask(SIG_SETMASK, nullptr, &saved_mask);
    sigset_t stopping = saved_mask;
    sigdelset(&stopping, SIGTTIN);
    sigaddset(&stopping, SIGCONT);
    sigprocmask(SIG_SETMASK, &stopping, nullptr);
    // The signal reaches the interpreter itself before kill returns: stopped, or discarded.
    kill(0, SIGTTIN);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool continued = sigismember(&pending, SIGCONT) == 1;
    sigaction(SIGTTIN, &saved_action, nullptr);
    sigprocmask(SIG_SETMASK, &saved_mask, nullptr);  // a held SIGCONT, at its default, goes
    qv_take_pending_signals();                       // a hangup that came while stopped
    return continued;
}

enum class Hold {
    kHeld,      // the interpreter's group is in the foreground, or the input is no terminal
    kEnded,     // end of input: the terminal has no foreground group, or an ending signal came
    kNoAccess,  // in the background of an orphaned group
};

// Before the interpreter reads the terminal: in the foreground, as a job-control shell
// brought it there or by taking the terminal back from a group its program left. SIGTTOU,
// which tcsetpgrp from the background raises, is ignored by the interpreter.
Hold hold_terminal(bool is_terminal) {
    if (!is_terminal) {
        return Hold::kHeld;
    }
    for (;;) {
        if (qv_hangup_signal() != 0) {
            return Hold::kEnded;
        }
        // -1 when this is not the controlling terminal (any more), 0 without a foreground group.
        const pid_t owner = tcgetpgrp(0);
        if (owner <= 0) {
            return Hold::kEnded;
        }
        const pid_t own = getpgrp();
        if (owner == own) {
            return Hold::kHeld;
        }
        if (left_by_own_program(owner) && tcsetpgrp(0, own) == 0) {
            continue;
        }
        if (!stop_until_continued()) {
            return Hold::kNoAccess;
        }
    }
}

// A program that left the terminal non-blocking would make every program after it that reads
// the terminal fail at once.
void make_terminal_blocking() {
    const int flags = fcntl(0, F_GETFL);
    if (flags != -1 && (flags & O_NONBLOCK) != 0) {
        fcntl(0, F_SETFL, flags & ~O_NONBLOCK);
    }
}

// Before each prompt. False when the interpreter cannot go on, after "exit" at the end of
// input or the message that it cannot have the terminal.
bool ready_to_read(t_data *data, bool is_terminal) {
    switch (hold_terminal(is_terminal)) {
        case Hold::kHeld:
            break;
        case Hold::kEnded:
            if (qv_hangup_signal() == 0) {
                qv_printf("exit\n");
            }
            return false;
        case Hold::kNoAccess:
            qv_eprintf(
                "ostrel: no access to the terminal: another job has it, and nothing "
                "can bring this one to the foreground\n");
            data->exit_code = kStatusFailure;
            return false;
    }
    if (is_terminal) {
        make_terminal_blocking();
    }
    return true;
}

// Every record released, then the helpers that held data for them reaped.
void end_line(t_data *data) {
    qv_lstclear(data->cmds, qv_cmddel);
    qv_reap_helpers(data);
    qv_line_ended();
}

// Also after the stop result, which leaves the line's records and helpers behind. The records
// go first: a helper whose reader never started sees its pipe closed and ends.
void teardown(t_data *data) {
    qv_release_line_editor();
    qv_lstclear(data->cmds, qv_cmddel);
    qv_reap_helpers(data);
    free(data->cmds);
    data->cmds = nullptr;
    if (data->env != nullptr) {
        qv_lstclear(data->env, env_del);
        free(data->env);
        data->env = nullptr;
    }
}
}  // namespace

int qv_main(char **env) {
    if (!open_standard_descriptors()) {
        return 1;
    }
    settle_signals();
    qv_install_signals();
    t_data *data = qv_get_data();
    data->exit_code = 0;
    data->child_pid = kNoChildPid;
    data->cmds = static_cast<t_list **>(malloc(sizeof(t_list *)));
    if (data->cmds == nullptr) {
        return 1;
    }
    *data->cmds = nullptr;
    data->env = init_env(env);
    if (data->env == nullptr) {
        teardown(data);
        return 1;
    }
    // The terminal is not touched before the interpreter may read it.
    if (ready_to_read(data, isatty(0) == 1)) {
        qv_setup_line_editor();
        for (;;) {
            char *line = qv_get_user_input();
            if (line == nullptr || qv_hangup_signal() != 0) {
                free(line);  // read while the hangup came: not run
                break;
            }
            const int stop = qv_ostrel(data, line);
            free(line);
            if (stop == 1 || qv_hangup_signal() != 0) {
                break;
            }
        }
    }
    teardown(data);
    if (qv_hangup_signal() != 0) {
        qv_end_by_hangup();
    }
    return data->exit_code;
}

char *qv_get_user_input() {
    if (!ready_to_read(qv_get_data(), qv_input_is_terminal())) {
        return nullptr;
    }
    char *pwd = get_pwd(2);
    if (pwd == nullptr) {
        return nullptr;
    }
    char *prompt = qv_strmerger(2, pwd, "$ ");
    free(pwd);
    if (prompt == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
        return nullptr;
    }
    char *line = qv_readline(prompt);
    free(prompt);
    if (line == nullptr && qv_hangup_signal() == 0) {
        qv_printf("exit\n");
    }
    return line;
}

int qv_ostrel(t_data *data, char *line) {
    if (qv_syntax_verif(data, line) != 0) {
        return 0;
    }
    char *line_clean = qv_formater(data, line);
    if (line_clean == nullptr) {
        drain_unparsed(data, line);
        return 0;
    }
    if (line_clean[0] == '\0') {  // a line that expands to nothing runs nothing
        free(line_clean);
        return 0;
    }
    const int parse_failed = qv_cmds_parser(data, line_clean);
    free(line_clean);
    // An ending signal that came while the line was read or parsed (a long body, say, read
    // with no wait) leaves nothing of it to run.
    static_cast<void>(qv_take_pending_signals());
    if (parse_failed != 0 || data->ending_signal != 0) {
        // Records of earlier segments were already made; none of them may run.
        end_line(data);
        return 0;
    }
    if (qv_input_is_terminal()) {
        qv_save_terminal_modes();
    }
    if (qv_cmds_executor(data) == 1) {
        return 1;  // no waiting for programs: the teardown releases the rest
    }
    qv_cmds_waiter(data);
    end_line(data);
    return 0;
}
