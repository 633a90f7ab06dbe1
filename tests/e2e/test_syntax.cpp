// Lines the syntax checks refuse, with their exact messages on standard error.
#include <gtest/gtest.h>

#include "pty_session.h"

namespace e2e {
namespace {

constexpr const char *kQuote = "ostrel: Quote is not closed\n";
constexpr const char *kPipe =
    "ostrel: Pipe must be followed and preced by a command or redirection\n";

TEST(Syntax, RefusedLinesGiveTheirMessageAndStatusTwo) {
    struct Case {
        const char *line;
        std::string err;
    };
    // The operator message quotes the whole typed line, not just the operator: "cat <<< x" gives
    // "too many cat <<< x in a row". The two blank lines print nothing, yet are held to the same
    // exit status 2 as the refused ones.
    const Case cases[] = {
        {"echo 'abc", kQuote},
        {"echo \"abc", kQuote},
        {"echo 'x ||", kQuote},  // the quote check runs first
        {"| ls", kPipe},
        {"ls |", kPipe},
        {"ls | | wc", kPipe},
        {"ls || wc", kPipe},
        {" | ", kPipe},
        {"echo \"a | b\" |", kPipe},
        {"ls || a >>> b", kPipe},  // the pipe check runs before the operator check
        {"a>>>>b", "ostrel: too many a>>>>b in a row\n"},
        {"cat <<< x", "ostrel: too many cat <<< x in a row\n"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // A new interpreter for each case, so the status read at the end cannot be left over from
        // an earlier refused line.
        PtySession sh;
        ASSERT_TRUE(sh.expect_prompt());
        std::string err;
        sh.run(c.line, &err);
        EXPECT_EQ(err, c.err);
        // Ctrl-D ends the session with the status the line left, so 2 is checked without running
        // another command.
        sh.type(kCtrlD);
        EXPECT_EQ(sh.wait_exit(), 2);
    }
}

TEST(Syntax, RefusalLeavesTheInterpreterReading) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    std::string err;
    // One session takes all three refusals; the exact match each time shows that no open quote
    // carries over into the next line.
    for (int i = 0; i < 3; ++i) {
        sh.run("'", &err);
        EXPECT_EQ(err, kQuote);
    }
    sh.type(kCtrlD);
    EXPECT_TRUE(sh.expect("exit\n"));
    EXPECT_EQ(sh.wait_exit(), 2);
}

}  // namespace
}  // namespace e2e
