// Ctrl-C and Ctrl-\ as a person presses them: at the prompt, in a here-document and while
// programs run. The interpreter never ends, and the next line always works.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>  // FIONREAD
#include <unistd.h>

#include <csignal>
#include <string>

#include "pty_session.h"

namespace e2e {
namespace {

// True once a pipe that pid holds is full. Each pipe is looked at through a descriptor of its
// own, never read from.
bool holds_a_full_pipe(pid_t pid) {
    for (const std::string &entry : open_fds_of(pid)) {  // "N -> target"
        if (entry.find(" -> pipe:") == std::string::npos) {
            continue;
        }
        const std::string path =
            "/proc/" + std::to_string(pid) + "/fd/" + entry.substr(0, entry.find(' '));
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd == -1) {
            continue;
        }
        int queued = 0;
        const int room = fcntl(fd, F_GETPIPE_SZ);
        const bool full = ioctl(fd, FIONREAD, &queued) == 0 && room > 0 && queued >= room;
        close(fd);
        if (full) {
            return true;
        }
    }
    return false;
}

// The next line runs, its output is right, and `echo $?` prints status.
void expect_alive_with_status(PtySession &sh, const std::string &status) {
    ASSERT_TRUE(sh.sync());
    EXPECT_EQ(output_of(sh, "echo alive"), "alive\n");
    EXPECT_EQ(output_of(sh, "echo $?"), status + "\n");
}

// Up then Enter runs the newest history entry; it must be the marker line, not typed text
// that a key discarded.
void expect_history_ends_with_marker(PtySession &sh) {
    sh.type(kUp);
    EXPECT_EQ(output_of(sh, ""), "marker\n");
}

struct KeyCase {
    const char *name;
    std::string_view key;
    const char *status;  // $? afterwards: the status before, or 130
};

class Signals : public ::testing::TestWithParam<KeyCase> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sh.expect_prompt());
        // $? is 1 and the history ends with the marker before each case.
        EXPECT_EQ(output_of(sh, "/bin/false"), "");
        EXPECT_EQ(output_of(sh, "echo marker"), "marker\n");
    }
    std::string prompt() const { return PtySession::prompt_for(sh.dir()); }
    PtySession sh;
};

TEST_F(Signals, CtrlCAtThePromptDiscardsTheTextAndDrawsAFreshPrompt) {
    sh.type("echo typed");
    ASSERT_TRUE(sh.expect("echo typed"));
    sh.type(kCtrlC);
    EXPECT_TRUE(sh.expect("\n" + prompt()));
    EXPECT_TRUE(sh.expect_last_line(prompt()));
    EXPECT_EQ(sh.take_err(), "");
    expect_history_ends_with_marker(sh);
    expect_alive_with_status(sh, "1");
}

TEST_F(Signals, CtrlBackslashAtThePromptRedrawsInPlace) {
    sh.type("echo typed");
    ASSERT_TRUE(sh.expect("echo typed"));
    const size_t from = sh.mark();
    sh.type(kCtrlBackslash);
    EXPECT_TRUE(sh.expect_last_line(prompt()));
    // The typed text is gone: what follows runs alone.
    EXPECT_EQ(output_of(sh, "echo after"), "after\n");
    // Up to the echo of that line, which comes after anything the key printed.
    const std::string shown = sh.screen().substr(from);
    const std::string before_next = shown.substr(0, shown.find("echo after\n"));
    EXPECT_EQ(before_next.find('\n'), std::string::npos) << "a new line was begun: " << shown;
    sh.type(kUp);
    sh.type(kUp);
    EXPECT_EQ(output_of(sh, ""), "marker\n");
    expect_alive_with_status(sh, "1");
}

TEST_F(Signals, KeysAtAnEmptyPromptAfterABuiltinOnlyLine) {
    EXPECT_EQ(output_of(sh, "echo builtin | echo only"), "only\n");
    sh.type(kCtrlC);
    EXPECT_TRUE(sh.expect("\n" + prompt()));
    // Text typed first shows when the key was acted on: only then is it gone from the row.
    sh.type("x");
    ASSERT_TRUE(sh.expect_last_line(prompt() + "x"));
    sh.type(kCtrlBackslash);
    EXPECT_TRUE(sh.expect_last_line(prompt()));
    expect_alive_with_status(sh, "1");
}

