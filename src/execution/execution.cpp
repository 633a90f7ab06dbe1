#include "execution/execution.h"

#include <fcntl.h>        // O_CLOEXEC, F_GETPIPE_SZ
#include <sched.h>        // clone
#include <sys/syscall.h>  // SYS_dup2, SYS_write
#include <unistd.h>       // execve, pipe2, syscall

#include <cerrno>
#include <csignal>
#include <cstdint>  // SIZE_MAX
#include <cstring>  // strerror

#include "builtins/builtins.h"
#include "env/env.h"
#include "libqvx/libqvx.h"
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

namespace {
// What the child reads from the interpreter's memory, which it shares until its exec.
struct t_start {
    const t_cmd *cmd;
    char **env;
    sigset_t reset;  // back to their default action: the handled ones and the ignored ones
};

// The interpreter stays suspended in clone until its child has executed the program or ended,
// so one stack serves every start.
constexpr size_t kChildStackSize = 64 * 1024;
alignas(16) unsigned char child_stack[kChildStackSize];

// The child runs on the interpreter's memory: it makes plain system calls only, allocates
// nothing and leaves by _exit, never through the interpreter's teardown. Its routines are not
// instrumented by the address sanitizer, which knows nothing of the stack they run on.
void child_write(const char *text) {
    const ssize_t written = syscall(SYS_write, 2, text, qv_strlen(text));
    static_cast<void>(written);  // nowhere left to report to
}

[[noreturn, gnu::no_sanitize_address]] void child_fails(const char *what, const char *why,
                                                        int status) {
    child_write("ostrel: ");
    child_write(what);
    child_write(": ");
    child_write(why);
    child_write("\n");
    _exit(status);
}

// Descriptors 0 to 2 are open from the start, so a descriptor already in place is the
// interpreter's own, never close-on-exec.
bool child_dup(int fd, int target) {
    return fd == target || syscall(SYS_dup2, fd, target) != -1;
}

// The program's side of the start: its input and output on 0 and 1 (every other descriptor
// of the interpreter is close-on-exec), the default action for every signal the interpreter
// handles or ignores, and an empty mask. A handler is put back before the mask opens, so none
// of the interpreter's handlers ever runs here.
[[gnu::no_sanitize_address]] int run_program(void *arg) {
    const t_start *start = static_cast<const t_start *>(arg);
    const t_cmd *cmd = start->cmd;
    if (!child_dup(cmd->fd_in[0], 0) || !child_dup(cmd->fd_out[0], 1)) {
        child_fails("dup2", strerror(errno), kStatusFailure);
    }
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&start->reset, sig) == 1) {
            sigaction(sig, &by_default, nullptr);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(cmd->executable, cmd->args, start->env);
    child_fails("permission denied", cmd->executable,
                errno == ENOENT ? kStatusNotFound : kStatusNotExecutable);
}

// A child made without copying the interpreter's memory, so its cost does not grow with the
// session, and which reports its own failures. Its pid, or -1 when no process can be had.
pid_t start_program(const t_cmd *cmd, char **env) {
    t_start start{cmd, env, {}};
    sigset_t handled;
    qv_handled_signal_set(&handled);
    sigorset(&start.reset, &handled, qv_child_default_signals());
    return clone(run_program, child_stack + kChildStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                 &start);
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

// Every signal waits while a program starts: no handler may run in the child, which shares
// the interpreter's memory, and a key pressed as the program starts is taken once its pid is
// recorded, so it is passed on to it, never taken for a key at the prompt.
struct t_signals_held {
    sigset_t saved;

    t_signals_held() {
        sigset_t every;
        sigfillset(&every);
        sigprocmask(SIG_BLOCK, &every, &saved);
    }
    ~t_signals_held() { sigprocmask(SIG_SETMASK, &saved, nullptr); }
    t_signals_held(const t_signals_held &) = delete;
    t_signals_held &operator=(const t_signals_held &) = delete;
};
}  // namespace

bool qv_executor(t_cmd *cmd, char **env, [[maybe_unused]] int fd) {
    if (cmd->fd_in[0] == kNoFd || cmd->fd_out[0] == kNoFd || cmd->executable == nullptr) {
        return false;
    }
    if (!qv_reserve_program()) {
        return true;  // as when no process can be had
    }
    const t_signals_held held;
    return started(qv_get_data(), cmd, start_program(cmd, env));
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
