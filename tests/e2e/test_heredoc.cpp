// Here-documents: bodies typed after "> ", their expansion, Ctrl-C and Ctrl-D, large bodies,
// and input that is a pipe rather than a terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "pty_session.h"

namespace e2e {
namespace {

// Types command, then each body entry at its "> " prompt (an entry equal to kCtrlD is sent
// without Enter), and returns what the screen showed from the command's echo up to the next
// prompt.
std::string run_heredoc(PtySession &sh, const std::string &command,
                        const std::vector<std::string> &body) {
    const size_t start = sh.screen().size();
    sh.line(command);
    if (!sh.expect(command + "\n")) {
        return "<no echo of: " + command + ">";
    }
    for (const std::string &entry : body) {
        if (!sh.expect("> ")) {
            return "<no \"> \" before: " + entry + ">\n" + sh.screen().substr(start);
        }
        if (entry == kCtrlD) {
            sh.type(kCtrlD);
        } else {
            sh.line(entry);
            if (!sh.expect(entry + "\n")) {
                return "<no echo of: " + entry + ">\n" + sh.screen().substr(start);
            }
        }
    }
    if (!sh.expect_prompt()) {
        return "<no prompt after the body>\n" + sh.screen().substr(start);
    }
    const std::string shown = sh.screen().substr(start);
    return shown.substr(0, shown.size() - PtySession::prompt_for(sh.dir()).size());
}

// What the screen shows for a body typed at the terminal followed by the command's output.
std::string screen_for(const std::string &command, const std::vector<std::string> &body,
                       const std::string &out) {
    std::string shown = command + "\n";
    for (const std::string &entry : body) {
        shown += entry == kCtrlD ? "> " : "> " + entry + "\n";
    }
    return shown + out;
}

// About 4 MiB of distinct lines without '$', quotes or "> ", each short enough for the
// terminal's line buffer.
std::vector<std::string> big_body_lines() {
    std::vector<std::string> lines;
    size_t total = 0;
    for (size_t i = 0; total < 4u * 1024 * 1024; ++i) {
        lines.push_back(std::to_string(i) + " " +
                        std::string(200 + i % 57, static_cast<char>('a' + i % 26)));
        total += lines.back().size() + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

struct HeredocCase {
    const char *command;
    std::vector<std::string> body;  // entries typed at the "> " prompts
    std::string out;                // what follows the body on the screen
    const char *err;
    const char *status;  // what `echo $?` prints afterwards
};

TEST(Heredoc, BodyTypedAtTheTerminal) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    const std::string home = sh.dir();
    const std::string ctrl_d(kCtrlD);
    const HeredocCase cases[] = {
        {"cat << EOF", {"a", "$HOME", "EOF"}, "a\n" + home + "\n", "", "0"},
        {"cat << EOF", {"EOF ", "eof", " EOF", "EOF"}, "EOF \neof\n EOF\n", "", "0"},
        {"cat << EOF",
         {"'$HOME'", "\"$HOME\" $?", "EOF"},
         "'$HOME'\n\"" + home + "\" 0\n",
         "",
         "0"},
        {"cat << ''", {"x", ""}, "x\n", "", "0"},  // the first empty line ends it
        {"cat << 'E F'", {"E", "F", "E F"}, "E\nF\n", "", "0"},
        // The delimiter was expanded with the command line; body lines are compared raw.
        {"cat << $USER", {"$USER", "tester"}, "tester\n", "", "0"},
        {"cat << EOF", {"a", ctrl_d}, "a\n", "", "0"},  // Ctrl-D ends the body
        {"cat << EOF", {ctrl_d}, "", "", "0"},
        {"cat << A << B", {"from a", "A", "from b", "B"}, "from b\n", "", "0"},
        {"cat << A | cat << B", {"one", "A", "two", "B"}, "two\n", "", "0"},
        {"cat << E | wc -l", {"1", "2", "3", "E"}, "3\n", "", "0"},
        {"<< E", {"nothing runs", "E"}, "", "", "0"},
        // Read before the lookup fails, so the body never runs as commands.
        {"nosuchcmd << E", {"echo ran", "E"}, "", "ostrel: nosuchcmd: command not found\n", "127"},
        // After a failed file the command's later bodies are still taken off the input.
        {"cat < missing << E",
         {"echo ran", "E"},
         "",
         "ostrel: missing: No such file or directory\n",
         "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        sh.take_err();
        EXPECT_EQ(run_heredoc(sh, c.command, c.body), screen_for(c.command, c.body, c.out));
        EXPECT_EQ(sh.take_err(), c.err);
        EXPECT_EQ(output_of(sh, "echo $?"), std::string(c.status) + "\n");
    }
}

TEST(Heredoc, CtrlCAbandonsTheBodyAndDropsItsCommand) {
    struct Case {
        const char *command;
        std::vector<std::string> before;  // body lines typed before Ctrl-C
        bool makes_f;                     // f is created, empty, before the body is read
        const char *err = "";
        const char *status = "7";  // $? afterwards: unchanged unless a file failed first
    };
    const Case cases[] = {
        {"cat << E > f", {}, false},
        {"cat << E > f", {"typed", "more"}, false},
        {"cat << A << B > f", {"x", "A"}, false},  // while the second body is read
        {"echo seen > f << E", {}, true},          // the echo is dropped
        // A body only taken off the input after a failed file: B's is never asked for.
        {"cat < missing << A << B > f",
         {"typed"},
         false,
         "ostrel: missing: No such file or directory\n",
         "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        PtySession sh;
        ASSERT_TRUE(sh.expect_prompt());
        sh.run("sh -c 'exit 7'");
        const std::vector<std::string> fds = sh.open_fds();
        sh.line(c.command);
        ASSERT_TRUE(sh.expect(std::string(c.command) + "\n"));  // its own "> " is no prompt
        for (const std::string &line : c.before) {
            ASSERT_TRUE(sh.expect("> "));
            sh.line(line);
        }
        ASSERT_TRUE(sh.expect("> "));
        const size_t from = sh.mark();
        sh.type(kCtrlC);
        ASSERT_TRUE(sh.expect_prompt());
        // Nothing written, nothing ran: the cursor went to a fresh line for the prompt.
        EXPECT_EQ(sh.screen().substr(from, sh.mark() - from), "\n" + sh.prompt_for(sh.dir()));
        EXPECT_EQ(sh.take_err(), c.err);
        EXPECT_EQ(sh.open_fds(), fds);
        EXPECT_EQ(output_of(sh, "echo $?"), std::string(c.status) + "\n");
        const std::string f = sh.dir() + "/f";
        EXPECT_EQ(access(f.c_str(), F_OK) == 0, c.makes_f);
        EXPECT_EQ(contents(f), "");
        // The cell is free again: Ctrl-C at the prompt only clears the line.
        sh.type("echo half");
        ASSERT_TRUE(sh.expect("echo half"));
        sh.type(kCtrlC);
        ASSERT_TRUE(sh.expect("\n" + PtySession::prompt_for(sh.dir())));
        EXPECT_EQ(output_of(sh, "echo $?"), std::string(c.status) + "\n");
        EXPECT_EQ(sh.take_err(), "");
    }
}

// Ctrl-C while the first command's body is read drops only that command: the next one's
// body is read and it runs.
TEST(Heredoc, CtrlCInOneCommandOfAPipeline) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    sh.line("cat << A | cat << B");
    ASSERT_TRUE(sh.expect("> "));
    sh.line("lost");
    ASSERT_TRUE(sh.expect("> "));
    const size_t from = sh.mark();
    sh.type(kCtrlC);
    ASSERT_TRUE(sh.expect("> "));
    sh.line("kept");
    ASSERT_TRUE(sh.expect("> "));
    sh.line("B");
    ASSERT_TRUE(sh.expect_prompt());
    // From the key on: the second body read on a fresh line, and only it reached its command.
    EXPECT_EQ(sh.screen().substr(from, sh.mark() - from),
              "\n> kept\n> B\nkept\n" + sh.prompt_for(sh.dir()));
}

TEST(Heredoc, NoDescriptorOutlivesItsLine) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    const std::vector<std::string> before = sh.open_fds();
    const struct {
        const char *command;
        std::vector<std::string> body;
    } cases[] = {
        {"cat << E", {"a", "E"}},
        {"cat << A << B", {"a", "A", "b", "B"}},
        {"cat < /etc/hostname << A", {"a", "A"}},
        {"cat << A | cat << B | wc -l", {"a", "A", "b", "B"}},
        {"<< E", {"E"}},
        {"cat < missing << E", {"a", "E"}},
        {"nosuchcmd << E", {"E"}},
        {"cat << E", {std::string(kCtrlD)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.command);
        run_heredoc(sh, c.command, c.body);
        EXPECT_EQ(sh.open_fds(), before);
    }
    sh.line("cat << E");
    ASSERT_TRUE(sh.expect("> "));
    sh.type(kCtrlC);
    ASSERT_TRUE(sh.expect_prompt());
    EXPECT_EQ(sh.open_fds(), before);
}

// Without a descriptor to spare for its pipe, a body typed at the terminal is still read to its
// delimiter, so that none of its lines runs as a command, and its command is dropped; Ctrl-C
// still abandons such a body at once. The limit leaves one descriptor, which the file takes.
TEST(Heredoc, WithoutRoomForItsPipeTheBodyIsStillReadToItsEnd) {
    if (under_valgrind()) {
        GTEST_SKIP() << "valgrind itself needs the descriptors this case takes away";
    }
    SessionOptions options;
    options.nofile_limit = 4;
    PtySession sh(options);
    ASSERT_TRUE(sh.expect_prompt());
    sh.write_file("in", "file\n");
    EXPECT_EQ(run_heredoc(sh, "cat < in << E", {"touch x", "E"}),
              "cat < in << E\n> touch x\n> E\n");
    EXPECT_EQ(sh.take_err(), "ostrel: pipe: Too many open files\n");
    EXPECT_FALSE(exists(sh.dir() + "/x"));
    EXPECT_EQ(output_of(sh, "echo $?"), "1\n");
    sh.line("cat < in << E");
    ASSERT_TRUE(sh.expect("> "));
    sh.line("typed");
    ASSERT_TRUE(sh.expect("> "));
    const size_t from = sh.mark();
    sh.type(kCtrlC);
    ASSERT_TRUE(sh.expect_prompt());
    EXPECT_EQ(sh.screen().substr(from, sh.mark() - from), "\n" + sh.prompt_for(sh.dir()));
    EXPECT_EQ(sh.take_err(), "");
    EXPECT_EQ(output_of(sh, "echo after"), "after\n");
}

// Input that is no terminal is read through a duplicate of it; without a descriptor to spare
// for one, the body is read from standard input itself, to its delimiter, and its command is
// dropped.
TEST(HeredocPiped, WithoutADuplicateTheBodyIsStillReadToItsEnd) {
    if (under_valgrind()) {
        GTEST_SKIP() << "valgrind itself needs the descriptors this case takes away";
    }
    TempDir dir;
    std::ofstream(dir.path() + "/in") << "file\n";
    SessionOptions options;
    options.nofile_limit = 4;
    const PipedResult r = run_piped(dir.path(), "cat < in << E\ntouch x\nE\necho $?\n", options);
    EXPECT_EQ(r.err, "ostrel: dup: Too many open files\n");
    EXPECT_NE(r.out.find("echo $?\n1\n"), std::string::npos) << r.out;
    EXPECT_FALSE(exists(dir.path() + "/x"));
}

// A body larger than a pipe holds is fed by a helper; a command that never reads it, or stops
// early, leaves no helper behind.
TEST(HeredocPiped, LargeBodyNotReadLeavesNothingBehind) {
    TempDir dir;
    std::string body;
    for (int i = 0; i < 2000; ++i) {
        body += std::string(99, 'b') + "\n";
    }
    const std::string input = "true << E\n" + body + "E\nhead -c 3 << E\n" + body +
                              "E\necho\ncat << E | wc -c\n" + body + "E\n";
    const PipedResult r = run_piped(dir.path(), input);
    EXPECT_NE(r.out.find("bbb"), std::string::npos);
    EXPECT_NE(r.out.find("200000\n"), std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A body far larger than a pipe holds, typed line by line at the terminal.
TEST(Heredoc, FourMebibyteBodyTypedAtTheTerminal) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    const std::vector<std::string> lines = big_body_lines();
    sh.line("cat << E > big");
    ASSERT_TRUE(sh.expect("cat << E > big\n> "));
    // Batches small enough for the terminal's input buffer; each prompt shows one line read.
    // The echo of a batch may fall between the two bytes of a prompt, and body lines hold no
    // '>', so the prompts are counted by their '>'.
    constexpr size_t kBatchBytes = 3000;
    size_t i = 0;
    while (i < lines.size()) {
        std::string batch;
        size_t count = 0;
        while (i < lines.size() && batch.size() + lines[i].size() + 1 <= kBatchBytes) {
            batch += lines[i++] + "\r";
            ++count;
        }
        sh.type(batch);
        for (size_t k = 0; k < count; ++k) {
            ASSERT_TRUE(sh.expect(">")) << "line " << i - count + k;
        }
    }
    sh.line("E");
    ASSERT_TRUE(sh.expect_prompt(60s));
    EXPECT_TRUE(contents(sh.dir() + "/big") == joined(lines));
    EXPECT_EQ(output_of(sh, "echo after"), "after\n");
}

// ---- standard input from a pipe ----------------------------------------------------------

// Reading a body must take nothing of the command lines that follow it on the same input.
TEST(HeredocPiped, LinesAfterTheBodyStillRun) {
    TempDir dir;
    const std::string prompt = PtySession::prompt_for(dir.path());
    const PipedResult r = run_piped(dir.path(),
                                    "cat << E\nhi\nE\necho after\n"
                                    "cat << A << B\nx\nA\ny\nB\necho last\n");
    EXPECT_EQ(r.out, prompt + "cat << E\n> > hi\n" + prompt + "echo after\nafter\n" + prompt +
                         "cat << A << B\n> > > > y\n" + prompt + "echo last\nlast\n" + prompt +
                         "exit\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A body typed for a command that will not run is still taken off the input.
TEST(HeredocPiped, BodiesOfCommandsThatDoNotRunAreNeverRunAsLines) {
    struct Case {
        std::string input;
        const char *err;
    };
    std::string big;  // more than a pipe holds: a helper holds it for a reader that never starts
    for (int i = 0; i < 2000; ++i) {
        big += std::string(99, 'b') + "\n";
    }
    const Case cases[] = {
        {"nosuchcmd | cat << E\necho ran\nE\necho after\n",
         "ostrel: nosuchcmd: command not found\n"},
        {"cat << A | nosuchcmd | cat << B\necho ran\nA\necho ran\nB\necho after\n",
         "ostrel: nosuchcmd: command not found\n"},
        {"cat << E | nosuchcmd\n" + big + "E\necho after\n",
         "ostrel: nosuchcmd: command not found\n"},
        {"cat < missing << E\necho ran\nE\necho after\n",
         "ostrel: missing: No such file or directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input.substr(0, c.input.find('\n')));
        TempDir dir;
        const PipedResult r = run_piped(dir.path(), c.input);
        EXPECT_EQ(r.out.find("ran\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("echo after\nafter\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(HeredocPiped, EndOfInputEndsTheBody) {
    struct Case {
        const char *name;
        std::string input;
        std::string body_out;  // what cat prints of the body
    };
    const Case cases[] = {
        {"after a full line", "cat << E\nlast\n", "last\n"},
        {"inside a line", "cat << E\nlast\nno newline", "last\nno newline\n"},
        {"one byte inside a line", "cat << E\nx", "x\n"},
        {"at the delimiter without newline", "cat << E\nlast\nE", "last\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const PipedResult r = run_piped(dir.path(), c.input);
        const std::string prompt = PtySession::prompt_for(dir.path());
        EXPECT_NE(r.out.find(c.body_out + prompt + "exit\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 0);
    }
}

TEST(HeredocPiped, FourMebibyteBody) {
    TempDir dir;
    const std::string body = joined(big_body_lines());
    const PipedResult r =
        run_piped(dir.path(), "cat << E > big\n" + body + "E\nwc -c < big\necho after\n");
    const std::string prompt = PtySession::prompt_for(dir.path());
    EXPECT_NE(r.out.find(prompt + "wc -c < big\n" + std::to_string(body.size()) + "\n" + prompt +
                         "echo after\nafter\n"),
              std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contents(dir.path() + "/big") == body);
}

}  // namespace
}  // namespace e2e