TEST_P(Signals, KeyWhileAProgramRuns) {
    const KeyCase &c = GetParam();
    sh.line("sleep 5");
    ASSERT_TRUE(sh.wait_children("sleep", 1));
    sh.type(c.key);
    const std::string shown = c.key == kCtrlC ? "\n" : "Quit (core dumped)\n";
    EXPECT_TRUE(sh.expect(shown + prompt(), 3s)) << sh.pending();
    EXPECT_TRUE(sh.children().empty());
    expect_alive_with_status(sh, c.status);
}

TEST_P(Signals, KeyWhileAPipelineOfProgramsRuns) {
    const KeyCase &c = GetParam();
    sh.line("sleep 5 | sleep 5");
    ASSERT_TRUE(sh.wait_children("sleep", 2));
    sh.type(c.key);
    EXPECT_TRUE(sh.expect(prompt(), 3s)) << sh.pending();
    EXPECT_TRUE(sh.children().empty());
    expect_alive_with_status(sh, c.status);
}

TEST_P(Signals, KeyPressedTwiceQuicklyWhileAProgramRuns) {
    const KeyCase &c = GetParam();
    sh.line("sleep 5");
    ASSERT_TRUE(sh.wait_children("sleep", 1));
    sh.type(std::string(c.key) + std::string(c.key));
    EXPECT_TRUE(sh.expect(prompt(), 3s)) << sh.pending();
    // The second key may draw the prompt before the program is reaped; a line that runs comes
    // after the wait.
    ASSERT_TRUE(sh.sync());
    EXPECT_TRUE(sh.children().empty());
    expect_alive_with_status(sh, c.status);
}

// Once the first Ctrl-C has gone to the program, a second one is taken as at the prompt: with a
// program that ignores SIGINT it draws a fresh prompt while the program runs on.
TEST_F(Signals, CtrlCAgainWhileAProgramThatIgnoresItRunsDrawsAPrompt) {
    const std::string program =
        std::string("sh -c \"trap '' INT; exec ") + CHILD_HELPER_BIN + " wait-line\"";
    sh.line(program);
    ASSERT_TRUE(sh.expect("READY\n"));
    sh.type(kCtrlC);
    ASSERT_TRUE(sh.expect("\n")) << sh.pending();  // passed on to the program
    sh.type(kCtrlC);
    EXPECT_TRUE(sh.expect(prompt())) << sh.pending();
    EXPECT_TRUE(sh.wait_children("child_helper", 1)) << "the program did not run on";
    sh.type(kEnter);  // the line the program waits for: it ends
    expect_alive_with_status(sh, "0");
}

// The terminal sends Ctrl-C to its whole foreground group, programs included; SIGINT sent to
// the interpreter alone shows that it passes the signal on to the program itself.
TEST_F(Signals, SigintToTheInterpreterAloneEndsTheProgram) {
    sh.line("sleep 5");
    ASSERT_TRUE(sh.wait_children("sleep", 1));
    ASSERT_EQ(kill(sh.pid(), SIGINT), 0);
    EXPECT_TRUE(sh.expect("\n" + prompt(), 3s)) << sh.pending();
    EXPECT_EQ(output_of(sh, "echo st=$?"), "st=130\n");
}

// A first body larger than a pipe holds waits in a helper for its command while the second
// body is typed. The terminal sends a key to its foreground group; the helper, in a group of
// its own, never gets it, so the first command still reads its whole body.
TEST_P(Signals, KeyAtALaterBodyCostsTheHeldBodyNothing) {
    const KeyCase &c = GetParam();
    output_of(sh, "export X=xxxxxxxxxx");
    for (int i = 0; i < 3; ++i) {
        output_of(sh, "export X=$X$X$X$X$X$X$X$X$X$X");
    }
    output_of(sh, "export BIG=$X$X$X$X$X$X$X");  // a body line of 70,001 bytes
    sh.line("cat << A > out | cat << B");
    ASSERT_TRUE(sh.expect("cat << A > out | cat << B\n> "));
    sh.line("$BIG");
    ASSERT_TRUE(sh.expect("$BIG\n> "));
    sh.line("A");
    ASSERT_TRUE(sh.expect("A\n> "));
    // The "> " may come before the helper has started: it holds the body once the pipe is full.
    ASSERT_EQ(sh.children().size(), 1u) << "no helper holds the first body";
    ASSERT_TRUE(poll_until([&] { return holds_a_full_pipe(sh.pid()); }));
    sh.type("junk");
    ASSERT_TRUE(sh.expect("junk"));
    sh.type(c.key);
    if (c.key == kCtrlC) {  // the second command is dropped, the first one runs
        ASSERT_TRUE(sh.expect_prompt());
        EXPECT_EQ(sh.pending(), "");
    } else {  // the typed text is gone and the body goes on
        ASSERT_TRUE(sh.expect_last_line("> "));
        sh.line("kept");
        ASSERT_TRUE(sh.expect("kept\n> "));
        sh.line("B");
        EXPECT_TRUE(sh.expect("B\nkept\n" + prompt())) << sh.pending();
    }
    EXPECT_TRUE(contents(sh.dir() + "/out") == std::string(70000, 'x') + "\n")
        << contents(sh.dir() + "/out").size() << " bytes";
    EXPECT_EQ(output_of(sh, "echo st=$?"), "st=0\n");
    EXPECT_TRUE(sh.children().empty());
    EXPECT_EQ(sh.take_err(), "");
}

