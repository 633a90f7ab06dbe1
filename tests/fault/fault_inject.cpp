// Fault injector of ostrel_fault: the linker routes the interpreter's own calls of the functions
// below here (-Wl,--wrap=NAME turns a call of NAME into __wrap_NAME and makes __real_NAME the
// original), and one chosen call fails with its family's errno. Controlled by the environment,
// read once at start-up. Calls made inside GNU Readline, the terminal library or libc are not
// routed here: the linker wraps only the objects it is given (see CMakeLists.txt).
//
//   OSTREL_FAULT=family:N      the Nth call (1-based) of the family fails
//   OSTREL_FAULT_SCOPE=child   count and fail in each process forked from the interpreter, the
//                              count starting afresh in each, instead of in the interpreter's own
//   OSTREL_FAULT_SCOPE=editor  count and fail only the interpreter's own calls made while the
//                              line editor runs (what Tab, a paste or the key reader does for
//                              it), which the other scopes leave alone
//   OSTREL_FAULT_REPORT=path   when the interpreter's own process leaves through exit(), append
//                              to path "calls FAMILY COUNT" per family, "fault hit" or "fault
//                              missed", "fd N -> TARGET" for every descriptor above 2, and
//                              "child PID STATE" for every child it has not reaped
//   OSTREL_FAULT_TRACE=path    append "fault FAMILY:N pid P" and the call stack of every failed
//                              call, one frame a line (binary(+offset) for addr2line), and
//                              "signal SIG before FAMILY:N pid P" and the stack of the signal
//                              point
//   OSTREL_FAULT_SIGNAL=SIG:family:N
//                              just before the Nth call (1-based) of the family the interpreter
//                              sends itself signal SIG (HUP, INT, TERM...: the name with or
//                              without SIG), then makes the call as it is; the report says
//                              "signal hit" or "signal missed". Counted in the interpreter's own
//                              process only, and the line editor's calls count too: the waits
//                              for a command line are made while it runs
//   OSTREL_FAULT_LOG=path      append, in the interpreter's own process, "call FAMILY N WORDS"
//                              as a call of fork, open, read, waitpid, ppoll or sigsuspend
//                              begins and "done FAMILY N = RESULT" as it returns, numbered as
//                              OSTREL_FAULT_SIGNAL counts them, so that a signal point can be
//                              found from a run first. WORDS: "fd F" (for ppoll the first of
//                              "fds K"), with "input" when it is, or for ppoll one of them is,
//                              the interpreter's input (descriptor 0 or a duplicate); "waits"
//                              when a ppoll, waitpid or sigsuspend may block; "pid P" of a waitpid;
//                              the path of an open, last
//
// The variables are removed from the environment once read: the interpreter sees what an
// unwrapped one would, so `export` prints the same text and the call counts of a run do not
// depend on which call is failed.
//
// Families: alloc (malloc, calloc, realloc), pipe (pipe, pipe2), fork (fork, clone), dup
// (dup, dup2, dup3), open (open, openat), read, write, waitpid, getcwd, chdir, ppoll,
// sigsuspend (which then returns at once, as if a signal had come). free is never
// wrapped: a block from a failed call does not exist, and every other block goes back to the
// real allocator, which on a sanitizer build is the sanitizer's.
#include <dirent.h>    // opendir, readdir, dirfd
#include <execinfo.h>  // backtrace
#include <fcntl.h>     // O_CREAT, O_TMPFILE
#include <poll.h>      // ppoll
#include <sched.h>     // clone
#include <sys/mman.h>  // mmap: a flag every forked process shares
#include <sys/stat.h>  // fstat: is a descriptor the input
#include <sys/types.h>
#include <sys/wait.h>  // WNOHANG
#include <unistd.h>

