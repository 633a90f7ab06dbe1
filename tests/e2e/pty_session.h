// End-to-end driver: runs the interpreter on a real pseudo-terminal, types keys as a person
// does and reads what it prints, with terminal escape sequences stripped.
#ifndef OSTREL_TESTS_E2E_PTY_SESSION_H
#define OSTREL_TESTS_E2E_PTY_SESSION_H

#include <sys/types.h>  // pid_t

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>  // sleep_for
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Keys as the terminal sends them.
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kCtrlC = "\x03";
inline constexpr std::string_view kCtrlBackslash = "\x1c";
inline constexpr std::string_view kCtrlD = "\x04";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kCtrlR = "\x12";
inline constexpr std::string_view kCtrlZ = "\x1a";

inline constexpr auto kDefaultTimeout = 10s;

// True when OSTREL_VALGRIND asks for every interpreter to run under valgrind's memcheck: each
// session then leaves with Ctrl-D when it ends and fails on anything valgrind reports.
bool under_valgrind();
// A timeout stretched for the slower runs under valgrind.
std::chrono::milliseconds scaled(std::chrono::milliseconds timeout);

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // Writes a file below the directory and returns its full path.
    std::string write_file(const std::string &name, std::string_view content, int mode = 0644);

  private:
    std::string path_;
};

struct SessionOptions {
    // Variables of the interpreter's environment; empty means the default set (PATH, HOME set
    // to the session's directory, USER, TERM=term, INPUTRC=/dev/null, LC_ALL=C).
    std::vector<std::string> env;
    bool use_default_env = true;
    // TERM in the default set. "dumb" keeps readline's output plain: no bracketed-paste
    // escapes, and a line longer than the window scrolls sideways instead of wrapping.
    std::string term = "dumb";
    // A program the session runs in the interpreter's place, words looked up along PATH: an
    // outer shell with job control, say, from which the test starts the interpreter as a
    // person does. Empty for the interpreter itself. Never run under valgrind.
    std::vector<std::string> program;
    // Standard error on a pipe of its own (byte-exact messages) instead of the terminal.
    bool separate_stderr = true;
    // Words after the program name on the interpreter's command line.
    std::vector<std::string> args;
    // Limits the interpreter starts with (0: inherited): open descriptors, processes of its
    // user. A process limit does not bind root, so with as_unprivileged the interpreter is
    // started as the user nobody when the tests run as root.
    unsigned long nofile_limit = 0;
    unsigned long nproc_limit = 0;
    bool as_unprivileged = false;
    // Working directory relative to the session's temporary directory ("" for itself).
    std::string subdir;
    // Standard descriptors (0, 1, 2) the interpreter starts with closed.
    std::vector<int> closed_fds;
    // Signals the interpreter starts with ignored, and blocked; the others have their default
    // action and are not blocked.
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
    // A piped session's input read end set O_NONBLOCK before the interpreter starts, as a
    // program run earlier on the same pipe may leave it: a read of an empty pipe then fails
    // with EAGAIN instead of waiting.
    bool nonblocking_input = false;
    // A private mount namespace for the interpreter, in which a fresh tmpfs covers this
    // directory ("" for none); needs root (see private_mounts_available). The working
    // directory is entered first, so it stays usable even below the covered directory.
    std::string tmpfs_over;
    enum class Tmpfs {
        kReadOnly,  // nothing can be created in it
        kFull,      // a few pages, filled to the last byte by one file
    };
    Tmpfs tmpfs = Tmpfs::kReadOnly;
};

// True when this process may give a child a private mount namespace (root, and a system that
// allows it).
bool private_mounts_available();

class PtySession {
  public:
    explicit PtySession(SessionOptions options = {});
    ~PtySession();
    PtySession(const PtySession &) = delete;
    PtySession &operator=(const PtySession &) = delete;

    // Types the bytes exactly as given. Output is read meanwhile, so a long paste that the
    // interpreter echoes as it reads never stalls both directions.
    void type(std::string_view keys);
    // Types a line and Enter.
    void line(std::string_view text);

    // Waits until text appears in the terminal output after the read mark, and moves the mark
    // past it. False on timeout or when the interpreter's output ended first.
    [[nodiscard]] bool expect(std::string_view text,
                              std::chrono::milliseconds timeout = kDefaultTimeout);
    // Reads what the terminal and the error pipe hold, waiting up to wait for some: keeps the
    // interpreter's output flowing while the test does something else.
    void drain(std::chrono::milliseconds wait) { pump(wait); }
    // Waits for the prompt of the current working directory (the session's directory, or
    // the one given).
    [[nodiscard]] bool expect_prompt(std::chrono::milliseconds timeout = kDefaultTimeout);
    // Types a line and waits for the next prompt; returns what the terminal showed in between
    // (the echoed line included) and, in err_out, what came on standard error meanwhile.
    std::string run(std::string_view text, std::string *err_out = nullptr);

