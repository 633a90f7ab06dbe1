// The prompt, the read loop, history and leaving at end of input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "pty_session.h"

namespace e2e {
namespace {

SessionOptions in_subdir(const char *name) {
    SessionOptions options;
    options.subdir = name;
    return options;
}

TEST(Prompt, ShowsWorkingDirectoryAndLeavesWithExitAtEndOfInput) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    EXPECT_EQ(sh.screen(), PtySession::prompt_for(sh.dir()));
    sh.type(kCtrlD);
    EXPECT_TRUE(sh.expect("exit\n"));
    EXPECT_EQ(sh.wait_exit(), 0);
    EXPECT_EQ(sh.err(), "");
}

TEST(Prompt, EndOfInputLeavesWithLastStatus) {
    struct Case {
        const char *line;
        int status;
    };
    const Case cases[] = {
        {"", 2},         // a blank line is refused
        {"   ", 2},      // so is a line of spaces
        {"echo 'x", 2},  // and a line with an open quote
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        PtySession sh;
        ASSERT_TRUE(sh.expect_prompt());
        sh.run(c.line);
        sh.type(kCtrlD);
        EXPECT_TRUE(sh.expect("exit\n"));
        EXPECT_EQ(sh.wait_exit(), c.status);
    }
}

TEST(Prompt, IsBuiltAfreshAfterTheDirectoryMoves) {
    PtySession sh(in_subdir("before"));
    ASSERT_TRUE(sh.expect_prompt());
    const std::string after = sh.dir() + "/after";
    ASSERT_EQ(rename((sh.dir() + "/before").c_str(), after.c_str()), 0);
    sh.line("");
    EXPECT_TRUE(sh.expect("\n" + PtySession::prompt_for(after)));
}

TEST(Prompt, RemovedDirectoryEndsWithErrorAndCurrentStatus) {
    PtySession sh(in_subdir("gone"));
    ASSERT_TRUE(sh.expect_prompt());
    ASSERT_EQ(rmdir((sh.dir() + "/gone").c_str()), 0);
    sh.line("");  // refused as blank: $? becomes 2, then the prompt cannot be built
    EXPECT_EQ(sh.wait_exit(), 2);
    EXPECT_EQ(sh.err(), "Error getcwd\n");
    ASSERT_TRUE(sh.output_ended()) << "the output may go on";
    EXPECT_EQ(sh.screen().find("exit"), std::string::npos) << sh.screen();
}

TEST(Prompt, CommandLineArgumentsAreIgnored) {
    SessionOptions options;
    options.args = {"-c", "'", "script.sh"};
    PtySession sh(options);
    ASSERT_TRUE(sh.expect_prompt());
    sh.type(kCtrlD);
    EXPECT_TRUE(sh.expect("exit\n"));
    EXPECT_EQ(sh.wait_exit(), 0);
    EXPECT_EQ(sh.err(), "");
}

// Recalls with Up arrow: refused lines and lines of spaces are recorded, empty lines are not.
TEST(History, UpArrowRecallsTheLastNonEmptyLine) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    const std::string quote_msg = "ostrel: Quote is not closed\n";
    const std::string pipe_msg =
        "ostrel: Pipe must be followed and preced by a command or redirection\n";
    std::string err;

    sh.run("echo 'open", &err);
    ASSERT_EQ(err, quote_msg);

    // An empty line is not recorded: Up still finds the refused line.
    sh.run("");
    sh.type(kUp);
    ASSERT_TRUE(sh.expect("echo 'open"));
    sh.run("", &err);
    EXPECT_EQ(err, quote_msg);

    // A line of spaces is recorded: Up finds it, and it is refused silently.
    sh.run("| x", &err);
    ASSERT_EQ(err, pipe_msg);
    sh.run("   ");
    sh.type(kUp);
    sh.run("", &err);
    EXPECT_EQ(err, "");

