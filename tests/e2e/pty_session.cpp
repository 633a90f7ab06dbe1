#include "pty_session.h"

#include <fcntl.h>
#include <ftw.h>  // nftw, for removing a temporary tree
#include <poll.h>
#include <gtest/gtest.h>
#include <pty.h>  // forkpty
#include <signal.h>
#include <grp.h>    // setgroups
#include <sched.h>  // unshare
#include <sys/mount.h>
#include <sys/ioctl.h>     // TIOCSWINSZ
#include <sys/resource.h>  // setrlimit
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace {

int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
    return remove(path);
}

std::string real_path(const std::string &path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) == nullptr) {
        return path;
    }
    return buf;
}

// A cooked terminal as a login shell finds it: line editing, echo, and the keys that send
// SIGINT (Ctrl-C), SIGQUIT (Ctrl-\) and end of input (Ctrl-D).
termios default_termios() {
    termios t{};
    t.c_iflag = ICRNL | IXON | IUTF8;
    t.c_oflag = OPOST | ONLCR;
    t.c_cflag = CS8 | CREAD | CLOCAL;
    t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VQUIT] = 0x1c;
    t.c_cc[VERASE] = 0x7f;
    t.c_cc[VKILL] = 0x15;
    t.c_cc[VEOF] = 0x04;
    t.c_cc[VSUSP] = 0x1a;
    t.c_cc[VWERASE] = 0x17;
    t.c_cc[VLNEXT] = 0x16;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, B38400);
    cfsetospeed(&t, B38400);
    return t;
}

// Length of the escape sequence at the start of s; 0 when s is only its beginning so far.
size_t escape_length(std::string_view s) {
    if (s.size() < 2) {
        return 0;
    }
    if (s[1] == '[') {  // CSI: parameters, then a final byte in @..~
        for (size_t i = 2; i < s.size(); ++i) {
            if (s[i] >= 0x40 && s[i] <= 0x7e) {
                return i + 1;
            }
        }
        return 0;
    }
    if (s[1] == ']') {  // OSC: up to BEL or ESC backslash
        for (size_t i = 2; i < s.size(); ++i) {
            if (s[i] == '\a') {
                return i + 1;
            }
            if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '\\') {
                return i + 2;
            }
        }
        return 0;
    }
    return 2;  // a two-byte escape such as ESC =
}

// A small, fixed environment: nothing of the developer's own leaks into a test.
std::vector<std::string> default_env(const std::string &home, const std::string &term) {
    return {"PATH=/usr/local/bin:/usr/bin:/bin",
            "HOME=" + home,
            "USER=tester",
            "TERM=" + term,
            "INPUTRC=/dev/null",
            "LC_ALL=C"};
}

// Variables of the test's own environment that tune a sanitizer build; they change nothing
// of what the interpreter does, so they are passed on.
void add_sanitizer_options(std::vector<std::string> *env) {
    for (const char *name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        const char *value = getenv(name);
        if (value != nullptr) {
            env->push_back(std::string(name) + "=" + value);
        }
    }
}

// What a child that could not become the session's program writes on its standard error
// (the session's pipe or terminal) before it ends; the session fails the test with it.
constexpr std::string_view kSetupFailure = "e2e driver: ";

// In the child: reports why the session could not be set up, where the test reads it.
[[noreturn]] void fail_setup(const std::string &what) {
    const int error = errno;
    const std::string text = std::string(kSetupFailure) + what + ": " + strerror(error) + "\n";
    (void)!write(2, text.data(), text.size());
    _exit(125);
}

// In the child: a file that takes every byte left in the directory's file system.
void fill_up(const std::string &dir) {
    const int fd = open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd == -1) {
        fail_setup("open filler");
    }
    const std::string page(4096, 'f');
    while (write(fd, page.data(), page.size()) > 0) {  // a short write takes the last bytes
    }
    if (errno != ENOSPC) {
        fail_setup("fill tmpfs");
    }
    close(fd);
}

// In the child: a mount namespace of its own in which a fresh tmpfs covers options.tmpfs_over;
// what the test process sees does not change.
void mount_private_tmpfs(const SessionOptions &options) {
    if (unshare(CLONE_NEWNS) != 0) {
        fail_setup("unshare");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail_setup("make / private");
    }
    const char *dir = options.tmpfs_over.c_str();
    const bool read_only = options.tmpfs == SessionOptions::Tmpfs::kReadOnly;
    if (mount("tmpfs", dir, "tmpfs", read_only ? MS_RDONLY : 0, "size=16k,mode=1777") != 0) {
        fail_setup("mount tmpfs");
    }
    if (!read_only) {
        fill_up(options.tmpfs_over);
    }
}