INSTANTIATE_TEST_SUITE_P(Keys, Signals,
                         ::testing::Values(KeyCase{"CtrlC", kCtrlC, "130"},
                                           KeyCase{"CtrlBackslash", kCtrlBackslash, "130"}),
                         [](const auto &key) { return std::string(key.param.name); });

// Ctrl-C at the "> " prompt of a here-document: the body is abandoned at once with nothing
// written, its command is dropped and $? is unchanged.
TEST_F(Signals, CtrlCAbandonsAHereDocument) {
    struct Case {
        const char *name;
        std::vector<const char *> body;  // lines typed before Ctrl-C
    };
    const Case cases[] = {
        {"at the first line", {}},
        {"at a later line", {"one", "two"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sh.take_err();
        sh.line("cat << EOF");
        ASSERT_TRUE(sh.expect("cat << EOF\n> "));
        for (const char *line : c.body) {
            sh.line(line);
            ASSERT_TRUE(sh.expect(std::string(line) + "\n> "));
        }
        sh.type(kCtrlC);
        ASSERT_TRUE(sh.expect(prompt(), 3s)) << sh.pending();
        EXPECT_EQ(sh.take_err(), "");
        // cat never ran: nothing of the body was printed back.
        for (const char *line : c.body) {
            EXPECT_EQ(sh.screen().find(std::string(line) + "\n" + line), std::string::npos);
        }
        expect_alive_with_status(sh, "1");
        EXPECT_EQ(output_of(sh, "/bin/false"), "");
    }
}

TEST_F(Signals, CtrlCInTheFirstHereDocumentOfAPipelineStillReadsTheSecond) {
    sh.line("cat << A | cat << B");
    ASSERT_TRUE(sh.expect("cat << A | cat << B\n> "));
    sh.line("body of a");
    ASSERT_TRUE(sh.expect("body of a\n> "));
    sh.type(kCtrlC);
    ASSERT_TRUE(sh.expect("> "));  // B is read now
    sh.line("body of b");
    ASSERT_TRUE(sh.expect("body of b\n> "));
    sh.line("B");
    EXPECT_TRUE(sh.expect("B\nbody of b\n" + prompt())) << sh.pending();
    EXPECT_EQ(sh.screen().find("body of a\nbody of a"), std::string::npos);
    // After the here-document ended the cell is free: Ctrl-C at the prompt is a prompt key.
    sh.type("typed");
    ASSERT_TRUE(sh.expect("typed"));
    sh.type(kCtrlC);
    EXPECT_TRUE(sh.expect("\n" + prompt()));
    expect_alive_with_status(sh, "0");
}

TEST_F(Signals, CtrlBackslashDoesNotEndAHereDocument) {
    sh.line("cat << EOF");
    ASSERT_TRUE(sh.expect("cat << EOF\n> "));
    sh.line("kept");
    ASSERT_TRUE(sh.expect("kept\n> "));
    sh.type(kCtrlBackslash);
    sh.line("also kept");
    ASSERT_TRUE(sh.expect("also kept\n"));
    sh.line("EOF");
    EXPECT_TRUE(sh.expect("kept\nalso kept\n" + prompt())) << sh.pending();
    expect_alive_with_status(sh, "0");
}

TEST_F(Signals, ProgramsMeetTheDefaultActions) {
    // A child started by the interpreter gets the default actions of SIGINT and SIGQUIT back
    // before its exec, and stays in the interpreter's process group.
    // Neither SIGINT (bit 1) nor SIGQUIT (bit 2) is ignored in the program.
    const std::string ignored = output_of(sh, "grep SigIgn /proc/self/status | cut -f 2");
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x6ULL, 0ULL) << ignored;
    const std::string pgid_line = output_of(sh, "cut -d ' ' -f 5 /proc/self/stat");
    EXPECT_EQ(pgid_line, std::to_string(sh.pid()) + "\n");
}

// With input on a pipe that stays open and says nothing, the interpreter waits for its input:
// a hangup or SIGTERM must end that wait at once, not at the next byte.
// Sent once a line has run and the interpreter waits for the next, and again as the first
// prompt appears, when the signal may land just as the first read begins.
TEST(PipedInput, AnEndingSignalEndsAnIdleInterpreterAtOnce) {
    for (const bool after_a_line : {true, false}) {
        for (const int sig : {SIGHUP, SIGTERM}) {
            SCOPED_TRACE(std::to_string(sig) + (after_a_line ? " after a line" : " at the prompt"));
            PipedSession sh;
            ASSERT_TRUE(after_a_line ? sh.sync() : sh.expect_prompt());
            ASSERT_EQ(kill(sh.pid(), sig), 0);
            EXPECT_EQ(sh.wait_exit(), -1) << "ended with a status instead of the signal";
            EXPECT_NE(kill(sh.pid(), 0), 0) << "still running, waiting for input";
            // The children of an ended process can no longer be listed: its group tells.
            EXPECT_NE(kill(-sh.pid(), 0), 0) << "a process of the session is left";
        }
    }
}

// In the first body of a line, the signal ends that body, and the interpreter asks for no
// later one: the input, still open, would never send it.
TEST(PipedInput, AnEndingSignalInTheFirstBodyEndsTheInterpreterAtOnce) {
    for (const int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        PipedSession sh;
        ASSERT_TRUE(sh.expect_prompt());
        sh.send("cat << A | cat << B\nfirst line\n");
        ASSERT_TRUE(sh.expect("cat << A | cat << B\n> > "));  // the first line is read
        ASSERT_EQ(kill(sh.pid(), sig), 0);
        EXPECT_EQ(sh.wait_exit(), -1) << "ended with a status instead of the signal";
        EXPECT_NE(kill(sh.pid(), 0), 0) << "still running, waiting for input";
        EXPECT_EQ(sh.out().substr(sh.out().rfind("B\n")), "B\n> > ") << "B's body was asked for";
        EXPECT_EQ(sh.err(), "");
    }
}

// SIGINT in a body read from piped input gives up that body and its line, and nothing more:
// no byte of the input after it is lost, and nothing the body reader opened stays open. Also
// where no duplicate of the input is left to read the body from.
TEST(PipedInput, SigintInABodyGivesUpOnlyItsLine) {
    const struct {
        const char *name;
        const char *line;
        unsigned long nofile_limit;
        const char *err;
    } cases[] = {
        {"from a duplicate of the input", "cat << E", 0, ""},
        // The file takes the one descriptor left over.
        {"from the input itself", "cat < in << E", 4, "ostrel: dup: Too many open files\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.nofile_limit != 0 && under_valgrind()) {
            continue;  // valgrind itself needs the descriptors this case takes away
        }
        SessionOptions options;
        options.nofile_limit = c.nofile_limit;
        PipedSession sh(options);
        ASSERT_TRUE(sh.sync());
        sh.run("sh -c 'exit 7'");
        sh.run("echo file > in");
        const std::vector<std::string> fds = sh.open_fds();
        sh.line(c.line);
        sh.send("typed\n");
        ASSERT_TRUE(sh.expect(std::string(c.line) + "\n> > "));
        ASSERT_EQ(kill(sh.pid(), SIGINT), 0);
        ASSERT_TRUE(sh.expect_prompt()) << sh.out();
        EXPECT_EQ(sh.take_err(), c.err);
        EXPECT_EQ(sh.open_fds(), fds);
        EXPECT_EQ(output_of(sh, "echo every byte of this line"), "every byte of this line\n");
        EXPECT_EQ(output_of(sh, "echo st=$?"), "st=7\n");  // unchanged
        EXPECT_EQ(sh.out().find("typed\n"), std::string::npos) << "cat ran";
        EXPECT_TRUE(sh.children().empty());
        EXPECT_EQ(sh.take_err(), "");
    }
}

}  // namespace
}  // namespace e2e