#include <cerrno>
#include <climits>  // PATH_MAX
#include <csignal>  // kill
#include <cstdarg>
#include <cstddef>
#include <cstdio>  // snprintf, sscanf
#include <cstdlib>
#include <cstring>  // sigabbrev_np

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
int __real_pipe(int ends[2]);
int __real_pipe2(int ends[2], int flags);
pid_t __real_fork();
int __real_clone(int (*fn)(void *), void *stack, int flags, void *arg, ...);
int __real_dup(int fd);
int __real_dup2(int fd, int target);
int __real_dup3(int fd, int target, int flags);
int __real_open(const char *path, int flags, ...);
int __real_openat(int dir, const char *path, int flags, ...);
ssize_t __real_read(int fd, void *buf, size_t len);
ssize_t __real_write(int fd, const void *buf, size_t len);
pid_t __real_waitpid(pid_t pid, int *status, int options);
char *__real_getcwd(char *buf, size_t size);
int __real_chdir(const char *path);
char *__real_readline(const char *prompt);
int __real_ppoll(pollfd *fds, nfds_t count, const timespec *timeout, const sigset_t *mask);
int __real_sigsuspend(const sigset_t *mask);

void *__wrap_malloc(size_t size);
void *__wrap_calloc(size_t count, size_t size);
void *__wrap_realloc(void *block, size_t size);
int __wrap_pipe(int ends[2]);
int __wrap_pipe2(int ends[2], int flags);
pid_t __wrap_fork();
int __wrap_clone(int (*fn)(void *), void *stack, int flags, void *arg, ...);
int __wrap_dup(int fd);
int __wrap_dup2(int fd, int target);
int __wrap_dup3(int fd, int target, int flags);
int __wrap_open(const char *path, int flags, ...);
int __wrap_openat(int dir, const char *path, int flags, ...);
ssize_t __wrap_read(int fd, void *buf, size_t len);
ssize_t __wrap_write(int fd, const void *buf, size_t len);
pid_t __wrap_waitpid(pid_t pid, int *status, int options);
char *__wrap_getcwd(char *buf, size_t size);
int __wrap_chdir(const char *path);
char *__wrap_readline(const char *prompt);
int __wrap_ppoll(pollfd *fds, nfds_t count, const timespec *timeout, const sigset_t *mask);
int __wrap_sigsuspend(const sigset_t *mask);
}

namespace {
enum t_family {
    kAlloc,
    kPipe,
    kFork,
    kDup,
    kOpen,
    kRead,
    kWrite,
    kWaitpid,
    kGetcwd,
    kChdir,
    kPpoll,
    kSigsuspend
};
constexpr int kFamilies = kSigsuspend + 1;
constexpr int kNoFamily = -1;

struct s_family_info {
    const char *name;
    int error;  // errno of a failed call
};
using t_family_info = s_family_info;

constexpr t_family_info kFamilyInfo[kFamilies] = {
    {"alloc", ENOMEM},  {"pipe", EMFILE},  {"fork", EAGAIN},  {"dup", EMFILE},
    {"open", EMFILE},   {"read", EIO},     {"write", EIO},    {"waitpid", EINVAL},
    {"getcwd", EACCES}, {"chdir", EACCES}, {"ppoll", ENOMEM}, {"sigsuspend", EINTR}};

struct s_injector {
    bool ready;
    pid_t interpreter;     // the process that started the program
    pid_t counted;         // the process calls[] belongs to; a forked child starts from zero
    bool child_scope;      // fail in forked children rather than in the interpreter
    bool editor_scope;     // fail only what the interpreter does while the line editor runs
    int family;            // the family to fail, kNoFamily when none
    unsigned long target;  // the call of that family to fail, 1-based
    unsigned long calls[kFamilies];
    volatile int *hit;      // shared by every forked process; null when no fault is asked for
    char report[PATH_MAX];  // empty when no report is asked for
    char trace[PATH_MAX];   // empty when no trace is asked for
    int signal;             // sent at the signal point; 0 when none is asked for
    int signal_family;
    unsigned long signal_target;
    bool signal_sent;
    unsigned long every_call[kFamilies];  // the interpreter's own, the line editor's included
    char log[PATH_MAX];                   // empty when no log is asked for
};
using t_injector = s_injector;

t_injector state;

// Plain text on standard error through the real write, so that nothing here is counted.
void say(const char *text) {
    const ssize_t written = __real_write(2, text, strlen(text));
    static_cast<void>(written);
}

[[noreturn]] void refuse(const char *variable, const char *value) {
    say("ostrel_fault: ");
    say(variable);
    say(": cannot use \"");
    say(value);
    say("\"\n");
    _exit(2);
}

int family_named(const char *name, size_t len) {
    for (int family = 0; family < kFamilies; ++family) {
        if (strlen(kFamilyInfo[family].name) == len &&
            strncmp(kFamilyInfo[family].name, name, len) == 0) {
            return family;
        }
    }
    return kNoFamily;
}

// "family:N" into *family and *target; false when setting is not that.
bool read_point(const char *setting, int *family, unsigned long *target) {
    const char *colon = strchr(setting, ':');
    if (colon == nullptr) {
        return false;
    }
    *family = family_named(setting, static_cast<size_t>(colon - setting));
    char *end = nullptr;
    errno = 0;
    *target = strtoul(colon + 1, &end, 10);
    return *family != kNoFamily && colon[1] >= '0' && colon[1] <= '9' && *end == '\0' &&
           errno == 0 && *target != 0;
}

// HUP or SIGHUP as its number; 0 when name[0, len) names no signal.
int signal_named(const char *name, size_t len) {
    if (len > 3 && strncmp(name, "SIG", 3) == 0) {
        name += 3;
        len -= 3;
    }
    for (int num = 1; num < NSIG; ++num) {
        const char *abbrev = sigabbrev_np(num);
        if (abbrev != nullptr && strlen(abbrev) == len && strncmp(abbrev, name, len) == 0) {
            return num;
        }
    }
    return 0;
}

void read_signal(const char *setting) {
    const char *colon = strchr(setting, ':');
    state.signal =
        colon == nullptr ? 0 : signal_named(setting, static_cast<size_t>(colon - setting));
    if (state.signal == 0 || !read_point(colon + 1, &state.signal_family, &state.signal_target)) {
        refuse("OSTREL_FAULT_SIGNAL", setting);
    }
}

void read_fault(const char *setting) {
    if (!read_point(setting, &state.family, &state.target)) {
        refuse("OSTREL_FAULT", setting);
    }
    void *page =
        mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        say("ostrel_fault: no shared page for the hit flag\n");
        _exit(2);
    }
    state.hit = static_cast<volatile int *>(page);
    *state.hit = 0;
}