// In the child, before the interpreter starts.
void apply_limits(const SessionOptions &options) {
    if (options.as_unprivileged && geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            fail_setup("become the user nobody");
        }
    }
    if (options.nofile_limit != 0) {
        const rlimit limit{options.nofile_limit, options.nofile_limit};
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (options.nproc_limit != 0) {
        const rlimit limit{options.nproc_limit, options.nproc_limit};
        setrlimit(RLIMIT_NPROC, &limit);
    }
}

// In the child: the signal state the interpreter inherits. By default it starts as from a
// login: default actions, nothing blocked.
void set_start_signals(const SessionOptions &options) {
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    for (const int sig : options.ignored_signals) {
        signal(sig, SIG_IGN);
    }
    sigset_t mask;
    sigemptyset(&mask);
    for (const int sig : options.blocked_signals) {
        sigaddset(&mask, sig);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// In the child: becomes options.program in the interpreter's place, with exactly env.
[[noreturn]] void start_program(const SessionOptions &options, std::vector<std::string> env) {
    apply_limits(options);
    std::vector<std::string> words = options.program;
    std::vector<char *> argv;
    for (auto &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (auto &entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    set_start_signals(options);
    execvpe(argv[0], argv.data(), envp.data());
    fail_setup("exec " + options.program[0] + " failed");
}

// In the child, with descriptors 0, 1 and 2 in place and no other open: becomes the
// interpreter (under valgrind when asked), in dir, with exactly env and what options ask for.
[[noreturn]] void start_interpreter(const std::string &dir, const SessionOptions &options,
                                    std::vector<std::string> env, const std::string &log_dir) {
    if (chdir(dir.c_str()) != 0) {
        fail_setup("chdir " + dir);
    }
    if (!options.program.empty()) {
        start_program(options, env);
    }
    // Opened while the driver's own rights hold: the user nobody may not reach the build tree
    // (a checkout below a home of mode 0700), and the mount may cover it. An ELF binary runs
    // from a close-on-exec descriptor, so the interpreter does not inherit it.
    int binary = open(OSTREL_BIN, O_RDONLY | O_CLOEXEC);
    if (binary == -1) {
        fail_setup("open " OSTREL_BIN);
    }
    if (binary < 3) {  // a standard descriptor the driver left closed: not one of those
        binary = fcntl(binary, F_DUPFD_CLOEXEC, 3);
    }
    if (!options.tmpfs_over.empty()) {
        mount_private_tmpfs(options);  // before the limits: it needs root
    }
    apply_limits(options);
    // valgrind opens its program by path, as the user it runs as; a path of /proc/self/fd
    // would leave that descriptor open in the interpreter, in sight of the descriptor cases.
    if (under_valgrind() && access(OSTREL_BIN, X_OK) != 0) {
        fail_setup("valgrind cannot reach " OSTREL_BIN " as uid " + std::to_string(getuid()));
    }
    add_sanitizer_options(&env);
    std::vector<std::string> words;
    if (under_valgrind()) {
        words = {"valgrind",
                 "--quiet",
                 "--leak-check=full",
                 "--show-leak-kinds=definite,indirect",
                 "--errors-for-leak-kinds=definite,indirect",
                 std::string("--suppressions=") + OSTREL_SOURCE_DIR + "/tests/valgrind.supp",
                 "--log-file=" + log_dir + "/valgrind.%p.log"};
    }
    words.push_back(OSTREL_BIN);
    words.insert(words.end(), options.args.begin(), options.args.end());
    std::vector<char *> argv;
    for (auto &word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    if (!under_valgrind()) {
        argv[0] = const_cast<char *>("ostrel");
    }
    std::vector<char *> envp;
    for (auto &entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    set_start_signals(options);
    for (const int fd : options.closed_fds) {
        close(fd);  // last: nothing opened on the way may take its number
    }
    if (under_valgrind()) {
        execve(VALGRIND_BIN, argv.data(), envp.data());
        fail_setup("exec " VALGRIND_BIN " failed");
    }
    fexecve(binary, argv.data(), envp.data());
    fail_setup("exec " OSTREL_BIN " failed");
}

// Fails the test with the reason a session's child gave for not starting its program, which
// would otherwise show only as a prompt that never came.
void report_setup_failure(const std::string &output) {
    const size_t at = output.find(kSetupFailure);
    if (at != std::string::npos) {
        ADD_FAILURE() << output.substr(at, output.find('\n', at) - at);
    }
}

// The interpreter's environment for a session whose directory is home.
std::vector<std::string> session_env(const SessionOptions &options, const std::string &home) {
    std::vector<std::string> env;
    if (options.use_default_env) {
        env = default_env(home, options.term);
    }
    env.insert(env.end(), options.env.begin(), options.env.end());
    return env;
}

// The working directory a session asks for below its directory, made and resolved.
std::string enter_dir(const std::string &dir, const SessionOptions &options) {
    std::string cwd = options.subdir.empty() ? dir : dir + "/" + options.subdir;
    std::filesystem::create_directories(cwd);
    cwd = real_path(cwd);
    if (options.as_unprivileged) {
        chmod(dir.c_str(), 0777);  // the other user works and writes there
        chmod(cwd.c_str(), 0777);
    }
    return cwd;
}

bool closes(const SessionOptions &options, int fd) {
    return std::find(options.closed_fds.begin(), options.closed_fds.end(), fd) !=
           options.closed_fds.end();
}

// What valgrind reported about the interpreter and the children that ended under it; with
// --quiet it writes only errors, so any text is a finding.
std::string valgrind_findings(const std::string &log_dir) {
    std::string findings;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(log_dir, ec)) {
        const std::string text = contents(entry.path().string());
        if (!text.empty()) {
            findings += entry.path().filename().string() + ":\n" + text;
        }
    }
    return findings;
}

}  // namespace

std::vector<std::string> open_fds_of(pid_t pid) {
    std::vector<std::pair<int, std::string>> fds;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        std::error_code link_ec;
        const auto target = std::filesystem::read_symlink(entry.path(), link_ec);
        fds.emplace_back(std::stoi(entry.path().filename().string()),
                         link_ec ? std::string("?") : target.string());
    }
    std::sort(fds.begin(), fds.end());
    std::vector<std::string> out;
    for (const auto &[fd, target] : fds) {
        out.push_back(std::to_string(fd) + " -> " + target);
    }
    return out;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> out;
    pid_t child = 0;
    while (in >> child) {
        out.push_back(child);
    }
    return out;
}

char process_state(pid_t pid) {
    const std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');  // the command name may hold spaces and parentheses
    return end == std::string::npos || end + 2 >= stat.size() ? '\0' : stat[end + 2];
}

void kill_session(pid_t leader) {
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // The fields after the command name, which may itself hold spaces and parentheses.
        const std::string stat = contents(entry.path().string() + "/stat");
        const size_t end = stat.rfind(')');
        if (end == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(end + 1));
        std::string state;
        pid_t parent = 0, group = 0, session = 0;
        fields >> state >> parent >> group >> session;
        if (session == leader) {
            kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
        }
    }
}

bool under_valgrind() {
    const char *flag = getenv("OSTREL_VALGRIND");
    return flag != nullptr && *flag != '\0' && std::string_view(flag) != "0";
}

std::chrono::milliseconds scaled(std::chrono::milliseconds timeout) {
    return under_valgrind() ? timeout * 5 : timeout;
}

TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ostrel-e2e-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = real_path(pattern);
}

TempDir::~TempDir() {
    // Restore search and write permission that a test may have taken away, then remove.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            chmod(it->path().c_str(), 0700);
        }
    }
    nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::write_file(const std::string &name, std::string_view content, int mode) {
    const std::string full = path_ + "/" + name;
    {
        std::ofstream out(full, std::ios::binary);
        out << content;
    }
    chmod(full.c_str(), static_cast<mode_t>(mode));
    return full;
}

