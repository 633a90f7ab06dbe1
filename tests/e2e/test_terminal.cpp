// The interpreter as a citizen of its terminal: hangups, Ctrl-Z, a window resized while a
// program runs, modes and ownership a dead program left behind, opens that block, pastes as a
// terminal sends them, long typed lines, and Ctrl-C in the line editor's other modes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>     // mkfifo
#include <sys/syscall.h>  // SYS_openat, to recognise a blocked open
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstddef>  // ptrdiff_t
#include <cstdlib>  // atoi
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pty_session.h"

namespace e2e {
namespace {

// ---- processes ----------------------------------------------------------------------------------

std::string proc_file(pid_t pid, const char *name) {
    return contents("/proc/" + std::to_string(pid) + "/" + name);
}

std::string comm_of(pid_t pid) {
    std::string name = proc_file(pid, "comm");
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

// Gone, or a zombie that its parent (not this test) has still to collect.
bool ended(pid_t pid) {
    const char state = process_state(pid);
    return state == '\0' || state == 'Z' || state == 'X';
}

// Polls until pid has ended; false at the deadline.
bool wait_ended(pid_t pid, std::chrono::milliseconds timeout = kDefaultTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        usleep(5000);
    }
    return true;
}

// The first live child of parent that runs comm, or -1 at the deadline.
pid_t wait_child_named(pid_t parent, const std::string &comm,
                       std::chrono::milliseconds timeout = kDefaultTimeout) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(timeout);
    for (;;) {
        for (const pid_t child : children_of(parent)) {
            if (comm_of(child) == comm && !ended(child)) {
                return child;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        usleep(5000);
    }
}

// A process the test made that may outlive its parent (and so the session's clean-up): ended
// by its id when the case is over, if it is still that program.
class EndsWithTheCase {
  public:
    EndsWithTheCase(pid_t pid, std::string comm) : pid_(pid), comm_(std::move(comm)) {}
    ~EndsWithTheCase() {
        if (pid_ > 0 && !ended(pid_) && comm_of(pid_) == comm_) {
            kill(pid_, SIGKILL);
            wait_ended(pid_);  // its parent (init, by now) reaps it
        }
    }
    EndsWithTheCase(const EndsWithTheCase &) = delete;
    EndsWithTheCase &operator=(const EndsWithTheCase &) = delete;

  private:
    pid_t pid_;
    std::string comm_;
};

// ---- what the screen showed ---------------------------------------------------------------------

// Where the session's read mark is in screen().
size_t read_mark(const PtySession &sh) {
    return sh.screen().size() - sh.pending().size();
}

// ---- the interpreter started from a job-control shell -------------------------------------------

constexpr const char *kOuterPrompt = "outer$ ";

// bash with job control in the terminal, as a login shell the interpreter is started from: the
// interpreter then is a job of its own, in the terminal's foreground, and not the session's
// leader, so nothing the kernel does for a leader covers for it.
SessionOptions from_bash() {
    SessionOptions options;
    options.program = {"bash", "--norc", "--noprofile", "-i"};
    options.env = {std::string("PS1=") + kOuterPrompt};
    options.separate_stderr = false;  // bash prompts there
    return options;
}

// Starts the interpreter from the outer shell; its process id once its prompt shows, or -1.
pid_t start_from_bash(PtySession &sh) {
    if (!sh.expect(kOuterPrompt)) {
        return -1;
    }
    sh.line(OSTREL_BIN);
    if (!sh.expect_prompt()) {
        return -1;
    }
    return wait_child_named(sh.pid(), "ostrel");
}

// Waits for the interpreter's first prompt, started from bash or directly; its process id, or
// -1.
pid_t start(PtySession &sh, bool from_bash) {
    if (from_bash) {
        return start_from_bash(sh);
    }
    return sh.expect_prompt() ? sh.pid() : -1;
}

// The status the outer shell gives for its last job, typed at its prompt once it shows; what
// came before that prompt goes into shown.
std::string outer_status(PtySession &sh, std::string *shown = nullptr) {
    const size_t from = read_mark(sh);
    if (!sh.expect(kOuterPrompt)) {
        return "<no outer prompt>";
    }
    if (shown != nullptr) {
        *shown = sh.screen().substr(from, read_mark(sh) - from);
    }
    sh.line("echo st=$?");
    if (!sh.expect("\nst=") || !sh.expect("\n")) {
        return "<no status>";
    }
    const std::string seen = sh.screen().substr(0, read_mark(sh) - 1);
    return seen.substr(seen.rfind("st=") + 3);
}

// ---- SIGHUP and SIGTERM end the interpreter and what it runs ------------------------------------

struct EndingCase {
    const char *name;
    int sig;
    bool from_bash;
};

void PrintTo(const EndingCase &c, std::ostream *os) {
    *os << c.name;
}

class EndingSignal : public ::testing::TestWithParam<EndingCase> {};

// Killed by the signal or an exit with 128 + its number: either is how it was told to end.
void expect_ended_by(PtySession &sh, pid_t interpreter, int sig, bool from_bash,
                     std::string *shown) {
    if (from_bash) {
        EXPECT_EQ(outer_status(sh, shown), std::to_string(128 + sig));
        EXPECT_TRUE(wait_ended(interpreter));
        return;
    }
    const size_t from = read_mark(sh);
    const int status = sh.wait_exit();
    ASSERT_TRUE(sh.exited()) << "the interpreter did not end";
    ASSERT_TRUE(sh.output_ended()) << "the output may go on";
    *shown = sh.screen().substr(from);
    EXPECT_TRUE(sh.exit_signal() == sig || status == 128 + sig)
        << "status " << status << ", signal " << sh.exit_signal();
}

TEST_P(EndingSignal, EndsTheInterpreterAndItsProgram) {
    const EndingCase &c = GetParam();
    PtySession sh(c.from_bash ? from_bash() : SessionOptions{});
    const pid_t interpreter = start(sh, c.from_bash);
    ASSERT_GT(interpreter, 0) << sh.screen();
    sh.line("sleep 1000");
    const pid_t sleeper = wait_child_named(interpreter, "sleep");
    ASSERT_GT(sleeper, 0);
    const EndsWithTheCase end_sleeper(sleeper, "sleep");
    kill(interpreter, c.sig);
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(expect_ended_by(sh, interpreter, c.sig, c.from_bash, &shown));
    EXPECT_TRUE(wait_ended(sleeper)) << "sleep outlived the interpreter";
}

TEST_P(EndingSignal, EndsAnIdleInterpreterWithoutExit) {
    const EndingCase &c = GetParam();
    PtySession sh(c.from_bash ? from_bash() : SessionOptions{});
    const pid_t interpreter = start(sh, c.from_bash);
    ASSERT_GT(interpreter, 0) << sh.screen();
    ASSERT_TRUE(sh.sync());
    kill(interpreter, c.sig);
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(expect_ended_by(sh, interpreter, c.sig, c.from_bash, &shown));
    EXPECT_EQ(shown.find("exit"), std::string::npos) << shown;
}

// The first ending signal decides: a second one, sent while a program that outlives both
// still runs, reaches the program but leaves the interpreter to end by the first.
TEST_P(EndingSignal, ASecondOneLeavesItToEndByTheFirst) {
    const EndingCase &c = GetParam();
    const int second = c.sig == SIGHUP ? SIGTERM : SIGHUP;
    PtySession sh(c.from_bash ? from_bash() : SessionOptions{});
    const pid_t interpreter = start(sh, c.from_bash);
    ASSERT_GT(interpreter, 0) << sh.screen();
    sh.line(CHILD_HELPER_BIN " outlive-ending");
    ASSERT_TRUE(sh.expect("READY\n"));
    const pid_t helper = wait_child_named(interpreter, "child_helper");
    ASSERT_GT(helper, 0);
    const EndsWithTheCase end_helper(helper, "child_helper");
    // The program reports each signal once the interpreter has taken it and passed it on.
    for (const int sig : {c.sig, second}) {
        ASSERT_EQ(kill(interpreter, sig), 0);
        ASSERT_TRUE(sh.expect(std::string(sig == SIGHUP ? "SIGHUP" : "SIGTERM") + "\n"))
            << sh.pending();
    }
    ASSERT_EQ(kill(helper, SIGKILL), 0);
    std::string shown;
    ASSERT_NO_FATAL_FAILURE(expect_ended_by(sh, interpreter, c.sig, c.from_bash, &shown));
}

INSTANTIATE_TEST_SUITE_P(Terminal, EndingSignal,
                         ::testing::Values(EndingCase{"Sighup", SIGHUP, false},
                                           EndingCase{"Sigterm", SIGTERM, false},
                                           EndingCase{"SighupFromBash", SIGHUP, true},
                                           EndingCase{"SigtermFromBash", SIGTERM, true}),
                         [](const auto &row) { return std::string(row.param.name); });

// A hung-up terminal is the end of the input even when no SIGHUP reaches the interpreter (its
// parent leads the session and ignores it): it ends, rather than reading nothing for ever.
TEST(Terminal, AHangUpWithoutItsSignalIsTheEndOfInput) {
    SessionOptions options;
    options.program = {"sh", "-c", "trap '' HUP; \"$0\"; echo ended > ended", OSTREL_BIN};
    PtySession sh(options);
    ASSERT_TRUE(sh.expect_prompt());
    const std::vector<pid_t> interpreter = children_of(sh.pid());
    ASSERT_EQ(interpreter.size(), 1u);
    sh.hang_up();
    EXPECT_TRUE(poll_until([&] { return exists(sh.dir() + "/ended"); }))
        << "still there: state " << process_state(interpreter[0]);
}

// ---- Ctrl-Z
// ----------------------------------------------------------------------------------------

struct DriverCase {
    const char *name;
    bool from_bash;
};

void PrintTo(const DriverCase &c, std::ostream *os) {
    *os << c.name;
}

class CtrlZ : public ::testing::TestWithParam<DriverCase> {
  protected:
    void SetUp() override {
        // No skip under valgrind: SIGTSTP's handler only records the key, which the interpreter
        // acts on after the wait it ends.
        sh_.emplace(GetParam().from_bash ? from_bash() : SessionOptions{});
        interpreter_ = start(*sh_, GetParam().from_bash);
        ASSERT_GT(interpreter_, 0) << sh_->screen();
        ASSERT_TRUE(sh_->sync());
    }
    // The interpreter is still there, not stopped, and reading lines; bash (when it runs)
    // never reported a stopped job and has none.
    void expect_still_running() {
        PtySession &sh = *sh_;
        EXPECT_NE(process_state(interpreter_), 'T') << "the interpreter is stopped";
        ASSERT_TRUE(sh.sync()) << sh.screen();
        EXPECT_EQ(sh.screen().find("Stopped"), std::string::npos) << sh.screen();
        if (GetParam().from_bash) {
            sh.line("exit");
            ASSERT_TRUE(sh.expect(kOuterPrompt));
            sh.line("jobs; echo jobs''listed");
            ASSERT_TRUE(sh.expect("jobslisted\n"));
            EXPECT_EQ(sh.screen().find("Stopped"), std::string::npos) << sh.screen();
        }
    }
    std::optional<PtySession> sh_;
    pid_t interpreter_ = -1;
};

TEST_P(CtrlZ, AtThePromptTheLineStaysEditable) {
    PtySession &sh = *sh_;
    sh.type("echo abc");
    ASSERT_TRUE(sh.expect("echo abc"));
    sh.type(kCtrlZ);
    sh.type("xyz");
    ASSERT_TRUE(sh.expect("xyz"));
    EXPECT_EQ(sh.last_line(), sh.prompt_for(sh.dir()) + "echo abcxyz") << "after Ctrl-Z";
    sh.type(std::string(kLeft) + std::string(kLeft) + std::string(kBackspace) +
            std::string(kEnter));
    EXPECT_TRUE(sh.expect("\nabcyz\n" + sh.prompt_for(sh.dir()))) << sh.pending();
    expect_still_running();
}

TEST_P(CtrlZ, InAHereDocumentTheBodyGoesOn) {
    PtySession &sh = *sh_;
    sh.line("cat << EOF");
    ASSERT_TRUE(sh.expect("cat << EOF\n> "));
    sh.line("one");
    ASSERT_TRUE(sh.expect("one\n> "));
    sh.type(kCtrlZ);
    sh.line("two");
    ASSERT_TRUE(sh.expect("two\n> ")) << sh.pending();
    sh.line("EOF");
    EXPECT_TRUE(sh.expect("EOF\none\ntwo\n" + sh.prompt_for(sh.dir()))) << sh.pending();
    expect_still_running();
}

INSTANTIATE_TEST_SUITE_P(Terminal, CtrlZ,
                         ::testing::Values(DriverCase{"Plain", false},
                                           DriverCase{"FromBash", true}),
                         [](const auto &row) { return std::string(row.param.name); });

// While a program runs, Ctrl-Z stops it as the terminal asks, and the interpreter continues it
// at once: the line ends as the program ends, nothing is left stopped, and a key still ends
// the program. Only from bash: when the interpreter leads the terminal's session its group is
// orphaned (its parent is outside the session), and the kernel drops the terminal's stop
// signals for such a group.
class CtrlZWhileAProgramRuns : public CtrlZ {
  protected:
    // The state letters of the interpreter's children: none once its line has ended.
    std::string children_states() const {
        std::string states;
        for (const pid_t child : children_of(interpreter_)) {
            states += process_state(child);
        }
        return states;
    }
};

TEST_P(CtrlZWhileAProgramRuns, ItIsContinuedAndTheLineGoesOn) {
    PtySession &sh = *sh_;
    const std::string prompt = sh.prompt_for(sh.dir());
    sh.line("sleep 1");
    ASSERT_GT(wait_child_named(interpreter_, "sleep"), 0);
    sh.type(kCtrlZ);
    ASSERT_TRUE(sh.expect(prompt)) << sh.pending();
    EXPECT_EQ(children_states(), "");
    EXPECT_EQ(output_of(sh, "echo st=$?"), "st=0\n");

    // A program that runs until a key ends it, and says when it is continued.
    sh.line(CHILD_HELPER_BIN " report-continue");
    ASSERT_TRUE(sh.expect("READY\n"));
    const pid_t helper = wait_child_named(interpreter_, "child_helper");
    ASSERT_GT(helper, 0);
    sh.type(kCtrlZ);
    EXPECT_TRUE(sh.expect("CONT\n")) << "not continued: state " << process_state(helper);
    sh.type(kCtrlC);
    EXPECT_TRUE(sh.expect("\n" + prompt)) << sh.pending();
    EXPECT_EQ(children_states(), "");
    EXPECT_EQ(output_of(sh, "echo st=$?"), "st=130\n");

    // A program that stops itself once it handled the key, after the interpreter continued
    // it, is continued all the same.
    sh.line(CHILD_HELPER_BIN " report-continue stop-itself");
    ASSERT_TRUE(sh.expect("READY\n"));
    sh.type(kCtrlZ);
    ASSERT_TRUE(sh.expect("STOPPING\n"));
    EXPECT_TRUE(sh.expect("CONT\n")) << "left stopped: " << children_states();
    sh.type(kCtrlC);
    EXPECT_TRUE(sh.expect("\n" + prompt)) << sh.pending();
    EXPECT_EQ(children_states(), "");
    expect_still_running();
}

INSTANTIATE_TEST_SUITE_P(Terminal, CtrlZWhileAProgramRuns,
                         ::testing::Values(DriverCase{"FromBash", true}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- a window resized while a program runs ------------------------------------------------------

// With TERM=dumb readline cannot wrap: a line longer than the window scrolls sideways within
// its width, so what the terminal shows tells the width readline works with.
TEST(Terminal, TheLineEditorTakesTheWidthAProgramSawChange) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    sh.expect_dir("/");  // a prompt much narrower than the new window
    ASSERT_EQ(output_of(sh, "cd /"), "");
    sh.line(CHILD_HELPER_BIN " wait-line");
    ASSERT_TRUE(sh.expect("READY\n"));
    sh.resize(50, 20);
    sh.type(kEnter);  // the program ends
    ASSERT_TRUE(sh.expect_prompt());

    const std::string text = "abcdefghij0123456789ABCDEFGHIJklmnopqrst";
    sh.type("echo " + text);
    const auto deadline = std::chrono::steady_clock::now() + scaled(kDefaultTimeout);
    while (sh.last_line().find("pqrst") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        (void)sh.expect("pqrst", 100ms);
    }
    EXPECT_LE(sh.last_line().size(), 20u) << "drawn as: " << sh.last_line();
    sh.type(kEnter);
    EXPECT_TRUE(sh.expect(text + "\n" + sh.prompt_for("/"))) << sh.pending();
    // The terminal itself has the new size: what a program reads.
    EXPECT_EQ(output_of(sh, CHILD_HELPER_BIN " size"), "50x20\n");
}

// ---- modes and flags a program left -------------------------------------------------------------

bool has_word(const std::string &text, const std::string &word) {
    std::string spaced = text;
    std::replace(spaced.begin(), spaced.end(), ';', ' ');
    std::replace(spaced.begin(), spaced.end(), '\n', ' ');
    std::istringstream in(spaced);
    for (std::string w; in >> w;) {
        if (w == word) {
            return true;
        }
    }
    return false;
}

// A program killed by a signal had no chance to put back what it changed: the interpreter puts
// back the modes from before the line. What a program sets and keeps when it ends by itself
// stays, as it meant; but input left non-blocking, which would make every later program that
// reads the terminal fail at once, is made blocking again whatever the program's end.
TEST(Terminal, ModesArePutBackOnlyAfterAKilledProgram) {
    const std::vector<const char *> sane = {"icanon", "echo", "isig", "icrnl"};
    const struct {
        const char *name;
        const char *line;
        const char *status;
        std::vector<const char *> modes;  // words stty -a shows afterwards
        bool echoes;                      // the terminal echoes a line a program reads
    } cases[] = {
        {"stty in a shell", "sh -c 'stty raw -echo; kill -9 $$'", "131", sane, true},
        {"the helper", CHILD_HELPER_BIN " raw-then-die", "131", sane, true},
        {"stty that exits", "stty -echo", "0", {"-echo", "icanon", "isig", "icrnl"}, false},
        {"non-blocking input", CHILD_HELPER_BIN " nonblock-input", "0", sane, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PtySession sh;
        ASSERT_TRUE(sh.expect_prompt());
        std::string err;
        output_of(sh, c.line, &err);
        EXPECT_EQ(err, "");
        // Without echo the line editor does not show the typed line either.
        const auto printed = [&](const char *line) {
            return c.echoes ? output_of(sh, line) : sh.run(line);
        };
        EXPECT_EQ(printed("echo $?"), std::string(c.status) + "\n");

        const std::string modes = printed("stty -a");
        for (const char *word : c.modes) {
            EXPECT_TRUE(has_word(modes, word)) << word << " is not shown:\n" << modes;
        }
        // A program that reads lines gets a typed line, echoed or not, and Ctrl-D ends it.
        const size_t from = read_mark(sh);
        sh.line("cat");
        ASSERT_TRUE(sh.wait_children("cat", 1));
        sh.line("typed");
        sh.type(kCtrlD);
        ASSERT_TRUE(sh.expect_prompt()) << "cat did not end at Ctrl-D: " << sh.pending();
        const size_t to = read_mark(sh) - sh.prompt_for(sh.dir()).size();
        EXPECT_EQ(sh.screen().substr(from, to - from),
                  c.echoes ? "cat\ntyped\ntyped\n" : "typed\n");
    }
}

// ---- the terminal's foreground group ------------------------------------------------------------

constexpr std::string_view kNoAccessMessage =
    "ostrel: no access to the terminal: another job has it, and nothing can bring this one to "
    "the foreground\n";

// The interpreter ended without reading a line: its group is orphaned, so the stop that would
// wait for the terminal is thrown away by the system.
void expect_no_access(PtySession &sh) {
    const size_t from = sh.mark();
    EXPECT_EQ(sh.wait_exit(), 1) << sh.screen();
    EXPECT_EQ(sh.err(), kNoAccessMessage);
    const std::string shown = sh.screen().substr(from);
    EXPECT_EQ(shown.find(sh.prompt_for(sh.dir())), std::string::npos) << shown;
}

// Stopped as a background job is, until the outer shell's fg brings it back, which its prompt
// showed it could take; it then reads lines, and bash is left answering once it exits.
void expect_stopped_until_fg(PtySession &sh, pid_t interpreter) {
    ASSERT_TRUE(poll_until([&] { return process_state(interpreter) == 'T'; }))
        << "not stopped: " << sh.pending();
    sh.line("fg");
    ASSERT_TRUE(sh.expect_prompt()) << sh.pending();
    EXPECT_EQ(output_of(sh, "echo in''side"), "inside\n");
    sh.line("exit");
    EXPECT_EQ(outer_status(sh), "0");
    EXPECT_TRUE(wait_ended(interpreter));
}

enum class Then { kTakenBack, kNoAccess, kStopped };

struct LeftCase {
    const char *name;
    const char *how;  // the helper's words after take-terminal
    bool from_bash;
    Then then;
};

void PrintTo(const LeftCase &c, std::ostream *os) {
    *os << c.name;
}

class TerminalLeft : public ::testing::TestWithParam<LeftCase> {};

// A program of the line leaves the terminal to another process group. The interpreter takes it
// back from a group that program made or from one with nobody left in it; from any other it
// waits as a background job does, or ends when no shell could ever bring it back.
TEST_P(TerminalLeft, ToAnotherGroupByAProgram) {
    const LeftCase &c = GetParam();
    PtySession sh(c.from_bash ? from_bash() : SessionOptions{});
    const pid_t interpreter = start(sh, c.from_bash);
    ASSERT_GT(interpreter, 0) << sh.screen();
    ASSERT_TRUE(sh.sync());
    sh.line(std::string(CHILD_HELPER_BIN " take-terminal ") + c.how);
    ASSERT_TRUE(sh.expect("\npid ")) << sh.pending();
    ASSERT_TRUE(sh.expect("\n"));
    switch (c.then) {
        case Then::kTakenBack:
            ASSERT_TRUE(sh.expect_prompt()) << sh.pending();
            EXPECT_EQ(output_of(sh, "echo alive"), "alive\n");
            EXPECT_FALSE(sh.exited()) << "the interpreter left";
            break;
        case Then::kNoAccess:
            expect_no_access(sh);
            break;
        case Then::kStopped:
            ASSERT_TRUE(sh.expect(kOuterPrompt)) << sh.pending();
            expect_stopped_until_fg(sh, interpreter);
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalLeft,
    ::testing::Values(LeftCase{"DeadGroupOfItsProgram", "", false, Then::kTakenBack},
                      LeftCase{"LiveGroupOfItsProgram", "own stays", false, Then::kTakenBack},
                      LeftCase{"LiveGroupOfItsProgramFromBash", "own stays", true,
                               Then::kTakenBack},
                      LeftCase{"DeadGroupOfAnother", "child dies", false, Then::kTakenBack},
                      // The interpreter leads the session: its group is orphaned.
                      LeftCase{"LiveGroupOfAnother", "child stays", false, Then::kNoAccess},
                      LeftCase{"LiveGroupOfAnotherFromBash", "child stays", true, Then::kStopped}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(Terminal, StartedInTheBackgroundItWaitsForTheForeground) {
    PtySession sh(from_bash());
    ASSERT_TRUE(sh.expect(kOuterPrompt));
    // bash tells of a job's stop as soon as it knows of it: bg and fg are typed once it does,
    // or they would find the job still running.
    sh.line("set -b");
    ASSERT_TRUE(sh.expect(kOuterPrompt));
    sh.line(std::string(OSTREL_BIN) + " &");
    ASSERT_TRUE(sh.expect("Stopped")) << sh.pending();
    const pid_t interpreter = wait_child_named(sh.pid(), "ostrel");
    ASSERT_GT(interpreter, 0) << sh.screen();
    // Continued in the background, it stops again.
    sh.line("bg");
    ASSERT_TRUE(sh.expect("bg\n"));
    ASSERT_TRUE(sh.expect("Stopped")) << sh.pending();
    expect_stopped_until_fg(sh, interpreter);
}

// The terminal is another group's from the start, in an orphaned group: the interpreter leads
// the session, started by a program that gave the terminal away.
TEST(Terminal, StartedInAnOrphanedGroupWithoutTheTerminalItEnds) {
    SessionOptions options;
    options.program = {CHILD_HELPER_BIN, "take-terminal", "child", "stays", OSTREL_BIN};
    PtySession sh(options);
    expect_no_access(sh);
}

// In a session of its own the terminal is nobody's controlling terminal: nothing to read.
TEST(Terminal, WithoutAControllingTerminalItsInputHasEnded) {
    SessionOptions options;
    options.program = {CHILD_HELPER_BIN, "new-session", OSTREL_BIN};
    PtySession sh(options);
    EXPECT_EQ(sh.wait_exit(), 0);
    EXPECT_EQ(sh.screen(), "exit\n");
    EXPECT_EQ(sh.err(), "");
}

// ---- an open that blocks ------------------------------------------------------------------------

// The interpreter, or the child of it, that waits in open for the other end of a FIFO; -1
// when none does. Where the kernel does not name the wait, a process in open counts.
pid_t waiting_in_open(pid_t pid) {
    std::vector<pid_t> candidates = children_of(pid);
    candidates.push_back(pid);
    for (const pid_t p : candidates) {
        const std::string wait = proc_file(p, "wchan");
        if (wait == "wait_for_partner") {
            return p;
        }
        if (!wait.empty() && wait != "0") {
            continue;
        }
        std::istringstream call(proc_file(p, "syscall"));
        long number = -1;
        call >> number;
        if (number == SYS_openat) {
            return p;
        }
#ifdef SYS_open
        if (number == SYS_open) {
            return p;
        }
#endif
    }
    return -1;
}

bool blocked_in_open(pid_t pid) {
    return waiting_in_open(pid) != -1;
}

// Makes the FIFO f in the session's directory, then types line, which waits in its open; the
// interpreter's descriptors from before the line go into *fds.
::testing::AssertionResult wait_in_open(PtySession &sh, const char *line,
                                        std::vector<std::string> *fds = nullptr) {
    if (mkfifo((sh.dir() + "/f").c_str(), 0644) != 0) {
        return ::testing::AssertionFailure() << "mkfifo failed";
    }
    if (!sh.sync()) {
        return ::testing::AssertionFailure() << "no prompt: " << sh.pending();
    }
    if (fds != nullptr) {
        *fds = sh.open_fds();
    }
    sh.line(line);
    if (!poll_until([&] { return blocked_in_open(sh.pid()); })) {
        return ::testing::AssertionFailure() << "never blocked in open: " << sh.pending();
    }
    return ::testing::AssertionSuccess();
}

// Nobody holds the FIFO's read end: a writer that comes finds no reader.
void expect_no_reader(const std::string &fifo) {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    const int cause = errno;
    EXPECT_EQ(writer, -1) << "a reader still holds the FIFO";
    EXPECT_EQ(cause, ENXIO);
    if (writer != -1) {
        close(writer);
    }
}

enum class FifoEnd { kWriter, kReader };  // the end the cancelled line was opening

struct OpenCase {
    const char *name;
    const char *line;
    FifoEnd end;
    const char *not_created;  // a file a later redirection of the line names; "" for none
};

struct KeyOf {
    const char *name;
    std::string_view key;
};

void PrintTo(const OpenCase &c, std::ostream *os) {
    *os << c.line;
}

void PrintTo(const KeyOf &k, std::ostream *os) {
    *os << k.name;
}

class BlockedOpen : public ::testing::TestWithParam<std::tuple<KeyOf, OpenCase>> {};

TEST_P(BlockedOpen, AKeyCancelsTheLine) {
    const auto &[key, c] = GetParam();
    PtySession sh;
    const std::string fifo = sh.dir() + "/f";
    std::vector<std::string> fds;
    ASSERT_TRUE(wait_in_open(sh, c.line, &fds));
    sh.type(key.key);
    // Typed at once, as a person does who sees nothing happen; the quotes tell its output
    // from the terminal's echo of it.
    sh.line("echo ne''xt");
    EXPECT_TRUE(sh.expect("\nnext\n" + sh.prompt_for(sh.dir()))) << sh.pending();

    // Nothing of the cancelled line ran, nor waits on: a reader or writer that comes now
    // meets nobody at the other end.
    if (c.end == FifoEnd::kWriter) {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_NE(reader, -1);
        ASSERT_TRUE(sh.sync());  // a writer still waiting would have written by now
        char buf[16];
        const ssize_t n = read(reader, buf, sizeof buf);
        EXPECT_LE(n, 0) << "the cancelled line wrote: "
                        << std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0)));
        close(reader);
    } else {
        expect_no_reader(fifo);
    }
    if (*c.not_created != '\0') {
        EXPECT_FALSE(exists(sh.dir() + "/" + c.not_created));
    }
    ASSERT_TRUE(sh.sync());
    EXPECT_EQ(sh.open_fds(), fds);
    EXPECT_TRUE(sh.children().empty());
    EXPECT_EQ(output_of(sh, "echo alive"), "alive\n");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, BlockedOpen,
    ::testing::Combine(
        ::testing::Values(KeyOf{"CtrlC", kCtrlC}, KeyOf{"CtrlBackslash", kCtrlBackslash}),
        ::testing::Values(OpenCase{"Write", "echo hi > f", FifoEnd::kWriter, ""},
                          OpenCase{"WriteThenAnother", "echo hi > f > g", FifoEnd::kWriter, "g"},
                          OpenCase{"Read", "cat < f", FifoEnd::kReader, ""})),
    [](const auto &row) {
        return std::string(std::get<0>(row.param).name) + std::get<1>(row.param).name;
    });

// What comes through fd to its end; "<timeout>" when it does not end in time.
std::string read_to_end(int fd) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + scaled(kDefaultTimeout);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return "<timeout>";
        }
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) {
            return got;
        }
        if (n > 0) {
            got.append(buf, static_cast<size_t>(n));
        } else if (errno != EAGAIN && errno != EINTR) {
            return "<read failed>";
        }
    }
}

struct PeerCase {
    const char *name;
    const char *line;
    FifoEnd end;
    const char *passed;  // the bytes that go through the FIFO
    const char *shown;   // what the line prints
};

void PrintTo(const PeerCase &c, std::ostream *os) {
    *os << c.line;
}

class BlockedOpenPeer : public ::testing::TestWithParam<PeerCase> {};

// The descriptor the open waited for serves the line as one opened at once would, and the
// open leaves nothing behind.
TEST_P(BlockedOpenPeer, APeerThatComesCompletesIt) {
    const PeerCase &c = GetParam();
    PtySession sh;
    const std::string fifo = sh.dir() + "/f";
    std::vector<std::string> fds;
    ASSERT_TRUE(wait_in_open(sh, c.line, &fds));
    if (c.end == FifoEnd::kWriter) {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_NE(reader, -1);
        EXPECT_EQ(read_to_end(reader), c.passed);
        close(reader);
    } else {
        int writer = -1;
        ASSERT_TRUE(poll_until([&] {
            writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            return writer != -1;
        })) << "nobody waits to read";
        const std::string passed = c.passed;
        EXPECT_EQ(write(writer, passed.data(), passed.size()), static_cast<ssize_t>(passed.size()));
        close(writer);
    }
    EXPECT_TRUE(sh.expect(std::string(c.shown) + sh.prompt_for(sh.dir()))) << sh.pending();
    EXPECT_EQ(sh.take_err(), "");
    EXPECT_EQ(output_of(sh, "echo $?"), "0\n");
    EXPECT_EQ(sh.open_fds(), fds);
    EXPECT_TRUE(sh.children().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, BlockedOpenPeer,
    ::testing::Values(PeerCase{"BuiltinWrites", "echo hi > f", FifoEnd::kWriter, "hi\n", ""},
                      PeerCase{"ProgramWrites", "/bin/echo hi > f", FifoEnd::kWriter, "hi\n", ""},
                      PeerCase{"ProgramReads", "cat < f", FifoEnd::kReader, "data\n", "data\n"},
                      // ls holds the standard three and the directory it reads, nothing more.
                      PeerCase{"ProgramHoldsOnlyItsCopy",
                               "ls -l /proc/self/fd < f | grep ' -> ' | grep -vc valgrind",
                               FifoEnd::kReader, "data\n", "4\n"}),
    [](const auto &row) { return std::string(row.param.name); });

struct SignalOf {
    const char *name;
    int sig;
};

void PrintTo(const SignalOf &s, std::ostream *os) {
    *os << s.name;
}

class BlockedOpenEnd : public ::testing::TestWithParam<SignalOf> {};

// The interpreter ended by a signal while an open waits: nothing waits on after it, nor holds
// the FIFO.
TEST_P(BlockedOpenEnd, NothingWaitsOnAfterTheInterpreter) {
    const SignalOf &s = GetParam();
    PtySession sh;
    ASSERT_TRUE(wait_in_open(sh, "cat < f"));
    const pid_t opener = waiting_in_open(sh.pid());
    const EndsWithTheCase end_opener(opener, comm_of(opener));
    ASSERT_EQ(kill(sh.pid(), s.sig), 0);
    const int status = sh.wait_exit();
    ASSERT_TRUE(sh.exited()) << "the interpreter did not end";
    EXPECT_TRUE(sh.exit_signal() == s.sig || status == 128 + s.sig)
        << "status " << status << ", signal " << sh.exit_signal();
    EXPECT_TRUE(wait_ended(opener)) << "the open outlived the interpreter";
    expect_no_reader(sh.dir() + "/f");
}

INSTANTIATE_TEST_SUITE_P(Terminal, BlockedOpenEnd,
                         ::testing::Values(SignalOf{"Sighup", SIGHUP}, SignalOf{"Sigterm", SIGTERM},
                                           SignalOf{"Sigkill", SIGKILL}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- Ctrl-C on a wrapped line, on a real screen -------------------------------------------------

// A tmux server of the case's own (its socket in a temporary directory) running the interpreter
// in a window of 40 columns, where TERM=xterm lets readline wrap long lines.
class Tmux {
  public:
    Tmux() {
        const std::string env_words[] = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                         "HOME=" + dir_.path(),
                                         "USER=tester",
                                         "TERM=xterm",
                                         "INPUTRC=/dev/null",
                                         "LC_ALL=C"};
        std::vector<std::string> start = {"-f", "/dev/null", "new-session", "-d",  "-x", "40", "-y",
                                          "20", "-c",        dir_.path(),   "env", "-i"};
        start.insert(start.end(), std::begin(env_words), std::end(env_words));
        start.push_back(OSTREL_BIN);
        started_ = run(start) == 0;
        if (started_) {
            server_ = std::atoi(output({"display-message", "-p", "#{pid}"}).c_str());
            pane_ = std::atoi(output({"display-message", "-p", "#{pane_pid}"}).c_str());
        }
    }
    ~Tmux() {
        run({"kill-server"});
        for (const pid_t pid : {pane_, server_}) {
            if (pid > 0 && !wait_ended(pid)) {
                kill(pid, SIGKILL);  // daemonised: init reaps it
                wait_ended(pid);
            }
        }
    }
    Tmux(const Tmux &) = delete;
    Tmux &operator=(const Tmux &) = delete;

    bool started() const { return started_; }
    const std::string &dir() const { return dir_.path(); }
    void keys(std::initializer_list<std::string> keys, bool literal = false) {
        std::vector<std::string> words = {"send-keys"};
        if (literal) {
            words.push_back("-l");
        }
        words.insert(words.end(), keys.begin(), keys.end());
        run(words);
    }
    // The cursor's place as "row,column", from 0.
    std::string cursor() {
        std::string at = output({"display-message", "-p", "#{cursor_y},#{cursor_x}"});
        at.erase(at.find_last_not_of('\n') + 1);
        return at;
    }
    // The window's rows, trailing spaces trimmed, trailing empty rows dropped.
    std::vector<std::string> rows() {
        std::vector<std::string> rows = lines_of(output({"capture-pane", "-p"}));
        for (std::string &row : rows) {
            row.erase(row.find_last_not_of(' ') + 1);
        }
        while (!rows.empty() && rows.back().empty()) {
            rows.pop_back();
        }
        return rows;
    }
    // Polls the window until done(rows) holds; the rows as last seen.
    template <class Done>
    std::vector<std::string> wait_rows(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
        std::vector<std::string> seen = rows();
        while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
            usleep(10000);
            seen = rows();
        }
        return seen;
    }

  private:
    // Runs tmux on the case's socket with words; its exit status, its output in out.
    int run(const std::vector<std::string> &words, std::string *out = nullptr) {
        std::vector<std::string> all = {TMUX_BIN, "-S", dir_.path() + "/socket"};
        all.insert(all.end(), words.begin(), words.end());
        int out_pipe[2];
        if (pipe2(out_pipe, O_CLOEXEC) != 0) {
            return -1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(out_pipe[1], 1);
            unsetenv("TMUX");  // a tmux the tests themselves may run in
            std::vector<char *> argv;
            for (auto &word : all) {
                argv.push_back(word.data());
            }
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out_pipe[1]);
        char buf[4096];
        for (ssize_t n = 0; (n = read(out_pipe[0], buf, sizeof buf)) != 0;) {
            if (n > 0 && out != nullptr) {
                out->append(buf, static_cast<size_t>(n));
            } else if (n < 0 && errno != EINTR) {
                break;
            }
        }
        close(out_pipe[0]);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output(const std::vector<std::string> &words) {
        std::string out;
        run(words, &out);
        return out;
    }

    TempDir dir_;
    bool started_ = false;
    pid_t server_ = -1;
    pid_t pane_ = -1;
};

TEST(Terminal, CtrlCOnAWrappedLineKeepsItsRowsAndStartsBelowThem) {
    Tmux tmux;
    ASSERT_TRUE(tmux.started()) << "tmux could not start a server";
    const std::string prompt = PtySession::prompt_for(tmux.dir());
    const std::string bare_prompt = prompt.substr(0, prompt.size() - 1);  // as a trimmed row
    ASSERT_LT(prompt.size(), 60u) << "the temporary directory's name leaves no room";
    auto rows =
        tmux.wait_rows([&](const auto &r) { return !r.empty() && r.back() == bare_prompt; });
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(rows.back(), bare_prompt);

    // Prompt and text fill two rows of 40 and part of a third.
    std::string typed = "echo ";
    for (int i = 0; prompt.size() + typed.size() < 100; ++i) {
        typed += static_cast<char>('a' + i % 26);
    }
    const std::string whole = prompt + typed;
    const std::vector<std::string> wrapped = {whole.substr(0, 40), whole.substr(40, 40),
                                              whole.substr(80)};
    tmux.keys({typed}, true);
    rows = tmux.wait_rows([&](const auto &r) { return !r.empty() && r.back() == wrapped[2]; });
    ASSERT_GE(rows.size(), 3u);
    ASSERT_EQ(std::vector<std::string>(rows.end() - 3, rows.end()), wrapped);
    const size_t first = rows.size() - 3;

    // Ctrl-C flushes keys not yet read: it goes only once the cursor is at the text's start.
    tmux.keys({"C-a"});
    const std::string start_of_text = std::to_string(first) + "," + std::to_string(prompt.size());
    const auto deadline = std::chrono::steady_clock::now() + kDefaultTimeout;
    while (tmux.cursor() != start_of_text && std::chrono::steady_clock::now() < deadline) {
        usleep(10000);
    }
    ASSERT_EQ(tmux.cursor(), start_of_text) << "Ctrl-A did not move the cursor";
    tmux.keys({"C-c"});
    tmux.keys({"echo after"}, true);
    tmux.keys({"Enter"});
    // Done once the output and a prompt after it show.
    rows = tmux.wait_rows([&](const auto &r) {
        return r.size() >= 2 && r.back() == bare_prompt && r[r.size() - 2].rfind("after", 0) == 0;
    });
    std::vector<std::string> expected = wrapped;
    expected.insert(expected.end(), {prompt + "echo after", "after", bare_prompt});
    EXPECT_EQ(
        std::vector<std::string>(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end()),
        expected);
}

// ---- pastes -------------------------------------------------------------------------------------

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

std::string bracketed(const std::string &text) {
    return std::string(kPasteStart) + text + std::string(kPasteEnd);
}

// The quotes and the variables in each line tell what a command prints from the echo of the
// line itself (a body keeps its quotes).
const std::string kPastedHeredoc = "cat << EOF\rbody$USER\r$USER-2\rEOF\recho af''ter\r";

struct PasteCase {
    const char *name;
    std::string bytes;                 // the paste, in one write
    std::vector<std::string> printed;  // the lines the commands print, in order
    std::string before = "";           // keys typed before the paste
    std::string after = "";            // keys typed once the first line has run
};

void PrintTo(const PasteCase &c, std::ostream *os) {
    *os << c.name;
}

class Paste : public ::testing::TestWithParam<PasteCase> {};

// TERM=xterm: readline turns bracketed paste on, and the terminal brackets what is pasted.
TEST_P(Paste, PastedLinesRunOneByOne) {
    const PasteCase &c = GetParam();
    SessionOptions options;
    options.term = "xterm";
    PtySession sh(options);
    ASSERT_TRUE(sh.expect_prompt());
    ASSERT_NE(sh.raw().find("\x1b[?2004h"), std::string::npos)
        << "readline did not turn bracketed paste on; the bracketed cases mean nothing";
    const size_t from = read_mark(sh);
    sh.type(c.before);
    sh.type(c.bytes);
    if (!c.after.empty()) {
        ASSERT_TRUE(sh.expect(c.printed.front() + "\n" + sh.prompt_for(sh.dir()))) << sh.pending();
        sh.type(c.after);
    }
    EXPECT_TRUE(sh.expect(c.printed.back() + "\n" + sh.prompt_for(sh.dir()))) << sh.pending();
    const std::string shown = sh.screen().substr(from);
    EXPECT_EQ(lines_among(shown, c.printed), c.printed) << shown;
    EXPECT_EQ(sh.take_err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, Paste,
    ::testing::Values(
        PasteCase{
            "TwoCommandsBracketed", bracketed("echo o''ne\r/bin/echo t''wo\r"), {"one", "two"}},
        PasteCase{"HereDocumentBracketed",
                  bracketed(kPastedHeredoc),
                  {"bodytester", "tester-2", "after"}},
        PasteCase{"HereDocumentTypedAhead", kPastedHeredoc, {"bodytester", "tester-2", "after"}},
        // The piece after the last newline waits in the editor, as typed, for its Enter.
        PasteCase{
            "LastLineWaitsForEnter", bracketed("echo o''ne\recho t''wo") + "\r", {"one", "two"}},
        // ... and what is typed after it goes on where the piece ends.
        PasteCase{"TypingGoesOnAfterTheLastLine",
                  bracketed("echo o''ne\recho tw"),
                  {"one", "two"},
                  "",
                  "o\r"},
        // Text right of the cursor belongs to the first line, as Enter would have taken it.
        PasteCase{"TextRightOfTheCursorGoesWithTheFirstLine",
                  bracketed("echo a\recho b\r"),
                  {"aX", "b"},
                  "X\x01"}),  // Ctrl-A: the cursor goes back to the start
    [](const auto &row) { return std::string(row.param.name); });

// Ctrl-C throws away the lines of a paste still to come, as the terminal throws away keys
// typed ahead.
TEST(Terminal, CtrlCDropsThePasteStillToCome) {
    SessionOptions options;
    options.term = "xterm";
    PtySession sh(options);
    ASSERT_TRUE(sh.expect_prompt());
    sh.type(bracketed("sleep 5\recho n''o\r"));
    ASSERT_TRUE(sh.wait_children("sleep", 1));
    sh.type(kCtrlC);
    ASSERT_TRUE(sh.expect_prompt());
    EXPECT_EQ(output_of(sh, "echo after"), "after\n");
    EXPECT_EQ(sh.screen().find("\nno\n"), std::string::npos) << sh.screen();
}

// ---- a long line typed into a body --------------------------------------------------------------

// Longer than the 4096 bytes a terminal in canonical mode holds for one line.
TEST(Terminal, ABodyLineLongerThanTheTerminalsLineBuffer) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    sh.line("cat << EOF | wc -c");
    ASSERT_TRUE(sh.expect("cat << EOF | wc -c\n> "));
    sh.line(std::string(5000, 'x'));
    ASSERT_TRUE(sh.expect("\n> ")) << sh.pending().substr(0, 200);
    sh.line("EOF");
    ASSERT_TRUE(sh.expect("EOF\n"));
    const size_t from = read_mark(sh);
    ASSERT_TRUE(sh.expect_prompt());
    const size_t to = read_mark(sh) - sh.prompt_for(sh.dir()).size();
    EXPECT_EQ(sh.screen().substr(from, to - from), "5001\n");
    EXPECT_EQ(sh.take_err(), "");
}

// ---- Ctrl-C in the line editor's other modes ----------------------------------------------------

class CtrlCInEditorModes : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sh.expect_prompt());
        ASSERT_EQ(output_of(sh, "echo first-entry"), "first-entry\n");
    }
    // Ctrl-C, then line and Enter; the lines shown from the key up to a sync after it.
    std::vector<std::string> after_ctrl_c_then(const std::string &line) {
        const size_t from = read_mark(sh);
        sh.type(kCtrlC);
        // The line is typed once the fresh prompt shows, as a person types it: a key read in the
        // same instant as Ctrl-C goes with the line the key throws away.
        if (!sh.expect("\n" + sh.prompt_for(sh.dir()))) {
            return {"<no fresh prompt>", sh.pending()};
        }
        sh.line(line);
        // The sync is typed once the line has run, or its echo could land inside the output.
        if (sh.expect(line + "\n")) {
            (void)sh.expect_prompt();
        }
        if (!sh.sync()) {
            return {"<no sync>", sh.pending()};
        }
        return lines_of(sh.screen().substr(from));
    }
    bool shown(const std::vector<std::string> &lines, const std::string &line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Standard error since the last look, without the bells readline rings there for a key
    // it refuses.
    std::string messages() {
        std::string err = sh.take_err();
        err.erase(std::remove(err.begin(), err.end(), '\a'), err.end());
        return err;
    }
    PtySession sh;
};

TEST_F(CtrlCInEditorModes, IncrementalSearch) {
    sh.type(kCtrlR);
    sh.type("first");
    // The whole search string shown: the key comes once all of it has been read, as a
    // person presses it (Ctrl-C throws away keys the terminal holds unread).
    ASSERT_TRUE(sh.expect_last_line("(reverse-i-search)`first': echo first-entry"))
        << sh.last_line();
    const auto lines = after_ctrl_c_then("pwd");
    EXPECT_TRUE(shown(lines, sh.dir())) << "pwd did not run:\n" << testing::PrintToString(lines);
    EXPECT_FALSE(shown(lines, "first-entry")) << "the searched line ran";
    EXPECT_EQ(messages(), "");
}

TEST_F(CtrlCInEditorModes, NumericArgument) {
    const std::string alt_5 = std::string("\x1b") + "5";
    sh.type(alt_5);
    ASSERT_TRUE(sh.expect("5) ")) << sh.pending();  // readline shows "(arg: 5) "
    const auto lines = after_ctrl_c_then("echo a");
    EXPECT_TRUE(shown(lines, "a")) << testing::PrintToString(lines);
    EXPECT_EQ(messages(), "");
}

// The next line is typed once the fresh prompt shows, as a person types it: a key sent in the
// very instant of Ctrl-C, while the paste is still being read, cannot be told from the paste.
TEST_F(CtrlCInEditorModes, APasteStillArriving) {
    sh.type(std::string(100 * 1000, 'x'));
    const size_t from = read_mark(sh);
    sh.type(kCtrlC);
    ASSERT_TRUE(sh.expect("\n" + sh.prompt_for(sh.dir()))) << sh.pending().substr(0, 200);
    sh.line("echo alive");
    // The sync is typed once the line has run: the terminal echoes keys typed meanwhile in the
    // middle of the output, which goes out a byte at a time.
    if (sh.expect("echo alive\n")) {
        (void)sh.expect_prompt();
    }
    ASSERT_TRUE(sh.sync());
    const auto lines = lines_of(sh.screen().substr(from));
    EXPECT_TRUE(shown(lines, "alive")) << "the line after the key was not run whole";
    EXPECT_TRUE(shown(lines, sh.prompt_for(sh.dir()) + "echo alive")) << "the paste stayed";
    const std::string err = messages();
    EXPECT_EQ(err, "") << err.substr(0, 200);
}

}  // namespace
}  // namespace e2e