void write_report();

// Copies the path in the variable, if any, to path (PATH_MAX bytes).
void keep_path(const char *variable, char *path) {
    const char *value = getenv(variable);
    if (value == nullptr) {
        return;
    }
    if (strlen(value) >= PATH_MAX) {
        refuse(variable, value);
    }
    memcpy(path, value, strlen(value) + 1);
}

void write_trace(const char *head, t_family family, unsigned long n);

// Runs before main, and again from the first wrapped call if that comes earlier (a static
// constructor of the interpreter's own): the first run wins.
void init() {
    if (state.ready) {
        return;
    }
    state.ready = true;
    state.interpreter = getpid();
    state.counted = state.interpreter;
    state.family = kNoFamily;
    const char *scope = getenv("OSTREL_FAULT_SCOPE");
    if (scope != nullptr && *scope != '\0' && strcmp(scope, "child") != 0 &&
        strcmp(scope, "editor") != 0) {
        refuse("OSTREL_FAULT_SCOPE", scope);
    }
    state.child_scope = scope != nullptr && strcmp(scope, "child") == 0;
    state.editor_scope = scope != nullptr && strcmp(scope, "editor") == 0;
    const char *setting = getenv("OSTREL_FAULT");
    if (setting != nullptr && *setting != '\0') {
        read_fault(setting);
    }
    keep_path("OSTREL_FAULT_REPORT", state.report);
    if (state.report[0] != '\0') {
        atexit(write_report);
    }
    keep_path("OSTREL_FAULT_TRACE", state.trace);
    const char *signal_setting = getenv("OSTREL_FAULT_SIGNAL");
    if (signal_setting != nullptr && *signal_setting != '\0') {
        read_signal(signal_setting);
    }
    keep_path("OSTREL_FAULT_LOG", state.log);
    unsetenv("OSTREL_FAULT");
    unsetenv("OSTREL_FAULT_SCOPE");
    unsetenv("OSTREL_FAULT_REPORT");
    unsetenv("OSTREL_FAULT_TRACE");
    unsetenv("OSTREL_FAULT_SIGNAL");
    unsetenv("OSTREL_FAULT_LOG");
}

// Calls made while GNU Readline runs are the line editor's, even those made by the
// interpreter's own code it calls back (the key reader, Tab, a paste): neither counted nor
// failed, but in the editor scope, where they are the only ones.
int inside_line_editor = 0;