PtySession::PtySession(SessionOptions options) : runs_interpreter_(options.program.empty()) {
    cwd_ = enter_dir(dir_.path(), options);
    const std::vector<std::string> env = session_env(options, dir_.path());

    int err_pipe[2] = {-1, -1};
    if (options.separate_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }

    termios term = default_termios();
    winsize size{};
    size.ws_row = 50;
    size.ws_col = 500;  // wide enough that nothing wraps
    pid_ = forkpty(&master_, nullptr, &term, &size);
    if (pid_ < 0) {
        throw std::runtime_error("forkpty failed");
    }
    if (pid_ == 0) {
        if (err_pipe[1] != -1) {
            dup2(err_pipe[1], 2);
        }
        close_range(3, ~0U, 0);
        start_interpreter(cwd_, options, env, logs_.path());
    }
    if (err_pipe[1] != -1) {
        close(err_pipe[1]);
        err_fd_ = err_pipe[0];
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(master_, F_SETFL, O_NONBLOCK);  // type() reads output while the input is full
}

PtySession::~PtySession() {
    pump(0ms);
    report_setup_failure(err_ + screen_);
    if (under_valgrind() && runs_interpreter_ && !exited_ && pid_ > 0) {
        // Leave the way a person does, so that valgrind checks for leaks at the exit.
        type(kCtrlC);
        (void)expect_prompt(2s);
        type(kCtrlD);
        wait_exit(30s);
    }
    if (under_valgrind() && exited_) {
        const std::string findings = valgrind_findings(logs_.path());
        EXPECT_EQ(findings, "") << "valgrind found errors";
    }
    if (!exited_ && pid_ > 0) {
        kill(-pid_, SIGKILL);  // the whole session: the interpreter and its children
        kill(pid_, SIGKILL);
        kill_session(pid_);  // and those in process groups of their own
        waitpid(pid_, nullptr, 0);
    } else if (pid_ > 0) {
        kill(-pid_, SIGKILL);  // children left behind by an interpreter that ended
        kill_session(pid_);
    }
    if (master_ != -1) {
        close(master_);
    }
    if (err_fd_ != -1) {
        close(err_fd_);
    }
}

void PtySession::type(std::string_view keys) {
    while (!keys.empty()) {
        const ssize_t n = write(master_, keys.data(), keys.size());
        if (n > 0) {
            keys.remove_prefix(static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else if (n < 0 && errno == EAGAIN && !wait_writable()) {
            return;
        }
    }
}

bool PtySession::wait_writable() {
    const auto deadline = std::chrono::steady_clock::now() + scaled(60s);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master_, static_cast<short>(output_closed_ ? POLLOUT : POLLIN | POLLOUT), 0};
        if (poll(&p, 1, 100) > 0) {
            if ((p.revents & POLLOUT) != 0) {
                return true;
            }
            if (output_closed_) {
                return false;  // hung up: nobody will read the input
            }
            pump(0ms);
        }
    }
    return false;
}

void PtySession::hang_up() {
    if (master_ != -1) {
        close(master_);
        master_ = -1;
    }
    output_closed_ = true;
}

void PtySession::resize(unsigned short rows, unsigned short cols) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = cols;
    ioctl(master_, TIOCSWINSZ, &size);
}

