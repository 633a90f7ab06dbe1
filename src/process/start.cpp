// Programs start in a child made without copying the interpreter's memory, so the cost of a
// start does not grow with the session: clone with CLONE_VM | CLONE_VFORK, which suspends the
// interpreter until the child has executed its program or ended.
#include <sched.h>        // clone
#include <sys/mman.h>     // mmap, mprotect
#include <sys/syscall.h>  // SYS_dup2
#include <unistd.h>       // execve, syscall, sysconf, _exit

#include <cerrno>
#include <csignal>

#include "process/child.h"
#include "process/process.h"
#include "utils/utils.h"

namespace {
// What the child reads from the interpreter's memory, which it shares until its exec.
struct t_start {
    const t_cmd *cmd;
    char **env;
    t_child_signals signals;
};

// The interpreter waits in clone while its child runs, so one stack serves every start. It is
// mapped on the first start, an inaccessible page below it: stacks grow down, and a child
// that ran past the end would fault there rather than write over the interpreter's memory.
unsigned char *stack_top = nullptr;

bool have_stack() {
    if (stack_top != nullptr) {
        return true;
    }
    const size_t guard = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void *base = mmap(nullptr, guard + kProgramStackSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) {
        return false;
    }
    if (mprotect(base, guard, PROT_NONE) != 0) {
        munmap(base, guard + kProgramStackSize);
        return false;
    }
    stack_top = static_cast<unsigned char *>(base) + guard + kProgramStackSize;
    return true;
}

// The child runs on the interpreter's memory: it makes plain system calls only, allocates
// nothing and leaves by _exit, never through the interpreter's teardown. Its routines are not
// instrumented by the address sanitizer, which knows nothing of the stack they run on.
[[noreturn, gnu::no_sanitize_address]] void child_fails(const char *what, const char *why,
                                                        int status) {
    qv_child_message(what, why);
    _exit(status);
}

// Descriptors 0 to 2 are open from the start, so a descriptor already in place is the
// interpreter's own, never close-on-exec.
[[gnu::no_sanitize_address]] bool child_dup(int fd, int target) {
    return fd == target || syscall(SYS_dup2, fd, target) != -1;
}

// The program's side of the start: its input and output on 0 and 1 (every other descriptor
// of the interpreter is close-on-exec), then the signals as the interpreter worked them out.
[[gnu::no_sanitize_address]] int run_program(void *arg) {
    const t_start *start = static_cast<const t_start *>(arg);
    const t_cmd *cmd = start->cmd;
    if (!child_dup(cmd->fd_in[0], 0) || !child_dup(cmd->fd_out[0], 1)) {
        child_fails("dup2", qv_error_text(errno), kStatusFailure);
    }
    qv_reset_child_signals(&start->signals);
    execve(cmd->executable, cmd->args, start->env);
    child_fails("permission denied", cmd->executable,
                errno == ENOENT ? kStatusNotFound : kStatusNotExecutable);
}
}  // namespace

pid_t qv_start_program(t_data *data, t_cmd *cmd, char **env) {
    t_start start{cmd, env, {}};
    qv_child_signals(&start.signals, t_child_kind::kProgram);
    const bool ready = qv_reserve_program() && have_stack();
    // Every signal waits while the program starts: no handler may run in the child, which
    // shares the interpreter's memory, and a key pressed as the program starts is taken once
    // its pid is recorded, so it is passed on to it.
    sigset_t saved;
    qv_block_every_signal(&saved);
    const pid_t pid =
        ready ? clone(run_program, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &start) : -1;
    cmd->pid = pid;
    data->child_pid = pid;
    if (pid != -1) {
        qv_note_program(pid);
    }
    qv_restore_signal_mask(&saved);
    return pid;
}