    // Waits until the interpreter is reading a new line at its prompt, whatever it printed
    // before: runs a marker line whose output differs from its own echo, so that neither a
    // redrawn prompt nor text typed ahead can be taken for it.
    [[nodiscard]] bool sync();

    // The whole terminal output so far, escapes and carriage returns removed.
    std::string screen() const { return screen_; }
    // The terminal's last line as it looks now: carriage returns and backspaces move the
    // cursor, later bytes overwrite earlier ones and an erase to the end of the line (which
    // readline sends with TERM=xterm) takes what is right of the cursor; trailing spaces are
    // trimmed.
    std::string last_line() const;
    // Waits until last_line() equals text with its trailing spaces trimmed.
    [[nodiscard]] bool expect_last_line(std::string_view text,
                                        std::chrono::milliseconds timeout = kDefaultTimeout);
    // Terminal output after the read mark.
    std::string pending() const { return screen_.substr(mark_); }
    // Where the read mark is in screen().
    size_t mark() const { return mark_; }
    // The whole terminal output so far as the interpreter wrote it, escapes included.
    const std::string &raw() const { return raw_; }
    // Everything written on the separate standard-error pipe so far.
    std::string err();
    // Standard error written since the last call of take_err.
    std::string take_err();

    // Waits for the interpreter to end, then reads the terminal to the end of its output (once
    // nothing holds the terminal any more) or the timeout: what it wrote last is then on the
    // screen. Its exit status, or -1 when it was killed by a signal or did not end in time.
    int wait_exit(std::chrono::milliseconds timeout = kDefaultTimeout);
    bool exited() const { return exited_; }
    // Whether the terminal's output has reached its end: nothing has the terminal open now.
    bool output_ended() const { return output_closed_; }
    // The signal that ended the interpreter; 0 when it exited or has not been seen to end.
    int exit_signal() const;

    // Sets the terminal's window size, as a terminal emulator does when its window is resized:
    // the kernel sends SIGWINCH to the terminal's foreground process group.
    void resize(unsigned short rows, unsigned short cols);

    // Closes the terminal's other end, as a terminal emulator does when its window goes: the
    // terminal hangs up. Nothing can be typed or read after it.
    void hang_up();

    pid_t pid() const { return pid_; }
    // The session's temporary directory (real path).
    const std::string &dir() const { return dir_.path(); }
    // Writes a file below the session's directory; returns its full path.
    std::string write_file(const std::string &name, std::string_view content = "",
                           int mode = 0644) {
        return dir_.write_file(name, content, mode);
    }
    // The working directory the next prompts are expected for (after a `cd`).
    void expect_dir(const std::string &path) { cwd_ = path; }
    const std::string &cwd() const { return cwd_; }
    // The prompt the interpreter shows in the directory path.
    static std::string prompt_for(const std::string &path) { return path + "$ "; }
    // Polls until done() holds, reading the terminal meanwhile so that an interpreter that
    // writes never blocks on a full terminal; false when it still does not by the deadline.
    template <class Done>
    [[nodiscard]] bool wait_until(Done done, std::chrono::milliseconds timeout = kDefaultTimeout) {
        const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            pump(1ms);
        }
        return true;
    }
    // Waits until the interpreter has at least count live children running the program
    // named comm (as /proc shows it after the exec).
    [[nodiscard]] bool wait_children(std::string_view comm, size_t count,
                                     std::chrono::milliseconds timeout = kDefaultTimeout);
    // Process ids of the interpreter's live children.
    std::vector<pid_t> children() const;
    // Targets of the interpreter's open descriptors, "N -> target" sorted by N.
    std::vector<std::string> open_fds() const;

  private:
    void pump(std::chrono::milliseconds wait);
    // Waits until the terminal takes input again, reading output meanwhile; false when the
    // interpreter has stopped reading for much longer than any case waits.
    bool wait_writable();
    void append_screen(std::string_view raw);
    void render(char c);

    TempDir dir_;
    TempDir logs_;  // valgrind's reports, apart from what the tests list
    std::string cwd_;
    pid_t pid_ = -1;
    int master_ = -1;
    int err_fd_ = -1;
    bool runs_interpreter_ = true;  // false when options.program runs instead
    bool output_closed_ = false;
    bool exited_ = false;
    int status_ = 0;
    std::string raw_;
    std::string raw_pending_;  // an escape sequence split across reads
    std::string screen_;
    std::string rendered_line_;  // the last line, as the terminal shows it
    size_t cursor_ = 0;
    size_t mark_ = 0;
    int syncs_ = 0;
    std::string err_;
    size_t err_mark_ = 0;
};

