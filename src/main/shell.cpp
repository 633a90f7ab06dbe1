#include "main/main.h"

#include <sys/wait.h>  // waitpid

#include <cerrno>
#include <csignal>  // SIGKILL
#include <cstdio>   // readline's headers need FILE
#include <cstdlib>
#include <readline/history.h>

#include "builtins/builtins.h"
#include "cmd/cmd.h"
#include "env/env.h"
#include "execution/execution.h"
#include "format/format.h"
#include "libqvx/libqvx.h"
#include "parse/parse.h"
#include "syntax/syntax.h"

namespace {
void teardown(t_data *data) {
    qv_lstclear(data->cmds, qv_cmddel);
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
    qv_install_signals();
    t_data *data = qv_get_data();
    data->exit_code = 0;
    data->child_pid = 0;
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
        if (line == nullptr) {
            break;
        }
        const int stop = qv_ostrel(data, line);
        free(line);
        if (stop == 1) {
            break;
        }
    }
    teardown(data);
    return data->exit_code;
}

char *qv_get_user_input() {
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
    if (line != nullptr && qv_strcmp(line, "") != 0) {
        add_history(line);
    }
    free(prompt);
    if (line == nullptr) {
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
        return 0;
    }
    if (line_clean[0] == '\0') {  // a line that expands to nothing runs nothing
        free(line_clean);
        return 0;
    }
    const int parse_failed = qv_cmds_parser(data, line_clean);
    free(line_clean);
    if (parse_failed != 0) {
        // Records of earlier segments were already made; none of them may run.
        qv_lstclear(data->cmds, qv_cmddel);
        return 0;
    }
    if (qv_cmds_executor(data) == 1) {
        return 1;  // no waiting: the teardown releases what is left
    }
    qv_cmds_waiter(data);
    qv_lstclear(data->cmds, qv_cmddel);
    return 0;
}

void qv_cmds_waiter(t_data *data) {
    for (t_list *node = *data->cmds; node != nullptr; node = node->next) {
        const t_cmd *cmd = static_cast<const t_cmd *>(node->content);
        if (cmd->own_cmd || cmd->pid == -1) {
            continue;
        }
        int status = 0;
        while (waitpid(cmd->pid, &status, 0) == -1 && errno == EINTR) {
        }
        if (WIFSIGNALED(status)) {
            data->exit_code = WTERMSIG(status) == SIGKILL ? 131 : 130;
        } else {
            data->exit_code = WEXITSTATUS(status);
        }
    }
    data->child_pid = 0;
}
