#include "execution/execution.h"

#include <fcntl.h>     // O_CLOEXEC, F_GETPIPE_SZ
#include <spawn.h>     // posix_spawn
#include <sys/stat.h>  // stat
#include <unistd.h>    // fork, execve, pipe2, dup2

#include <cerrno>
#include <csignal>
#include <cstdint>  // SIZE_MAX
#include <cstring>  // strerror

#include "builtins/builtins.h"
#include "env/env.h"
#include "libqvx/libqvx.h"
#include "utils/utils.h"

namespace {
constexpr const char *kBuiltinNames[] = {"env", "export", "echo", "unset", "exit", "pwd", "cd"};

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

namespace {
// Sets up what the program starts with, as the forked child would: its input and output on 0
// and 1 (every other descriptor of the interpreter is close-on-exec), the default action for
// every signal ignored here or by the interpreter's parent, and an empty mask.
struct t_spawn_setup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool made = false;   // both records initialised: released by the destructor
    bool ready = false;  // and filled in

    explicit t_spawn_setup(const t_cmd *cmd) {
        if (posix_spawn_file_actions_init(&actions) != 0) {
            return;
        }
        if (posix_spawnattr_init(&attr) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return;
        }
        made = true;
        sigset_t none;
        sigemptyset(&none);
        constexpr short kFlags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        ready = posix_spawn_file_actions_adddup2(&actions, cmd->fd_in[0], 0) == 0 &&
                posix_spawn_file_actions_adddup2(&actions, cmd->fd_out[0], 1) == 0 &&
                posix_spawnattr_setsigdefault(&attr, qv_child_default_signals()) == 0 &&
                posix_spawnattr_setsigmask(&attr, &none) == 0 &&
                posix_spawnattr_setflags(&attr, kFlags) == 0;
    }
    ~t_spawn_setup() {
        if (made) {
            posix_spawnattr_destroy(&attr);
            posix_spawn_file_actions_destroy(&actions);
        }
    }
    t_spawn_setup(const t_spawn_setup &) = delete;
    t_spawn_setup &operator=(const t_spawn_setup &) = delete;
};

constexpr int kSpawnByFork = -1;  // spawn: the start goes through fork instead

// The usual start: a child made without copying the interpreter's memory, so its cost does not
// grow with the session. 0 with *pid set; EAGAIN when no process can be had; kSpawnByFork for
// everything the forked child reports itself (a program that cannot be executed, a descriptor
// that cannot be set up) or that may be either (ENOMEM), so that its message and status are
// exactly the child's.
int spawn(const t_cmd *cmd, char **env, pid_t *pid) {
    // Only a regular file can be executed. Anything else (a directory found along PATH, say)
    // goes the fork way at once, so its report never depends on how the system's spawn tells
    // its caller that the exec failed.
    struct stat st {};
    if (stat(cmd->executable, &st) != 0 || !S_ISREG(st.st_mode)) {
        return kSpawnByFork;
    }
    const t_spawn_setup setup(cmd);
    if (!setup.ready) {
        return kSpawnByFork;
    }
    const int failed =
        posix_spawn(pid, cmd->executable, &setup.actions, &setup.attr, cmd->args, env);
    if (failed == 0 || failed == EAGAIN) {
        return failed;
    }
    return kSpawnByFork;
}

// Records a start in the parent: pid is the program's, or -1 when no process could be had,
// which is the stop result (true).
bool started(t_data *data, t_cmd *cmd, pid_t pid) {
    cmd->pid = pid;
    data->child_pid = pid;
    if (pid == -1) {
        return true;
    }
    qv_note_program(pid);
    return false;
}

// The start by fork: the child sets itself up and reports its own failures, and leaves through
// the interpreter's teardown with a status that says so. True when no process could be had,
// or in the child when it failed.
bool fork_program(t_data *data, t_cmd *cmd, char **env, int fd) {
    const pid_t pid = fork();
    if (pid != 0) {
        return started(data, cmd, pid);
    }
    qv_forget_helpers();
    qv_reset_child_signals();
    // A program must never run on the interpreter's own input or output by mistake.
    if (dup2(cmd->fd_in[0], 0) == -1 || dup2(cmd->fd_out[0], 1) == -1) {
        qv_child_message("dup2", strerror(errno));
        data->exit_code = kStatusFailure;
        return true;
    }
    if (fd != kNoFd) {
        close(fd);
    }
    qv_closer(cmd->fd_in);
    qv_closer(cmd->fd_out);
    execve(cmd->executable, cmd->args, env);
    data->exit_code = errno == ENOENT ? kStatusNotFound : kStatusNotExecutable;
    qv_eprintf("ostrel: permission denied: %s\n", cmd->executable);
    return true;
}

// The key and ending signals wait while a program starts, until its pid is recorded: a key
// pressed as it starts is then passed on to it, never taken for a key at the prompt (the
// program may run before the system's spawn returns its pid).
struct t_signals_held {
    sigset_t saved;

    t_signals_held() {
        sigset_t held;
        qv_handled_signal_set(&held);
        sigprocmask(SIG_BLOCK, &held, &saved);
    }
    ~t_signals_held() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
    t_signals_held(const t_signals_held &) = delete;
    t_signals_held &operator=(const t_signals_held &) = delete;
};
}  // namespace

bool qv_executor(t_cmd *cmd, char **env, int fd) {
    if (cmd->fd_in[0] == kNoFd || cmd->fd_out[0] == kNoFd || cmd->executable == nullptr) {
        return false;
    }
    t_data *data = qv_get_data();
    if (!qv_reserve_program()) {
        return true;  // as when no process can be had
    }
    const t_signals_held held;
    pid_t pid = -1;
    const int spawned = spawn(cmd, env, &pid);
    if (spawned == kSpawnByFork) {
        return fork_program(data, cmd, env, fd);
    }
    return started(data, cmd, spawned == 0 ? pid : -1);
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