    // The recalled line was recorded again, so three steps back is the refused pipe line.
    sh.type(kUp);
    sh.type(kUp);
    sh.type(kUp);
    ASSERT_TRUE(sh.expect("| x"));
    sh.run("", &err);
    EXPECT_EQ(err, pipe_msg);
}

// A key that discards the line also ends a walk through the history: Down then finds no line
// that was being typed before the walk, the entry that was recalled and edited is unchanged,
// and undo brings back nothing of what was discarded.
TEST(History, AKeyEndsAWalkThroughIt) {
    constexpr std::string_view kUndo = "\x1f";  // Ctrl-_
    for (const std::string_view key : {kCtrlC, kCtrlBackslash}) {
        SCOPED_TRACE(key == kCtrlC ? "Ctrl-C" : "Ctrl-\\");
        PtySession sh;
        ASSERT_TRUE(sh.expect_prompt());
        const std::string prompt = sh.prompt_for(sh.dir());
        sh.run("echo first");
        sh.type("echo typed");
        ASSERT_TRUE(sh.expect("echo typed"));
        sh.type(kUp);  // the typed line is kept aside while the history is walked
        ASSERT_TRUE(sh.expect_last_line(prompt + "echo first"));
        sh.type(" edited");
        ASSERT_TRUE(sh.expect_last_line(prompt + "echo first edited"));
        sh.type(key);
        ASSERT_TRUE(sh.expect_last_line(prompt));
        sh.type(kDown);
        sh.type(kUndo);
        sh.line("echo st=$?");
        EXPECT_TRUE(sh.expect("\nst=0\n" + prompt))
            << "a discarded line came back: " << sh.pending();
        sh.type(kUp);
        sh.type(kUp);
        sh.type(kEnter);
        EXPECT_TRUE(sh.expect("\nfirst\n" + prompt))
            << "the recalled entry changed: " << sh.pending();
    }
}

// Undo (Ctrl-_) on a typed line, on one left for the history and found again, and on a
// recalled line edited, left and found again; accepting that one puts the recorded line back.
// The editor keeps undo lists for history lines across accepts: valgrind's run of this case
// sees one released while still in use.
TEST(History, UndoOnTypedAndRecalledLines) {
    constexpr std::string_view kKillLine = "\x15";  // Ctrl-U
    constexpr std::string_view kUndo = "\x1f";      // Ctrl-_
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    sh.type("echo st=one");
    sh.type(kKillLine);
    sh.type(kUndo);
    sh.line("");
    ASSERT_TRUE(sh.expect("st=one\n"));
    ASSERT_TRUE(sh.expect_prompt());

    // Typed, then Up and Down: the line being typed comes back with its undo list.
    sh.type("echo st=two");
    sh.type(kUp);
    sh.type(kDown);
    sh.type(kKillLine);
    sh.type(kUndo);
    sh.line("");
    ASSERT_TRUE(sh.expect("st=two\n"));
    ASSERT_TRUE(sh.expect_prompt());

    // A recalled line edited and left keeps its edits and their undo in the history.
    sh.type(kUp);
    sh.type(kUp);  // echo st=one
    sh.type("x");
    sh.type(kDown);
    sh.type("echo st=three");
    sh.line("");
    ASSERT_TRUE(sh.expect("st=three\n"));
    ASSERT_TRUE(sh.expect_prompt());
    sh.type(kUp);
    sh.type(kUp);
    sh.type(kUp);  // echo st=onex, as it was left
    sh.type(kUndo);
    sh.line("");
    ASSERT_TRUE(sh.expect("st=one\n"));
    ASSERT_TRUE(sh.expect_prompt());

    // Accepting it put the recalled line back as it was first recorded.
    for (int i = 0; i < 4; ++i) {
        sh.type(kUp);
    }
    sh.type(kUndo);  // nothing left to undo there
    sh.line("");
    ASSERT_TRUE(sh.expect("st=one\n"));
    ASSERT_TRUE(sh.sync());
}

}  // namespace
}  // namespace e2e
