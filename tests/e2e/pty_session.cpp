#include "pty_session.h"

#include <fcntl.h>
#include <ftw.h>  // nftw, for removing a temporary tree
#include <poll.h>
#include <gtest/gtest.h>
#include <pty.h>  // forkpty
#include <signal.h>
#include <grp.h>           // setgroups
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
std::vector<std::string> default_env(const std::string &home) {
    return {"PATH=/usr/local/bin:/usr/bin:/bin",
            "HOME=" + home,
            "USER=tester",
            "TERM=dumb",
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

// In the child: becomes the interpreter (under valgrind when asked), in dir, with exactly env.
[[noreturn]] void exec_interpreter(const std::string &dir, std::vector<std::string> env,
                                   std::vector<std::string> args, const std::string &log_dir) {
    if (chdir(dir.c_str()) != 0) {
        _exit(126);
    }
    add_sanitizer_options(&env);
    std::vector<std::string> words;
    if (under_valgrind()) {
        words = {"valgrind",
                 "--quiet",
                 "--leak-check=full",
                 "--show-leak-kinds=definite,indirect",
                 "--errors-for-leak-kinds=definite,indirect",
                 "--suppressions=" OSTREL_SOURCE_DIR "/tests/valgrind.supp",
                 "--log-file=" + log_dir + "/valgrind.%p.log"};
    }
    words.push_back(OSTREL_BIN);
    words.insert(words.end(), args.begin(), args.end());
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
    // The interpreter starts as from a login: default actions, nothing blocked.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(under_valgrind() ? VALGRIND_BIN : OSTREL_BIN, argv.data(), envp.data());
    _exit(127);
}

// In the child, before the interpreter starts.
void apply_limits(const SessionOptions &options) {
    if (options.as_unprivileged && geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(125);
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

PtySession::PtySession(SessionOptions options) {
    cwd_ = options.subdir.empty() ? dir_.path() : dir_.path() + "/" + options.subdir;
    std::filesystem::create_directories(cwd_);
    cwd_ = real_path(cwd_);
    if (options.as_unprivileged) {
        chmod(dir_.path().c_str(), 0777);  // the other user works and writes there
        chmod(cwd_.c_str(), 0777);
    }

    std::vector<std::string> env;
    if (options.use_default_env) {
        env = default_env(dir_.path());
    }
    env.insert(env.end(), options.env.begin(), options.env.end());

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
        apply_limits(options);
        exec_interpreter(cwd_, env, options.args, logs_.path());
    }
    if (err_pipe[1] != -1) {
        close(err_pipe[1]);
        err_fd_ = err_pipe[0];
    }
    fcntl(master_, F_SETFD, FD_CLOEXEC);
}

PtySession::~PtySession() {
    if (under_valgrind() && !exited_ && pid_ > 0) {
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
        waitpid(pid_, nullptr, 0);
    } else if (pid_ > 0) {
        kill(-pid_, SIGKILL);  // children left behind by an interpreter that ended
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
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        keys.remove_prefix(static_cast<size_t>(n));
    }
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
            } else if (n == 0 || errno != EINTR) {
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

std::string PtySession::err() {
    pump(0ms);
    return err_;
}

std::string PtySession::take_err() {
    // Whatever the interpreter wrote before its last output is in the pipe already.
    while (err_fd_ != -1) {
        pollfd p{err_fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) {
            break;
        }
        char buf[65536];
        const ssize_t n = read(err_fd_, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        err_.append(buf, static_cast<size_t>(n));
    }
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
    pump(0ms);
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::vector<pid_t> PtySession::children() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) +
                     "/children");
    std::vector<pid_t> out;
    pid_t child = 0;
    while (in >> child) {
        out.push_back(child);
    }
    return out;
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
    std::vector<std::pair<int, std::string>> fds;
    const std::string dir = "/proc/" + std::to_string(pid_) + "/fd";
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

std::string output_of(PtySession &sh, std::string_view line, std::string *err) {
    const std::string shown = sh.run(line, err);
    const size_t echo_end = shown.find('\n');
    return echo_end == std::string::npos ? shown : shown.substr(echo_end + 1);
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

PipedResult run_piped(const std::string &dir, const std::string &input) {
    PipedResult result;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return result;
    }
    std::vector<std::string> env = default_env(dir);
    TempDir logs;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close_range(3, ~0U, 0);
        exec_interpreter(dir, env, {}, logs.path());
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &saved);  // the interpreter may leave before all is written

    const auto deadline = std::chrono::steady_clock::now() + scaled(90s);
    size_t written = 0;
    int fds[3] = {in[1], out[0], err[0]};
    std::string *sinks[3] = {nullptr, &result.out, &result.err};
    while ((fds[1] != -1 || fds[2] != -1) && std::chrono::steady_clock::now() < deadline) {
        pollfd p[3];
        for (int k = 0; k < 3; ++k) {
            p[k] = {fds[k], static_cast<short>(k == 0 ? POLLOUT : POLLIN), 0};
        }
        if (poll(p, 3, 100) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0] != -1 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = write(fds[0], input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN) || written == input.size()) {
                close(fds[0]);
                fds[0] = -1;
            }
        }
        for (int k = 1; k < 3; ++k) {
            if (fds[k] == -1 || (p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            char buf[65536];
            const ssize_t n = read(fds[k], buf, sizeof buf);
            if (n > 0) {
                sinks[k]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[k]);
                fds[k] = -1;
            }
        }
    }
    for (int fd : fds) {
        if (fd != -1) {
            close(fd);
        }
    }
    sigaction(SIGPIPE, &saved, nullptr);
    if (fds[1] != -1 || fds[2] != -1) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (under_valgrind()) {
        EXPECT_EQ(valgrind_findings(logs.path()), "") << "valgrind found errors";
    }
    return result;
}

}  // namespace e2e