// The interpreter with standard input, output and error on pipes of their own (a descriptor
// named in closed_fds is left closed instead), for what needs no terminal. Readline then
// writes each prompt and echoes each line it reads on standard output. Input is written while
// output is read, so no amount of either blocks the test.
class PipedSession {
  public:
    explicit PipedSession(SessionOptions options = {});
    // In dir, which the caller owns, instead of a temporary directory of the session's own.
    PipedSession(const std::string &dir, SessionOptions options);
    // Kills what is left of the session's process group (the interpreter if it still runs,
    // children it left behind) and reaps the interpreter.
    ~PipedSession();
    PipedSession(const PipedSession &) = delete;
    PipedSession &operator=(const PipedSession &) = delete;

    // Queues bytes for the interpreter's input; they are written as it reads them.
    void send(std::string_view bytes);
    void line(std::string_view text) { send(std::string(text) + "\n"); }
    // End of input, once everything sent has been written.
    void close_input();

    // Waits until text appears on standard output after the read mark, and moves the mark
    // past it. False on timeout or when standard output ended first.
    [[nodiscard]] bool expect(std::string_view text,
                              std::chrono::milliseconds timeout = kDefaultTimeout);
    [[nodiscard]] bool expect_prompt(std::chrono::milliseconds timeout = kDefaultTimeout);
    // Sends a line and waits for the next prompt; returns what standard output showed in
    // between (the echoed line included) and, in err_out, standard error meanwhile. On
    // timeout: an empty first line, so that output_of keeps the note about it that follows.
    std::string run(std::string_view text, std::string *err_out = nullptr,
                    std::chrono::milliseconds timeout = kDefaultTimeout);
    // Waits until the interpreter is reading a new line. With standard output closed the
    // marker is a built-in's complaint on standard error, which is then removed from err().
    [[nodiscard]] bool sync();

    // Everything on standard output so far; standard error so far, and since the last call
    // of take_err.
    const std::string &out() const { return out_; }
    std::string err();
    std::string take_err();

    // Waits until the interpreter has ended and its output pipes have reached their end: its
    // exit status, or -1 when it was killed by a signal or did not end within the timeout.
    int wait_exit(std::chrono::milliseconds timeout = kDefaultTimeout);

    pid_t pid() const { return pid_; }
    // The interpreter's working directory (real path).
    const std::string &cwd() const { return cwd_; }
    // Process ids of the interpreter's live children.
    std::vector<pid_t> children() const;
    // Targets of the interpreter's open descriptors, "N -> target" sorted by N.
    std::vector<std::string> open_fds() const;

  private:
    void start(const SessionOptions &options, const std::string &home);
    void pump(std::chrono::milliseconds wait);
    // Waits for text in stream (read from *fd) after *mark, and moves the mark past it.
    [[nodiscard]] bool expect_in(const std::string &stream, const int *fd, size_t *mark,
                                 std::string_view text, std::chrono::milliseconds timeout);

    std::optional<TempDir> own_dir_;  // when the session made its directory
    TempDir logs_;                    // valgrind's reports
    std::string cwd_;
    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    std::string to_send_;  // queued input not yet written
    bool close_when_sent_ = false;
    bool exited_ = false;
    int status_ = 0;
    std::string out_;
    size_t mark_ = 0;
    std::string err_;
    size_t err_mark_ = 0;
    int syncs_ = 0;
};

// Process ids of the live children of pid.
std::vector<pid_t> children_of(pid_t pid);
// The state letter of a process as /proc shows it ('R', 'S', 'T', 'Z'...); 0 once it is gone.
char process_state(pid_t pid);
// Targets of a process's open descriptors, "N -> target" sorted by N.
std::vector<std::string> open_fds_of(pid_t pid);
// Polls until done() holds (state in /proc, say, that has no event to wait on); false when it
// still does not by the deadline.
template <class Done>
bool poll_until(Done done, std::chrono::milliseconds timeout = kDefaultTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
// Ends, by its id, every process left in the session whose leader is leader. A program may
// move to a process group of its own (an outer shell's job, a program taking the terminal),
// out of reach of a kill of the leader's group.
void kill_session(pid_t leader);

// What a line printed, without the echo of the line itself.
std::string output_of(PtySession &sh, std::string_view line, std::string *err = nullptr);
std::string output_of(PipedSession &sh, std::string_view line, std::string *err = nullptr);

// The lines of text, without their newlines.
std::vector<std::string> lines_of(const std::string &text);
// The lines of text that are exactly one of wanted, in the order they came.
std::vector<std::string> lines_among(const std::string &text,
                                     const std::vector<std::string> &wanted);

// The bytes of a file; empty when it cannot be read.
std::string contents(const std::string &path);
bool exists(const std::string &path);

// The interpreter run with its standard input, output and error on pipes instead of a
// terminal, fed input whole and drained without blocking.
struct PipedResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status; -1 when killed or it did not end in time
};
// Runs the interpreter in dir with input on a pipe until it ends (a generous deadline
// catches a hang).
PipedResult run_piped(const std::string &dir, const std::string &input,
                      const SessionOptions &options = {});

}  // namespace e2e

#endif
