#include "main/main.h"

#include <fcntl.h>   // open, fcntl
#include <unistd.h>  // dup2, close, tcgetpgrp, tcsetpgrp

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

// Whatever the parent left: the signals it ignored noted (programs get them back as they
// were), and SIGPIPE ignored, so a reader that went away never ends the interpreter. The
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

// A program that made its own process group the terminal's foreground one and then died
// leaves the terminal to nobody: the interpreter takes it back before it reads. SIGTTOU,
// which a background group gets for this, is ignored by the interpreter.
void take_terminal() {
    if (!qv_input_is_terminal()) {
        return;
    }
    // -1 when the input is not the interpreter's controlling terminal: nothing to take back.
    const pid_t owner = tcgetpgrp(0);
    if (owner != -1 && owner != getpgrp()) {
        tcsetpgrp(0, getpgrp());
    }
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
    teardown(data);
    if (qv_hangup_signal() != 0) {
        qv_end_by_hangup();
    }
    return data->exit_code;
}

char *qv_get_user_input() {
    take_terminal();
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
