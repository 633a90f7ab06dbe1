#include "execution/execution.h"

#include <fcntl.h>   // O_CLOEXEC, F_GETPIPE_SZ
#include <unistd.h>  // pipe2, close

#include <cstdint>  // SIZE_MAX

#include "builtins/builtins.h"
#include "env/env.h"
#include "libqvx/libqvx.h"
#include "process/process.h"
#include "utils/utils.h"

namespace {
bool named(const char *word, const char *name) {
    return qv_strcmp(word, name) == 0;
}

t_cmd *cmd_of(t_list *node) {
    return static_cast<t_cmd *>(node->content);
}

constexpr size_t kUnknownOutput = SIZE_MAX;
constexpr size_t kOutputSlack = 64;  // more than a separator, a newline or a message's own text

// The most a built-in can write to its output descriptor, when its words alone tell: echo
// writes its words, unset a message per refused word, and the others nothing there.
// kUnknownOutput for the listings and pwd, whose size depends on the store or the directory.
size_t output_bound(const t_cmd *cmd) {
    const char *name = cmd->executable;
    if (named(name, "env") || named(name, "pwd") ||
        (named(name, "export") && cmd->args[1] == nullptr)) {
        return kUnknownOutput;
    }
    size_t bound = kOutputSlack;
    for (char **arg = cmd->args + 1; *arg != nullptr; ++arg) {
        bound += qv_strlen(*arg) + kOutputSlack;
    }
    return bound;
}

// A built-in runs to completion before its reader starts, so what it writes into the pipeline
// must never wait for that reader: a plain pipe when it surely holds all of it, else a helper
// that holds any amount. False when neither can be made.
bool link_builtin(const t_cmd *cmd, int ends[2]) {
    const size_t bound = output_bound(cmd);
    if (bound != kUnknownOutput) {
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        const int room = fcntl(ends[1], F_GETPIPE_SZ);
        if (room > 0 && bound <= static_cast<size_t>(room)) {
            return true;
        }
        close(ends[0]);
        close(ends[1]);
    }
    return qv_relay_pipe(ends);
}
}  // namespace

bool qv_is_builtin(const char *word) {
    for (const char *name : kBuiltinNames) {
        if (named(word, name)) {
            return true;
        }
    }
    return false;
}

int qv_cmds_executor(t_data *data) {
    for (t_list *node = *data->cmds; node != nullptr; node = node->next) {
        t_cmd *cmd = cmd_of(node);
        int ends[2] = {kNoFd, kNoFd};
        if (node->next != nullptr) {
            // A built-in whose output goes to a file anyway only closes its pipe end.
            // Close-on-exec keeps every end out of the programs but where it is dup'ed.
            const bool linked = cmd->own_cmd && cmd->fd_out[0] == kNoFd
                                    ? link_builtin(cmd, ends)
                                    : pipe2(ends, O_CLOEXEC) == 0;
            if (!linked) {
                return 1;
            }
            qv_add_fd(cmd->fd_out, ends[1]);
            qv_add_fd(cmd_of(node->next)->fd_in, ends[0]);
        }
        if (qv_cmd_executor(data, cmd, ends[0]) == 1) {
            return 1;
        }
    }
    return 0;
}

int qv_cmd_executor(t_data *data, t_cmd *cmd, int fd) {
    if (cmd->own_cmd) {
        const int result = qv_own_cmd(data, cmd);
        qv_closer(cmd->fd_in);
        qv_closer(cmd->fd_out);
        return result == kOwnCmdStop ? 1 : 0;
    }
    // Built right before the start, so a built-in earlier in the line is seen.
    char **env = env_to_strs(data->env);
    if (env == nullptr) {
        return 1;
    }
    const bool stop = qv_executor(cmd, env, fd);
    qv_closer(cmd->fd_in);
    qv_closer(cmd->fd_out);
    qv_freer_tab_ultimate(1, env);
    return stop ? 1 : 0;
}

bool qv_executor(t_cmd *cmd, char **env, [[maybe_unused]] int fd) {
    if (cmd->fd_in[0] == kNoFd || cmd->fd_out[0] == kNoFd || cmd->executable == nullptr) {
        return false;
    }
    return qv_start_program(qv_get_data(), cmd, env) == -1;
}

int qv_own_cmd(t_data *data, t_cmd *cmd) {
    const int fd = cmd->fd_out[0];
    char **args = cmd->args + 1;
    const char *name = cmd->executable;
    if (named(name, "pwd")) {
        return pwd(fd);
    }
    if (named(name, "env")) {
        return print_env(data->env, fd);
    }
    if (named(name, "export")) {
        return qv_export(data->env, args, fd);
    }
    if (named(name, "cd")) {
        return move_folder(args, fd);
    }
    if (named(name, "unset")) {
        return unset(data->env, args, fd);
    }
    if (named(name, "echo")) {
        return echo(fd, args);
    }
    if (named(name, "exit")) {
        data->exit_code = qv_exit(args);
        return kOwnCmdStop;
    }
    return 0;
}