__attribute__((constructor)) void start_injector() {
    init();
}

// Counts the call; true (errno set) when it is the one to fail. A pid check rather than
// pthread_atfork notices a new process, so a child made by clone, which runs no atfork
// handler, counts afresh too.
bool should_fail(t_family family) {
    init();
    if ((inside_line_editor != 0) != state.editor_scope) {
        return false;  // outside the scope asked for
    }
    const pid_t self = getpid();
    if (self != state.counted) {
        state.counted = self;
        memset(state.calls, 0, sizeof(state.calls));
    }
    const unsigned long n = ++state.calls[family];
    const bool in_scope = state.child_scope == (self != state.interpreter);
    if (!in_scope || family != state.family || n != state.target) {
        return false;
    }
    *state.hit = 1;
    if (state.trace[0] != '\0') {
        write_trace("fault ", family, n);
    }
    errno = kFamilyInfo[family].error;
    return true;
}

void put_line(int fd, const char *format, ...) __attribute__((format(printf, 2, 3)));

void put_line(int fd, const char *format, ...) {
    char line[PATH_MAX + 64];
    va_list args;
    va_start(args, format);
    const int len = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    if (len > 0) {
        const size_t size =
            static_cast<size_t>(len) < sizeof(line) ? static_cast<size_t>(len) : sizeof(line) - 1;
        const ssize_t written = __real_write(fd, line, size);
        static_cast<void>(written);
    }
}

// Where the failed call, or the call of the signal point, was made. backtrace_symbols_fd
// writes through libc itself, unwrapped.
void write_trace(const char *head, t_family family, unsigned long n) {
    const int out = __real_open(state.trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out == -1) {
        return;
    }
    put_line(out, "%s%s:%lu pid %ld\n", head, kFamilyInfo[family].name, n,
             static_cast<long>(getpid()));
    void *frames[32];
    backtrace_symbols_fd(frames, backtrace(frames, 32), out);
    close(out);
}

// The descriptors above 2 that are still open, but for the report's own and the directory
// stream's.
void list_descriptors(int out) {
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        put_line(out, "fd listing failed: %s\n", strerror(errno));
        return;
    }
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long fd = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || end == entry->d_name || fd <= 2 || fd == own || fd == out) {
            continue;
        }
        char link[64];
        snprintf(link, sizeof(link), "/proc/self/fd/%ld", fd);
        char target[PATH_MAX];
        const ssize_t len = readlink(link, target, sizeof(target) - 1);
        target[len > 0 ? len : 0] = '\0';
        put_line(out, "fd %ld -> %s\n", fd, target);
    }
    closedir(dir);
}

// Every process whose parent is this one, zombies included: what the interpreter started and
// never reaped. /proc/self/task/*/children would be shorter, but not every kernel has it.
void list_children(int out) {
    DIR *dir = opendir("/proc");
    if (dir == nullptr) {
        put_line(out, "child listing failed: %s\n", strerror(errno));
        return;
    }
    const long self = static_cast<long>(getpid());
    while (const dirent *entry = readdir(dir)) {
        char *end = nullptr;
        const long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || end == entry->d_name) {
            continue;
        }
        char path[64];
        snprintf(path, sizeof(path), "/proc/%ld/stat", pid);
        const int fd = __real_open(path, O_RDONLY | O_CLOEXEC);
        if (fd == -1) {
            continue;  // gone since the listing
        }
        char stat[512];
        const ssize_t len = __real_read(fd, stat, sizeof(stat) - 1);
        close(fd);
        stat[len > 0 ? len : 0] = '\0';
        // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
        const char *after = strrchr(stat, ')');
        char run_state = '?';
        long ppid = 0;
        if (after != nullptr && sscanf(after + 1, " %c %ld", &run_state, &ppid) == 2 &&
            ppid == self) {
            put_line(out, "child %ld %c\n", pid, run_state);
        }
    }
    closedir(dir);
}