int PtySession::exit_signal() const {
    return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

void PtySession::line(std::string_view text) {
    type(text);
    type(kEnter);
}

void PtySession::render(char c) {
    switch (c) {
        case '\r':
            cursor_ = 0;
            break;
        case '\b':
            cursor_ = cursor_ > 0 ? cursor_ - 1 : 0;
            break;
        case '\n':
            rendered_line_.clear();
            cursor_ = 0;
            break;
        case '\a':
            break;
        default:
            if (cursor_ < rendered_line_.size()) {
                rendered_line_[cursor_] = c;
            } else {
                rendered_line_.push_back(c);
            }
            ++cursor_;
    }
}

std::string PtySession::last_line() const {
    const size_t end = rendered_line_.find_last_not_of(' ');
    return end == std::string::npos ? "" : rendered_line_.substr(0, end + 1);
}

bool PtySession::expect_last_line(std::string_view text, std::chrono::milliseconds timeout) {
    const std::string_view trimmed = text.substr(0, text.find_last_not_of(' ') + 1);
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    while (last_line() != trimmed) {
        if (std::chrono::steady_clock::now() >= deadline || output_closed_) {
            return false;
        }
        pump(20ms);
    }
    return true;
}

void PtySession::append_screen(std::string_view raw) {
    raw_.append(raw);
    raw_pending_.append(raw);
    std::string_view s = raw_pending_;
    size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\x1b') {
            const size_t len = escape_length(s.substr(i));
            if (len == 0) {
                break;  // wait for the rest of the sequence
            }
            const std::string_view seq = s.substr(i, len);
            if (seq == "\x1b[K" || seq == "\x1b[0K") {  // erase to the end of the line
                rendered_line_.resize(std::min(rendered_line_.size(), cursor_));
            }
            i += len;
            continue;
        }
        if (c != '\r' && c != '\a') {
            screen_.push_back(c);
        }
        render(c);
        ++i;
    }
    raw_pending_.erase(0, i);
}

