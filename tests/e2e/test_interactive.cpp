// Keys and pastes at the edges of the line editor: a paste cut short by a key or an ending
// signal, a paste right after a key, Ctrl-C in vi mode, a key amid a paste on a crowded
// machine, and input on a pipe left O_NONBLOCK.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>    // PR_SET_PDEATHSIG
#include <sys/syscall.h>  // SYS_ppoll, to recognise a wait for input
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "pty_session.h"

namespace e2e {
namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::string_view kEscape = "\x1b";

// Blocked in a wait that only input or a signal ends (ppoll, pselect or poll without a
// timeout): idle, not spinning, and so not growing either.
bool waits_for_input(pid_t pid) {
    if (process_state(pid) != 'S') {
        return false;
    }
    // "number arg1 ... arg6 sp pc", the arguments in hex.
    std::istringstream call(contents("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    call >> number;
    std::vector<unsigned long> args;
    for (std::string word; call >> word;) {
        args.push_back(std::stoul(word, nullptr, 16));
    }
    if (args.size() < 6) {
        return false;
    }
    switch (number) {
        case SYS_ppoll:
            return args[2] == 0;
        case SYS_pselect6:
            return args[4] == 0;
#ifdef SYS_poll
        case SYS_poll:
            return static_cast<int>(args[2]) < 0;
#endif
        default:
            return false;
    }
}

std::string where_it_is(pid_t pid) {
    return std::string("state ") + process_state(pid) + ", in " +
           contents("/proc/" + std::to_string(pid) + "/syscall");
}

// The terminal's last row less the ^C the terminal itself echoes when Ctrl-C comes while no
// line editor holds it (as a pasted line runs, say), which it may even show late: that much is
// the terminal's, not the interpreter's.
std::string row_of(const PtySession &sh) {
    std::string row = sh.last_line();
    for (size_t at = row.find("^C"); at != std::string::npos; at = row.find("^C")) {
        row.erase(at, 2);
    }
    return row.substr(0, row.find_last_not_of(' ') + 1);
}

// The interpreter waits, idle, at a fresh prompt that begins its row and holds nothing.
bool at_fresh_prompt(const PtySession &sh) {
    const std::string prompt = sh.prompt_for(sh.dir());
    return row_of(sh) == prompt.substr(0, prompt.size() - 1) && waits_for_input(sh.pid());
}

// A line typed at the fresh prompt runs as typed: no byte of what came before is left in it.
void expect_runs_alone(PtySession &sh) {
    const std::string prompt = sh.prompt_for(sh.dir());
    sh.type("echo alive");
    if (!sh.wait_until([&] { return row_of(sh) == prompt + "echo alive"; })) {
        ADD_FAILURE() << "the line reads: " << sh.last_line();
        return;
    }
    sh.type(kEnter);
    EXPECT_TRUE(sh.expect("\nalive\n" + prompt)) << sh.pending();
    EXPECT_EQ(sh.take_err(), "");
}

SessionOptions bracketing() {
    SessionOptions options;
    options.term = "xterm";  // readline turns bracketed paste on
    return options;
}

// ---- a paste cut short --------------------------------------------------------------------------

struct CutCase {
    const char *name;
    size_t bytes;          // of pasted lines
    std::string_view key;  // typed on the terminal, or
    int sig;               // sent to the interpreter by its id
};

void PrintTo(const CutCase &c, std::ostream *os) {
    *os << c.name;
}

class CutPaste : public ::testing::TestWithParam<CutCase> {};

// The paste goes in as fast as the terminal takes it, and the key or signal comes as soon as
// the last piece is in: the interpreter is still reading the paste, and the terminal throws
// away what it holds unread, the end marker with it. The marker is never sent here, so that a
// reader quick enough to take the whole paste before the key cannot make the case cut
// nothing. The paste is dropped whole; what comes within a moment is a fresh prompt at which
// the interpreter waits idle, or its end.
TEST_P(CutPaste, GivesAPromptOrTheEndAtOnce) {
    const CutCase &c = GetParam();
    PtySession sh(bracketing());
    ASSERT_TRUE(sh.expect_prompt());
    ASSERT_NE(sh.raw().find("\x1b[?2004h"), std::string::npos) << "no bracketed paste";
    const std::string prompt = sh.prompt_for(sh.dir());
    std::string lines;
    for (int i = 0; lines.size() < c.bytes; ++i) {
        lines += "echo pasted''" + std::to_string(i) + "\r";
    }
    // Text typed first shows the key's effect: until the key is acted on it stays on the row
    // (the paste itself shows nothing while it arrives), so no row can pass for the fresh one
    // before that.
    sh.type("typed");
    ASSERT_TRUE(sh.expect_last_line(prompt + "typed"));
    const size_t from = sh.mark();
    sh.type(std::string(kPasteStart) + lines);
    const auto nothing_ran = [&] {
        return sh.screen().find("\npasted", from) == std::string::npos;
    };
    if (c.sig != 0) {
        ASSERT_EQ(kill(sh.pid(), c.sig), 0);
        const int status = sh.wait_exit(2s);
        ASSERT_TRUE(sh.exited()) << "still running: " << where_it_is(sh.pid());
        EXPECT_TRUE(sh.exit_signal() == c.sig || status == 128 + c.sig)
            << "status " << status << ", signal " << sh.exit_signal();
        EXPECT_TRUE(nothing_ran()) << "a pasted line ran";
        return;
    }
    sh.type(c.key);
    ASSERT_TRUE(sh.wait_until([&] { return at_fresh_prompt(sh); }, 2s))
        << where_it_is(sh.pid()) << "last row: " << sh.last_line().substr(0, 200);
    if (c.key == kCtrlC) {
        EXPECT_NE(sh.screen().find("\n" + prompt, from), std::string::npos) << "no fresh row";
    }
    EXPECT_TRUE(nothing_ran()) << "a pasted line ran";
    expect_runs_alone(sh);
}

INSTANTIATE_TEST_SUITE_P(Interactive, CutPaste,
                         ::testing::Values(CutCase{"CtrlC30k", 30000, kCtrlC, 0},
                                           CutCase{"CtrlC190k", 190000, kCtrlC, 0},
                                           CutCase{"CtrlBackslash30k", 30000, kCtrlBackslash, 0},
                                           CutCase{"CtrlBackslash190k", 190000, kCtrlBackslash, 0},
                                           CutCase{"Sigterm30k", 30000, "", SIGTERM},
                                           CutCase{"Sigterm190k", 190000, "", SIGTERM},
                                           CutCase{"Sighup30k", 30000, "", SIGHUP},
                                           CutCase{"Sighup190k", 190000, "", SIGHUP}),
                         [](const auto &row) { return std::string(row.param.name); });

// ---- a paste right after a key ------------------------------------------------------------------

struct AfterKeyCase {
    const char *name;
    std::string_view key;
    bool bracketed;  // TERM=xterm and a bracketed paste; else TERM=dumb and the keys typed
};

void PrintTo(const AfterKeyCase &c, std::ostream *os) {
    *os << c.name;
}

class PasteAfterKey : public ::testing::TestWithParam<AfterKeyCase> {};

// A key at the prompt is over once its prompt is drawn: what is pasted next runs whole, a
// here-document's body included.
TEST_P(PasteAfterKey, RunsWhole) {
    const AfterKeyCase &c = GetParam();
    PtySession sh(c.bracketed ? bracketing() : SessionOptions{});
    ASSERT_TRUE(sh.expect_prompt());
    const std::string prompt = sh.prompt_for(sh.dir());
    const struct {
        const char *what;
        std::string text;
        std::vector<std::string> printed;  // what the lines print, in order
    } pastes[] = {
        {"three lines", "echo o''ne\recho t''wo\recho th''ree\r", {"one", "two", "three"}},
        {"a here-document", "cat > saved << EOF\rimportant data\rEOF\recho sa''ved\r", {"saved"}},
    };
    for (const auto &paste : pastes) {
        SCOPED_TRACE(paste.what);
        sh.type("junk");
        ASSERT_TRUE(sh.expect("junk"));
        sh.type(c.key);
        if (c.key == kCtrlC) {
            ASSERT_TRUE(sh.expect("\n" + prompt)) << sh.pending();
        }
        ASSERT_TRUE(sh.expect_last_line(prompt)) << sh.last_line();
        const size_t from = sh.mark();
        sh.type(c.bracketed ? std::string(kPasteStart) + paste.text + std::string(kPasteEnd)
                            : paste.text);
        EXPECT_TRUE(sh.expect(paste.printed.back() + "\n" + prompt)) << sh.pending();
        EXPECT_EQ(lines_among(sh.screen().substr(from), paste.printed), paste.printed)
            << sh.screen().substr(from);
    }
    EXPECT_EQ(contents(sh.dir() + "/saved"), "important data\n");
    EXPECT_EQ(output_of(sh, "echo st=$?"), "st=0\n");
    EXPECT_EQ(sh.take_err(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Interactive, PasteAfterKey,
    ::testing::Values(AfterKeyCase{"CtrlCBracketed", kCtrlC, true},
                      AfterKeyCase{"CtrlCTyped", kCtrlC, false},
                      AfterKeyCase{"CtrlBackslashBracketed", kCtrlBackslash, true},
                      AfterKeyCase{"CtrlBackslashTyped", kCtrlBackslash, false}),
    [](const auto &row) { return std::string(row.param.name); });

// ---- vi mode ------------------------------------------------------------------------------------

// Ctrl-C in vi command mode: the fresh line starts in insert mode, as every line does.
TEST(Interactive, CtrlCInViCommandModeStartsTheFreshLineInInsertMode) {
    TempDir rc;
    rc.write_file("inputrc", "set editing-mode vi\n");
    SessionOptions options;
    options.use_default_env = false;
    options.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "TERM=dumb", "LC_ALL=C",
                   "INPUTRC=" + rc.path() + "/inputrc"};
    PtySession sh(options);
    ASSERT_TRUE(sh.expect_prompt());
    const std::string prompt = sh.prompt_for(sh.dir());
    sh.type("abc");
    ASSERT_TRUE(sh.expect("abc"));
    sh.type(kEscape);
    ASSERT_TRUE(sh.expect("\b")) << "command mode puts the cursor on the last character";
    sh.type(kCtrlC);
    ASSERT_TRUE(sh.expect("\n" + prompt)) << sh.pending();
    EXPECT_EQ(output_of(sh, "echo after"), "after\n");
    EXPECT_EQ(sh.take_err(), "");
}

// ---- Ctrl-C amid a paste on a crowded machine -----------------------------------------------

// Busy loops in processes of their own, ended by their ids with the case; each also ends with
// the test's process, should that go first.
class BusyLoops {
  public:
    explicit BusyLoops(long count) {
        const pid_t parent = getpid();
        for (long i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) {
                    _exit(0);
                }
                volatile unsigned long spins = 0;
                for (;;) {
                    spins = spins + 1;
                }
            }
            if (pid > 0) {
                pids_.push_back(pid);
            }
        }
    }
    ~BusyLoops() {
        for (const pid_t pid : pids_) {
            kill(pid, SIGKILL);
        }
        for (const pid_t pid : pids_) {
            waitpid(pid, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops &) = delete;
    BusyLoops &operator=(const BusyLoops &) = delete;

  private:
    std::vector<pid_t> pids_;
};

// The key comes once the paste's first line has run, while the rest is still being read: where
// it lands among the bytes is up to the scheduler, and with four busy loops per core it lands
// everywhere in turn. Whatever of the paste ran, nothing of it is left for the fresh line.
TEST(Interactive, CtrlCAmidAPasteOnACrowdedMachineLeavesNothingOfIt) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    // Without a last Enter the paste cannot end by itself: an empty prompt waited at can come
    // only from the key.
    std::string paste = "echo fi''rst\r";
    for (int i = 0; i < 20; ++i) {
        paste += "echo li''ne" + std::to_string(i) + "\r";
    }
    paste += "echo la''st";
    const BusyLoops load(4 * std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
    // Enough rounds that a fault of one round in a few hundred shows; fewer under valgrind,
    // where a round takes a hundred times as long.
    const int rounds = under_valgrind() ? 60 : 600;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        sh.type(paste);
        ASSERT_TRUE(sh.expect("\nfirst\n")) << sh.pending();
        sh.type(kCtrlC);
        ASSERT_TRUE(sh.wait_until([&] { return at_fresh_prompt(sh); }))
            << where_it_is(sh.pid()) << "shown: " << testing::PrintToString(sh.pending());
        expect_runs_alone(sh);
    }
}

// ---- input on a pipe left O_NONBLOCK ------------------------------------------------------------

// Every line is sent once the interpreter, its prompt printed, waits for it: each read meets an
// empty pipe first. EAGAIN is a wait, never the end of the input, for command lines and a
// body's lines alike.
TEST(Interactive, InputOnANonblockingPipeIsWaitedFor) {
    SessionOptions options;
    options.nonblocking_input = true;
    PipedSession sh(options);
    const std::string prompt = PtySession::prompt_for(sh.cwd());
    ASSERT_TRUE(sh.expect_prompt());
    const struct {
        const char *line;
        std::string shown;  // up to the next prompt; a body read from a pipe is not echoed
    } steps[] = {
        {"echo one", "echo one\none\n" + prompt},
        {"cat << EOF", "cat << EOF\n> "},
        {"body", "> "},
        {"EOF", "body\n" + prompt},
        {"echo st=$?", "echo st=$?\nst=0\n" + prompt},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.line);
        char state = 0;
        ASSERT_TRUE(poll_until([&] {
            state = process_state(sh.pid());
            return state == 'S' || state == 'Z' || state == '\0';
        }));
        ASSERT_EQ(state, 'S') << "it ended: " << sh.out();
        sh.line(step.line);
        ASSERT_TRUE(sh.expect(step.shown)) << sh.out();
    }
    sh.close_input();
    EXPECT_EQ(sh.wait_exit(), 0);
    EXPECT_EQ(sh.err(), "");
}

}  // namespace
}  // namespace e2e