// At exit() of the interpreter's own process; its children never write here.
void write_report() {
    if (getpid() != state.interpreter) {
        return;
    }
    const int out = __real_open(state.report, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out == -1) {
        say("ostrel_fault: cannot open the report\n");
        return;
    }
    for (int family = 0; family < kFamilies; ++family) {
        put_line(out, "calls %s %lu\n", kFamilyInfo[family].name, state.calls[family]);
    }
    if (state.family != kNoFamily) {
        put_line(out, "fault %s\n", *state.hit != 0 ? "hit" : "missed");
    }
    if (state.signal != 0) {
        put_line(out, "signal %s\n", state.signal_sent ? "hit" : "missed");
    }
    list_descriptors(out);
    list_children(out);
    close(out);
}

// The mode argument exists only with O_CREAT or O_TMPFILE.
bool takes_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// One call of a wrapped function: its number among the interpreter's own calls of the family,
// those made while the line editor runs included; 0 in any other process.
struct s_call {
    t_family family;
    unsigned long n;
};
using t_call = s_call;

t_call count_call(t_family family) {
    init();
    t_call call{family, 0};
    if (getpid() == state.interpreter) {
        call.n = ++state.every_call[family];
    }
    return call;
}

bool logged(const t_call &call) {
    return state.log[0] != '\0' && call.n != 0 && getpid() == state.interpreter;
}

void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

// One line of the log, through the real calls, so that nothing here is counted.
void log_line(const char *format, ...) {
    char line[PATH_MAX + 64];
    va_list args;
    va_start(args, format);
    const int len = vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    const int out = __real_open(state.log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out == -1 || len <= 0) {
        return;
    }
    put_line(out, "%s\n", line);
    close(out);
}

// " input" when fd reads what descriptor 0 reads; "" too when nothing is logged.
const char *input_word(int fd) {
    if (state.log[0] == '\0') {
        return "";
    }
    struct stat seen {};
    struct stat input {};
    const bool same = fd >= 0 && fstat(fd, &seen) == 0 && fstat(0, &input) == 0 &&
                      seen.st_dev == input.st_dev && seen.st_ino == input.st_ino;
    return same ? " input" : "";
}

// "call FAMILY N" and the words about the call.
void log_call(const t_call &call, const char *words) {
    if (logged(call)) {
        log_line("call %s %lu%s", kFamilyInfo[call.family].name, call.n, words);
    }
}

// "done FAMILY N = RESULT"; the result is handed back and errno kept.
long log_return(const t_call &call, long result) {
    if (logged(call)) {
        const int saved_errno = errno;
        log_line("done %s %lu = %ld", kFamilyInfo[call.family].name, call.n, result);
        errno = saved_errno;
    }
    return result;
}

// The words of a ppoll or poll: its first descriptor, whether the input is among them, and
// whether it may block.
void poll_words(char *words, size_t size, const pollfd *fds, nfds_t count, bool waits) {
    bool input = false;
    for (nfds_t i = 0; i < count && !input; ++i) {
        input = input_word(fds[i].fd)[0] != '\0';
    }
    snprintf(words, size, " fd %d fds %lu%s%s", count > 0 ? fds[0].fd : -1,
             static_cast<unsigned long>(count), input ? " input" : "", waits ? " waits" : "");
}

// Just before the real call: the signal of the signal point when this is its call, then true
// (errno set) when the call is to fail.
bool about_to_call(const t_call &call) {
    if (state.signal != 0 && call.n == state.signal_target && call.family == state.signal_family) {
        state.signal_sent = true;
        if (state.trace[0] != '\0') {
            char head[64];
            snprintf(head, sizeof(head), "signal %s before ", sigabbrev_np(state.signal));
            write_trace(head, call.family, call.n);
        }
        kill(getpid(), state.signal);
    }
    return should_fail(call.family);
}

// The path last: it may hold spaces.
void log_open(const t_call &call, const char *path) {
    if (logged(call)) {
        char words[PATH_MAX + 16];
        snprintf(words, sizeof(words), " path %s", path);
        log_call(call, words);
    }
}

// For the families that are not logged.
bool fails(t_family family) {
    return about_to_call(count_call(family));
}
}  // namespace

void *__wrap_malloc(size_t size) {
    return fails(kAlloc) ? nullptr : __real_malloc(size);
}

void *__wrap_calloc(size_t count, size_t size) {
    return fails(kAlloc) ? nullptr : __real_calloc(count, size);
}

// A failed realloc leaves the block as it was, the caller's.
void *__wrap_realloc(void *block, size_t size) {
    return fails(kAlloc) ? nullptr : __real_realloc(block, size);
}

