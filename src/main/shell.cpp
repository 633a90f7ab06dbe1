#include "main/main.h"

#include <cstdio>  // readline's headers need FILE
#include <cstdlib>
#include <readline/history.h>
#include <readline/readline.h>

#include "builtins/builtins.h"
#include "cmd/cmd.h"
#include "env/env.h"
#include "libqvx/libqvx.h"
#include "syntax/syntax.h"

namespace {
// Readline must leave SIGINT and SIGQUIT to the interpreter's own handlers.
void setup_line_editor() {
    rl_catch_signals = 0;
}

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
    setup_line_editor();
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
    char *line = readline(prompt);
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
    return 0;
}
