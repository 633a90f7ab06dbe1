// Ctrl-C and Ctrl-\ as a person presses them: at the prompt, in a here-document and while
// programs run. The interpreter never ends, and the next line always works.
#include <gtest/gtest.h>

#include <csignal>

#include <string>

#include "pty_session.h"

namespace e2e {
namespace {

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
    // A child started by the interpreter gets SIGINT's default action back through execve,
    // and stays in the interpreter's process group.
    // Neither SIGINT (bit 1) nor SIGQUIT (bit 2) is ignored in the program.
    const std::string ignored = output_of(sh, "grep SigIgn /proc/self/status | cut -f 2");
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & 0x6ULL, 0ULL) << ignored;
    const std::string pgid_line = output_of(sh, "cut -d ' ' -f 5 /proc/self/stat");
    EXPECT_EQ(pgid_line, std::to_string(sh.pid()) + "\n");
}

// With input on a pipe that stays open and says nothing, the interpreter waits in a read of
// its input: a hangup or SIGTERM must end it at once, not at the next byte.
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

}  // namespace
}  // namespace e2e