int __wrap_pipe(int ends[2]) {
    return fails(kPipe) ? -1 : __real_pipe(ends);
}

int __wrap_pipe2(int ends[2], int flags) {
    return fails(kPipe) ? -1 : __real_pipe2(ends, flags);
}

// The child of a fork logs nothing: it is not the interpreter's own process.
pid_t __wrap_fork() {
    const t_call call = count_call(kFork);
    log_call(call, "");
    return static_cast<pid_t>(log_return(call, about_to_call(call) ? -1 : __real_fork()));
}

// The interpreter passes no thread ids or TLS, so the variadic tail is not forwarded.
int __wrap_clone(int (*fn)(void *), void *stack, int flags, void *arg, ...) {
    const t_call call = count_call(kFork);
    log_call(call, "");
    return static_cast<int>(
        log_return(call, about_to_call(call) ? -1 : __real_clone(fn, stack, flags, arg)));
}

int __wrap_dup(int fd) {
    return fails(kDup) ? -1 : __real_dup(fd);
}

int __wrap_dup2(int fd, int target) {
    return fails(kDup) ? -1 : __real_dup2(fd, target);
}

int __wrap_dup3(int fd, int target, int flags) {
    return fails(kDup) ? -1 : __real_dup3(fd, target, flags);
}

int __wrap_open(const char *path, int flags, ...) {
    int mode = 0;
    if (takes_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, int);
        va_end(args);
    }
    const t_call call = count_call(kOpen);
    log_open(call, path);
    return static_cast<int>(
        log_return(call, about_to_call(call) ? -1 : __real_open(path, flags, mode)));
}

int __wrap_openat(int dir, const char *path, int flags, ...) {
    int mode = 0;
    if (takes_mode(flags)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, int);
        va_end(args);
    }
    const t_call call = count_call(kOpen);
    log_open(call, path);
    return static_cast<int>(
        log_return(call, about_to_call(call) ? -1 : __real_openat(dir, path, flags, mode)));
}

ssize_t __wrap_read(int fd, void *buf, size_t len) {
    const t_call call = count_call(kRead);
    if (logged(call)) {
        char words[64];
        snprintf(words, sizeof(words), " fd %d%s", fd, input_word(fd));
        log_call(call, words);
    }
    return log_return(call, about_to_call(call) ? -1 : __real_read(fd, buf, len));
}

ssize_t __wrap_write(int fd, const void *buf, size_t len) {
    return fails(kWrite) ? -1 : __real_write(fd, buf, len);
}

pid_t __wrap_waitpid(pid_t pid, int *status, int options) {
    const t_call call = count_call(kWaitpid);
    if (logged(call)) {
        char words[64];
        snprintf(words, sizeof(words), " pid %ld%s", static_cast<long>(pid),
                 (options & WNOHANG) != 0 ? "" : " waits");
        log_call(call, words);
    }
    return static_cast<pid_t>(
        log_return(call, about_to_call(call) ? -1 : __real_waitpid(pid, status, options)));
}

char *__wrap_getcwd(char *buf, size_t size) {
    return fails(kGetcwd) ? nullptr : __real_getcwd(buf, size);
}

int __wrap_chdir(const char *path) {
    return fails(kChdir) ? -1 : __real_chdir(path);
}

char *__wrap_readline(const char *prompt) {
    ++inside_line_editor;
    char *line = __real_readline(prompt);
    --inside_line_editor;
    return line;
}

int __wrap_ppoll(pollfd *fds, nfds_t count, const timespec *timeout, const sigset_t *mask) {
    const t_call call = count_call(kPpoll);
    if (logged(call)) {
        const bool waits = timeout == nullptr || timeout->tv_sec != 0 || timeout->tv_nsec != 0;
        char words[96];
        poll_words(words, sizeof(words), fds, count, waits);
        log_call(call, words);
    }
    return static_cast<int>(
        log_return(call, about_to_call(call) ? -1 : __real_ppoll(fds, count, timeout, mask)));
}

int __wrap_sigsuspend(const sigset_t *mask) {
    const t_call call = count_call(kSigsuspend);
    log_call(call, " waits");
    return static_cast<int>(log_return(call, about_to_call(call) ? -1 : __real_sigsuspend(mask)));
}
