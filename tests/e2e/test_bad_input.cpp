// Input a person should never be able to crash, hang or leak the interpreter with. Each case:
// the right output or message, the interpreter still there where it goes on, no descriptor left
// open and no child left behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_session.h"

namespace e2e {
namespace {

// Readline passes bytes from 0x80 up through unchanged only when its init file says so.
SessionOptions eight_bit(const TempDir &rc_dir) {
    SessionOptions options;
    options.use_default_env = false;
    options.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "TERM=dumb", "LC_ALL=C",
                   "INPUTRC=" + rc_dir.path() + "/inputrc"};
    return options;
}

struct BadCase {
    std::string name;
    std::vector<std::string> setup;  // lines run first, output ignored
    std::string line;
    std::string out;
    std::string err;
};

void expect_clean(PtySession &sh, const std::vector<std::string> &fds_before) {
    EXPECT_EQ(sh.open_fds(), fds_before);
    EXPECT_TRUE(sh.children().empty());
    EXPECT_EQ(output_of(sh, "echo still here"), "still here\n");
}

TEST(BadInput, LinesAreAnsweredAndNothingIsLeft) {
    const std::string hundred_k(100000, 'v');
    const std::string twenty_k(20000, 'w');
    const std::string ten_a = "$A$A$A$A$A$A$A$A$A$A";
    const BadCase cases[] = {
        {"high bytes in words", {}, "echo \xe9t\xe9 '\xff\x80'", "\xe9t\xe9 \xff\x80\n", ""},
        {"high bytes in a value", {"export V=\xe9\xe8"}, "echo $V", "\xe9\xe8\n", ""},
        {"high byte ends a name", {"export V=x"}, "echo $V\xe9", "x\xe9\n", ""},
        {"high bytes are no name",
         {},
         "export \xe9=1",
         "",
         "bash: export: `\xe9=1': not a valid identifier\n"},
        {"ten thousand quotes, unclosed",
         {},
         std::string(9999, '\''),
         "",
         "ostrel: Quote is not closed\n"},
        {"ten thousand quotes, closed", {}, "echo x" + std::string(10000, '"'), "x\n", ""},
        {"unclosed quote from a value", {"export V=\"it's\""}, "echo $V x", "it's x\n", ""},
        {"dollar at the end and before quotes", {}, "echo $ $\"x\" $'y'", "$ $x $y\n", ""},
        {"a word of a million bytes",
         {"export A=" + hundred_k},
         "echo $A$A$A$A$A$A$A$A$A$A | wc -c",
         "1000001\n",
         ""},
        // Each word fits a pipe, the four do not: a built-in's output is judged by all its
        // words, or it fills a pipe that nobody reads yet.
        {"four words that only together outgrow a pipe",
         {"export W=" + twenty_k},
         "echo $W $W $W $W | wc -c",
         "80004\n",
         ""},
        // Programs still get the store: each value stays below the 128 KiB that one
        // environment string may hold.
        {"a line expanded to three megabytes",
         {"export A=" + hundred_k},
         "echo " + ten_a + " " + ten_a + " " + ten_a + " | wc -c",
         "3000003\n",
         ""},
        {"an empty delimiter", {}, "cat << ''", "", ""},
    };
    TempDir rc_dir;
    rc_dir.write_file("inputrc", "set input-meta on\nset output-meta on\nset convert-meta off\n");
    const SessionOptions options = eight_bit(rc_dir);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PtySession sh(options);
        ASSERT_TRUE(sh.expect_prompt());
        for (const auto &line : c.setup) {
            output_of(sh, line);
        }
        const auto fds = sh.open_fds();
        std::string err;
        if (c.name == "an empty delimiter") {
            sh.line(c.line);
            ASSERT_TRUE(sh.expect("> "));
            sh.line("body");
            ASSERT_TRUE(sh.expect("body\n> "));
            EXPECT_EQ(output_of(sh, "", &err), "body\n");
        } else {
            EXPECT_EQ(output_of(sh, c.line, &err), c.out);
        }
        EXPECT_EQ(err, c.err);
        expect_clean(sh, fds);
    }
}

TEST(BadInput, QuotedDelimiterIsMatchedWithoutItsQuotes) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    sh.line("cat << \"E F\"");
    ASSERT_TRUE(sh.expect("> "));
    sh.line("\"E F\"");  // the quotes are not part of the delimiter
    ASSERT_TRUE(sh.expect("\n> "));
    sh.line("E F");
    EXPECT_TRUE(sh.expect("\"E F\"\n" + PtySession::prompt_for(sh.dir())));
}

// The start of a bracketed paste whose input ends before the paste does: the paste is dropped
// and the text before it runs (the editor's paste reader, given end of input, would leave its
// text without a terminator).
TEST(BadInput, InputEndingInsideAPasteDropsThePaste) {
    TempDir dir;
    const PipedResult r = run_piped(dir.path(), "echo before\necho \x1b[200~pasted");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("before\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pasted\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(BadInput, PipelineOfTwoHundredCommands) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    const auto fds = sh.open_fds();
    std::string line = "echo two hundred";
    for (int i = 1; i < 200; ++i) {
        line += i % 2 == 0 ? " | cat" : " | cat -";
    }
    EXPECT_EQ(output_of(sh, line), "two hundred\n");
    expect_clean(sh, fds);
}

// When a pipe or a process cannot be had the interpreter stops as cleanly as it would leave: its
// status is the last $?, nothing crashes, no message is invented.
TEST(BadInput, NoDescriptorForAPipeEndsTheInterpreterCleanly) {
    if (under_valgrind()) {
        GTEST_SKIP() << "valgrind itself needs the descriptors and processes this case takes away";
    }
    SessionOptions options;
    options.nofile_limit = 4;  // 0, 1, 2 and one more: never the two ends of a pipe
    PtySession sh(options);
    ASSERT_TRUE(sh.expect_prompt());
    EXPECT_EQ(output_of(sh, "sh -c 'exit 3'"), "");
    sh.line("sh -c 'exit 4' | cat | cat");
    EXPECT_EQ(sh.wait_exit(), 3);
    EXPECT_EQ(sh.err(), "");
}

TEST(BadInput, NoProcessForAProgramEndsTheInterpreterCleanly) {
    if (under_valgrind()) {
        GTEST_SKIP() << "valgrind itself needs the descriptors and processes this case takes away";
    }
    SessionOptions options;
    options.nproc_limit = 1;
    options.as_unprivileged = true;
    // A sanitizer build's leak check at exit needs a process of its own, which this case
    // takes away; the other runs check the leaks.
    options.env = {"ASAN_OPTIONS=detect_leaks=0"};
    PtySession sh(options);
    ASSERT_TRUE(sh.expect_prompt());
    EXPECT_EQ(output_of(sh, "export A=1"), "");
    sh.line("/bin/true");
    EXPECT_EQ(sh.wait_exit(), 0);
    EXPECT_EQ(sh.err(), "");
}

}  // namespace
}  // namespace e2e