void PtySession::pump(std::chrono::milliseconds wait) {
    pollfd fds[2];
    nfds_t count = 0;
    if (!output_closed_) {
        fds[count++] = {master_, POLLIN, 0};
    }
    if (err_fd_ != -1) {
        fds[count++] = {err_fd_, POLLIN, 0};
    }
    if (count == 0) {
        return;
    }
    if (poll(fds, count, static_cast<int>(wait.count())) <= 0) {
        return;
    }
    char buf[65536];
    for (nfds_t i = 0; i < count; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (fds[i].fd == master_) {
            if (n > 0) {
                append_screen(std::string_view(buf, static_cast<size_t>(n)));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                output_closed_ = true;  // EIO once the interpreter and its children are gone
            }
        } else if (n > 0) {
            err_.append(buf, static_cast<size_t>(n));
        } else if (n == 0) {
            close(err_fd_);
            err_fd_ = -1;
        }
    }
}

bool PtySession::expect(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    for (;;) {
        const size_t at = screen_.find(text, mark_);
        if (at != std::string::npos) {
            mark_ = at + text.size();
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || output_closed_) {
            if (output_closed_) {
                pump(0ms);
                const size_t late = screen_.find(text, mark_);
                if (late != std::string::npos) {
                    mark_ = late + text.size();
                    return true;
                }
            }
            return false;
        }
        pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                      std::chrono::milliseconds(100)));
    }
}

bool PtySession::expect_prompt(std::chrono::milliseconds timeout) {
    return expect(prompt_for(cwd_), timeout);
}

std::string PtySession::run(std::string_view text, std::string *err_out) {
    const size_t start = mark_;
    take_err();
    line(text);
    // Not "\n" + prompt: output without a final newline is followed by the prompt directly.
    if (!expect(prompt_for(cwd_))) {
        return "<no prompt after: " + std::string(text) + ">\n" + screen_.substr(start);
    }
    if (err_out != nullptr) {
        *err_out = take_err();
    }
    return screen_.substr(start, mark_ - start - prompt_for(cwd_).size());
}

bool PtySession::sync() {
    const std::string marker = "sync" + std::to_string(++syncs_);
    line("echo sync''" + std::to_string(syncs_));
    return expect(marker + "\n" + prompt_for(cwd_));
}

namespace {
// Appends what *fd holds right now to into, without waiting: whatever the interpreter wrote
// before its last output is in the pipe already. At end of input or a failure *fd is closed
// and becomes -1.
void take_ready(int *fd, std::string *into) {
    while (*fd != -1) {
        pollfd p{*fd, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            break;
        }
        char buf[65536];
        const ssize_t n = read(*fd, buf, sizeof buf);
        if (n > 0) {
            into->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(*fd);
            *fd = -1;
        }
    }
}
}  // namespace

std::string PtySession::err() {
    pump(0ms);
    return err_;
}

std::string PtySession::take_err() {
    take_ready(&err_fd_, &err_);
    std::string out = err_.substr(err_mark_);
    err_mark_ = err_.size();
    return out;
}

int PtySession::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    while (!exited_) {
        const pid_t r = waitpid(pid_, &status_, WNOHANG);
        if (r == pid_) {
            exited_ = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        pump(20ms);
        if (output_closed_) {
            usleep(2000);  // output has ended; only the exit is left to collect
        }
    }
    // The terminal hands on what was written to it a moment later, so the last bytes may reach
    // this side after the exit: read on until its end (EIO once nothing has it open).
    while (!output_closed_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            break;
        }
        pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                      std::chrono::milliseconds(100)));
    }
    pump(0ms);
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::vector<pid_t> PtySession::children() const {
    return children_of(pid_);
}

bool PtySession::wait_children(std::string_view comm, size_t count,
                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    for (;;) {
        size_t running = 0;
        for (const pid_t child : children()) {
            std::string name;
            std::ifstream("/proc/" + std::to_string(child) + "/comm") >> name;
            running += name == comm ? 1 : 0;
        }
        if (running >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pump(5ms);  // keeps reading output meanwhile; returns early when some arrives
    }
}

std::vector<std::string> PtySession::open_fds() const {
    return open_fds_of(pid_);
}

std::string output_of(PtySession &sh, std::string_view line, std::string *err) {
    const std::string shown = sh.run(line, err);
    const size_t echo_end = shown.find('\n');
    return echo_end == std::string::npos ? shown : shown.substr(echo_end + 1);
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> lines_among(const std::string &text,
                                     const std::vector<std::string> &wanted) {
    std::vector<std::string> found;
    for (const std::string &line : lines_of(text)) {
        if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) {
            found.push_back(line);
        }
    }
    return found;
}

std::string contents(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool private_mounts_available() {
    if (geteuid() != 0) {
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const bool ok = unshare(CLONE_NEWNS) == 0 &&
                        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

PipedSession::PipedSession(SessionOptions options) {
    own_dir_.emplace();
    start(options, own_dir_->path());
}

PipedSession::PipedSession(const std::string &dir, SessionOptions options) {
    start(options, dir);
}

void PipedSession::start(const SessionOptions &options, const std::string &home) {
    cwd_ = enter_dir(home, options);
    const std::vector<std::string> env = session_env(options, home);
    int ends[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    for (int fd = 0; fd < 3; ++fd) {
        if (!closes(options, fd) && pipe2(ends[fd], O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
    }
    pid_ = fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    // The interpreter's end of each pipe: it reads 0 and writes 1 and 2.
    const auto own_end = [](int fd) { return fd == 0 ? 0 : 1; };
    if (pid_ == 0) {
        setsid();  // a process group of its own, which the destructor can end whole
        for (int fd = 0; fd < 3; ++fd) {
            if (ends[fd][0] != -1) {
                dup2(ends[fd][own_end(fd)], fd);
            }
        }
        if (options.nonblocking_input && ends[0][0] != -1 &&
            fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK) != 0) {
            fail_setup("set the input O_NONBLOCK");
        }
        close_range(3, ~0U, 0);
        start_interpreter(cwd_, options, env, logs_.path());
    }
    int *own[3] = {&in_fd_, &out_fd_, &err_fd_};
    for (int fd = 0; fd < 3; ++fd) {
        if (ends[fd][0] != -1) {
            close(ends[fd][own_end(fd)]);
            *own[fd] = ends[fd][1 - own_end(fd)];
        }
    }
    if (in_fd_ != -1) {
        fcntl(in_fd_, F_SETFL, O_NONBLOCK);
    }
}

PipedSession::~PipedSession() {
    take_ready(&err_fd_, &err_);
    report_setup_failure(err_);
    if (under_valgrind() && !exited_ && pid_ > 0) {
        close_input();  // end of input: it leaves, and valgrind checks for leaks at the exit
        wait_exit(30s);
    }
    if (under_valgrind() && exited_) {
        EXPECT_EQ(valgrind_findings(logs_.path()), "") << "valgrind found errors";
    }
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);  // the interpreter if still there, and children it left
        if (!exited_) {
            waitpid(pid_, nullptr, 0);
        }
    }
    for (const int fd : {in_fd_, out_fd_, err_fd_}) {
        if (fd != -1) {
            close(fd);
        }
    }
}

void PipedSession::send(std::string_view bytes) {
    to_send_.append(bytes);
    pump(0ms);
}

void PipedSession::close_input() {
    close_when_sent_ = true;
    pump(0ms);
}

void PipedSession::pump(std::chrono::milliseconds wait) {
    if (in_fd_ != -1 && to_send_.empty() && close_when_sent_) {
        close(in_fd_);
        in_fd_ = -1;
    }
    int *fds[3] = {&in_fd_, &out_fd_, &err_fd_};
    std::string *sinks[3] = {nullptr, &out_, &err_};
    pollfd p[3];
    for (int k = 0; k < 3; ++k) {
        const bool wanted = k != 0 || !to_send_.empty();
        p[k] = {wanted ? *fds[k] : -1, static_cast<short>(k == 0 ? POLLOUT : POLLIN), 0};
    }
    if (poll(p, 3, static_cast<int>(wait.count())) <= 0) {
        return;
    }
    if ((p[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        // The interpreter may leave before reading everything: no SIGPIPE for the test.
        struct sigaction ignore {
        }, saved{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved);
        const ssize_t n = write(in_fd_, to_send_.data(), to_send_.size());
        sigaction(SIGPIPE, &saved, nullptr);
        if (n > 0) {
            to_send_.erase(0, static_cast<size_t>(n));
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            to_send_.clear();
            close(in_fd_);
            in_fd_ = -1;
        }
        if (in_fd_ != -1 && to_send_.empty() && close_when_sent_) {
            close(in_fd_);
            in_fd_ = -1;
        }
    }
    for (int k = 1; k < 3; ++k) {
        if (*fds[k] == -1 || (p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            continue;
        }
        char buf[65536];
        const ssize_t n = read(*fds[k], buf, sizeof buf);
        if (n > 0) {
            sinks[k]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(*fds[k]);
            *fds[k] = -1;
        }
    }
}

bool PipedSession::expect_in(const std::string &stream, const int *fd, size_t *mark,
                             std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    for (;;) {
        const size_t at = stream.find(text, *mark);
        if (at != std::string::npos) {
            *mark = at + text.size();
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline || *fd == -1) {
            return false;
        }
        pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                      std::chrono::milliseconds(100)));
    }
}

bool PipedSession::expect(std::string_view text, std::chrono::milliseconds timeout) {
    return expect_in(out_, &out_fd_, &mark_, text, timeout);
}

bool PipedSession::expect_prompt(std::chrono::milliseconds timeout) {
    return expect(PtySession::prompt_for(cwd_), timeout);
}

std::string PipedSession::run(std::string_view text, std::string *err_out,
                              std::chrono::milliseconds timeout) {
    const size_t start = mark_;
    take_err();
    line(text);
    const std::string prompt = PtySession::prompt_for(cwd_);
    if (!expect(prompt, timeout)) {
        return "\n<no prompt after: " + std::string(text).substr(0, 200) + ">\n" +
               out_.substr(start, 2000);
    }
    if (err_out != nullptr) {
        *err_out = take_err();
    }
    return out_.substr(start, mark_ - start - prompt.size());
}

bool PipedSession::sync() {
    const std::string n = std::to_string(++syncs_);
    if (out_fd_ != -1) {
        line("echo sync''" + n);
        return expect("sync" + n + "\n" + PtySession::prompt_for(cwd_));
    }
    // export refuses a name that begins with a digit, naming it on standard error; no child
    // and no descriptor takes part.
    line("export 9sync''" + n);
    const std::string complaint = "bash: export: `9sync" + n + "': not a valid identifier\n";
    size_t at = err_mark_;
    if (!expect_in(err_, &err_fd_, &at, complaint, kDefaultTimeout)) {
        return false;
    }
    err_.erase(at - complaint.size(), complaint.size());
    return true;
}

std::string PipedSession::err() {
    pump(0ms);
    return err_;
}

std::string PipedSession::take_err() {
    take_ready(&err_fd_, &err_);
    std::string out = err_.substr(err_mark_);
    err_mark_ = err_.size();
    return out;
}

int PipedSession::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    while (!exited_ || out_fd_ != -1 || err_fd_ != -1) {
        if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
            exited_ = true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        if (out_fd_ == -1 && err_fd_ == -1 && (in_fd_ == -1 || to_send_.empty())) {
            usleep(2000);  // output has ended; only the exit is left to collect
        } else {
            pump(20ms);
        }
    }
    return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::vector<pid_t> PipedSession::children() const {
    return children_of(pid_);
}

std::vector<std::string> PipedSession::open_fds() const {
    return open_fds_of(pid_);
}

std::string output_of(PipedSession &sh, std::string_view line, std::string *err) {
    const std::string shown = sh.run(line, err);
    const size_t echo_end = shown.find('\n');
    return echo_end == std::string::npos ? shown : shown.substr(echo_end + 1);
}

PipedResult run_piped(const std::string &dir, const std::string &input,
                      const SessionOptions &options) {
    PipedResult result;
    {
        PipedSession sh(dir, options);
        sh.send(input);
        sh.close_input();
        result.status = sh.wait_exit(90s);
        result.out = sh.out();
        result.err = sh.err();
    }
    return result;
}

}  // namespace e2e
