// Running lines: programs, pipelines, the first built-ins, program lookup and statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "pty_session.h"

namespace e2e {
namespace {

// What `echo $?` prints, without its newline.
std::string status_of(PtySession &sh) {
    // Reading the status this way does not disturb it: echo is a built-in and leaves $? as it was,
    // so a case may ask more than once.
    std::string out = output_of(sh, "echo $?");
    if (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Children of the interpreter that are still alive.
std::string children_of(pid_t pid) {
    // The kernel lists here the process ids of the children that the main thread started,
    // separated by spaces, so no children means an empty string, which is what callers compare
    // with.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The fields are compared as exact text, the status included. Rows of one table share a session,
// so a row that runs only built-ins expects the status left by the rows above it: "echo hi" after
// "/bin/false" expects "1".
struct LineCase {
    const char *line;
    const char *out;
    const char *err;
    const char *status;  // what `echo $?` prints afterwards
};

// The status is asked for last because asking is itself a line typed at the prompt; the row's
// output and errors must be collected before it. EXPECT rather than ASSERT lets the remaining rows
// run after a mismatch.
void run_table(PtySession &sh, const LineCase *cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const LineCase &c = cases[i];
        SCOPED_TRACE(c.line);
        std::string err;
        EXPECT_EQ(output_of(sh, c.line, &err), c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(status_of(sh), c.status);
    }
}

// Each test gets its own fixture object and so its own interpreter: $?, exported variables and
// files made by one test never reach another. A fatal failure in SetUp keeps the test body from
// running.
class Pipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sh.expect_prompt());
        // The listings rely on these three names being all that ls shows: "ls | wc -l" gives 3,
        // and "ls -l | wc -l" gives 4 because of the extra "total" line.
        for (const char *name : {"a", "b", "c"}) {
            sh.write_file(name, std::string(name) + "\n");
        }
    }
    PtySession sh;
};

TEST_F(Pipeline, ProgramsAndBuiltinsJoinedByPipes) {
    const std::string home = sh.dir();
    // Row order matters for the status column. A built-in at the end of a pipeline does not
    // replace the status of the program before it, hence 6 for "sh -c 'exit 6' | echo hi", and
    // "/bin/true" brings the status back to 0 for the quoting rows after it.
    const LineCase cases[] = {
        {"ls | cat", "a\nb\nc\n", "", "0"},
        {"ls | wc -l", "3\n", "", "0"},
        {"ls -l | wc -l", "4\n", "", "0"},
        {"echo hi | cat", "hi\n", "", "0"},
        {"sh -c 'exit 6' | echo hi", "hi\n", "", "6"},
        {"echo a b | wc -w", "2\n", "", "0"},
        {"cat a | cat | cat", "a\n", "", "0"},
        {"/bin/false", "", "", "1"},
        {"echo hi", "hi\n", "", "1"},  // a built-in leaves $? alone
        {"/bin/false | echo x", "x\n", "", "1"},
        {"/bin/true", "", "", "0"},
        {"'echo' quoted", "quoted\n", "", "0"},  // named after quote removal
        {"echo ''", "\n", "", "0"},
        {"echo '' x", " x\n", "", "0"},
        {"echo 'a|b'", "a|b\n", "", "0"},
        {"echo \"it's\" 'say \"hi\"'", "it's say \"hi\"\n", "", "0"},
        {"echo   spaced     out  ", "spaced out\n", "", "0"},
        {"echo a\"b c\"d", "ab cd\n", "", "0"},
    };
    run_table(sh, cases, std::size(cases));
    EXPECT_EQ(output_of(sh, "pwd | cat"), home + "\n");
    EXPECT_EQ(output_of(sh, "echo \"$HOME\" | cat"), home + "\n");
}

TEST_F(Pipeline, EchoOptionWords) {
    // Leading words such as -n, -nn, n, --n and -n-n suppress the newline and are not printed; the
    // first other word, such as -na or hi, ends that, and a later -n is plain text. White space is
    // stripped before a word is judged, so '  -n' still counts as an option.
    const LineCase cases[] = {
        {"echo", "\n", "", "0"},
        {"echo -n hi", "hi", "", "0"},
        {"echo -n -nn hi", "hi", "", "0"},
        {"echo hi -n", "hi -n\n", "", "0"},
        {"echo n hi", "hi", "", "0"},
        {"echo --n -n-n x", "x", "", "0"},
        {"echo -na -x -", "-na -x -\n", "", "0"},
        {"echo '   hi' '  -n'", "hi -n\n", "", "0"},
        {"echo '  -n' x", "x", "", "0"},
        // Every leading white-space byte goes, not only spaces; Ctrl-V makes readline insert
        // the next key as it is.
        {"echo \"\x16\tx\"", "x\n", "", "0"},
        {"echo \"\x16\vx\"", "x\n", "", "0"},
        {"echo \"\x16\fx\"", "x\n", "", "0"},
        // The screen drops carriage returns: tr shows one that echo kept.
        {"echo \"\x16\rx\" | tr '\\r' R", "x\n", "", "0"},
        {"echo \"\x16\nx\"", "x\n", "", "0"},
        {"echo a \"\x16\t \x16\vb\"", "a b\n", "", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Without a final newline the prompt follows on the same line.
        EXPECT_EQ(output_of(sh, c.line), c.out);
        // The second run makes echo write into a pipe instead of the terminal; the bytes must be
        // the same either way.
        EXPECT_EQ(output_of(sh, std::string(c.line) + " | cat"), c.out);
    }
}

TEST_F(Pipeline, ExpansionOnTheCommandLine) {
    const std::string home = sh.dir();
    // A name ends at the first character that cannot belong to it, so $USER.txt becomes
    // tester.txt. An unset name gives nothing, so x$NOPE$USER becomes xtester. Single quotes block
    // expansion, but inside double quotes they are ordinary characters.
    const LineCase cases[] = {
        {"echo $USER", "tester\n", "", "0"},
        {"echo '$USER' \"$USER\"", "$USER tester\n", "", "0"},
        {"echo \"'$USER'\"", "'tester'\n", "", "0"},
        {"echo $USER.txt $USER/x", "tester.txt tester/x\n", "", "0"},
        {"echo $$ $ \"$\"", "PID $ $\n", "", "0"},
        {"echo $NOPE", "\n", "", "0"},
        {"echo x$NOPE$USER", "xtester\n", "", "0"},
    };
    run_table(sh, cases, std::size(cases));
    EXPECT_EQ(output_of(sh, "/bin/false"), "");
    // The first $? stands alone and the next two touch, so a status of 1 reads "1 11".
    EXPECT_EQ(output_of(sh, "echo $? $?$?"), "1 11\n");
    // A line that expands to nothing runs nothing and keeps $?.
    EXPECT_EQ(output_of(sh, "$NOPE"), "");
    EXPECT_EQ(status_of(sh), "1");
}

TEST_F(Pipeline, EnvListsTheInheritedVariablesInKeyOrder) {
    if (under_valgrind()) {
        GTEST_SKIP() << "valgrind adds variables of its own to the interpreter's environment";
    }
    // The names stand in byte order, so sort must leave the built-in's list unchanged. The
    // external env goes through sort below, so its own order is not tested.
    const std::string expected = "HOME=" + sh.dir() +
                                 "\nINPUTRC=/dev/null\nLC_ALL=C\n"
                                 "PATH=/usr/local/bin:/usr/bin:/bin\nTERM=dumb\nUSER=tester\n";
    EXPECT_EQ(output_of(sh, "env"), expected);
    EXPECT_EQ(output_of(sh, "env | sort"), expected);
    EXPECT_EQ(output_of(sh, "env ignored words"), expected);
    // Programs receive the interpreter's own table.
    EXPECT_EQ(output_of(sh, "/usr/bin/env | sort"), expected);
}

TEST_F(Pipeline, StatusOfAChildEndedBySignal) {
    // An ordinary exit passes its code on, while a signal gives the interpreter's own values: 131
    // for KILL and 130 for TERM, INT and QUIT, not 128 plus the signal number. The single quotes
    // matter: they leave $$ for the inner sh, which replaces it with its own process id.
    const LineCase cases[] = {
        {"sh -c 'exit 3'", "", "", "3"},
        {"sh -c 'kill -KILL $$'", "", "", "131"},
        {"sh -c 'kill -TERM $$'", "", "", "130"},
        {"sh -c 'kill -INT $$'", "", "", "130"},
        {"sh -c 'kill -QUIT $$'", "", "", "130"},
        {"sh -c 'exit 4' | sh -c 'exit 5'", "", "", "5"},
        {"sh -c 'exit 4' | echo x", "x\n", "", "4"},
    };
    run_table(sh, cases, std::size(cases));
}

TEST_F(Pipeline, LookupFailuresDropTheWholeLine) {
    sh.write_file("noexec", "#!/bin/sh\n", 0644);
    // A name that is not found gives 127, a file found without execute permission gives 126. The
    // two touch rows put the failing name last and then first, since either must stop the other
    // command from starting.
    const LineCase cases[] = {
        {"nosuchcmd", "", "ostrel: nosuchcmd: command not found\n", "127"},
        {"ECHO hi", "", "ostrel: ECHO: command not found\n", "127"},
        {"./missing", "", "ostrel: ./missing bash: No such file or directery\n", "127"},
        {"./noexec", "", "ostrel: ./noexec: permission denied\n", "126"},
        {"touch made | nosuchcmd", "", "ostrel: nosuchcmd: command not found\n", "127"},
        {"nosuchcmd | touch made", "", "ostrel: nosuchcmd: command not found\n", "127"},
    };
    run_table(sh, cases, std::size(cases));
    // Both touch rows would create the same file, so one check after the table covers them; stat
    // fails only if neither ran.
    struct stat st {};
    EXPECT_NE(stat((sh.dir() + "/made").c_str(), &st), 0) << "a dropped line ran a command";
    // The next line runs its own commands only.
    EXPECT_EQ(output_of(sh, "echo next"), "next\n");
}

// A file that cannot run is passed over: lookup goes on along PATH.
TEST_F(Pipeline, LookupPassesOverFilesThatCannotRun) {
    ASSERT_EQ(mkdir((sh.dir() + "/dirA").c_str(), 0755), 0);
    sh.write_file("dirA/ls", "#!/bin/sh\necho wrong ls\n", 0644);
    sh.write_file("dirA/onlyhere", "#!/bin/sh\necho ran\n", 0644);
    // The first row sets PATH for those below. "/bin/false" makes the status 1, so the 0 after ls
    // must come from /bin/ls itself. A bare name whose only match cannot run counts as not found,
    // 127, unlike ./noexec with its 126.
    const LineCase cases[] = {
        {"export PATH=dirA:/bin", "", "", "0"},
        {"/bin/false", "", "", "1"},
        {"ls -1", "a\nb\nc\ndirA\n", "", "0"},
        {"onlyhere", "", "ostrel: onlyhere: command not found\n", "127"},
    };
    run_table(sh, cases, std::size(cases));
}

// What passes lookup but execve refuses: the child says so, and the line's status is 126
// whatever the status before it.
TEST_F(Pipeline, ExecveFailureReportsFailureAndLeavesNoSecondInterpreter) {
    sh.write_file("plain", "echo no interpreter line\n", 0755);  // ENOEXEC: no #! line
    const std::string busy = sh.write_file("busy", "#!/bin/sh\necho ran\n", 0755);
    // ETXTBSY: the file stays open for writing while the interpreter runs it.
    const int writer = open(busy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const LineCase cases[] = {
        {"/tmp", "", "ostrel: permission denied: /tmp\n", "126"},
        // An empty word passes lookup as the first PATH directory and fails to start.
        {"''", "", "ostrel: permission denied: /usr/local/bin/\n", "126"},
        {"./plain", "", "ostrel: permission denied: ./plain\n", "126"},
        {"./busy", "", "ostrel: permission denied: ./busy\n", "126"},
        {"echo x | ./plain", "", "ostrel: permission denied: ./plain\n", "126"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        if (under_valgrind() && std::string_view(c.line) == "./busy") {
            continue;  // valgrind cannot recover from an execve that fails this way, and dies
        }
        // Resets $? to 0 before each row, so that a 126 cannot be left over from the previous row.
        EXPECT_EQ(output_of(sh, "/bin/true"), "");
        run_table(sh, &c, 1);
        // A child whose execve failed must exit after its message; if it went back to reading
        // lines, it would show up here as a living child.
        EXPECT_EQ(children_of(sh.pid()), "");
    }
    close(writer);
    sh.type(kCtrlD);
    EXPECT_EQ(sh.wait_exit(), 126);  // built-ins since have left $? alone
}

TEST_F(Pipeline, DescriptorsAfterEveryLineAreThoseBefore) {
    // One snapshot serves all the lines, which cover working pipelines, built-ins in every
    // position, dropped lines and a stage that fails in execve. A descriptor left open by one line
    // would therefore show after the later ones too.
    const auto before = sh.open_fds();
    for (const char *line : {"ls | wc -l", "echo hi | cat | cat", "pwd | ls | echo x",
                             "nosuchcmd | ls", "ls | nosuchcmd", "/tmp | cat"}) {
        SCOPED_TRACE(line);
        sh.run(line);
        EXPECT_EQ(sh.open_fds(), before);
    }
}

TEST(PipelineEnv, PathComesFromTheInterpretersOwnStore) {
    struct Case {
        std::vector<std::string> env;
        const char *line;
        const char *err;
    };
    // A PATH that is missing, empty or without a usable directory finds nothing: there is no
    // built-in default to fall back on. A name with a slash needs no PATH, and empty entries
    // around /bin do not keep tr from being found.
    const Case cases[] = {
        {{"TERM=dumb", "INPUTRC=/dev/null"}, "ls", "ostrel: ls: command not found\n"},
        {{"TERM=dumb", "INPUTRC=/dev/null", "PATH="}, "ls", "ostrel: ls: command not found\n"},
        {{"TERM=dumb", "INPUTRC=/dev/null", "PATH=::/nonexistent::"},
         "ls",
         "ostrel: ls: command not found\n"},
        {{"TERM=dumb", "INPUTRC=/dev/null"}, "/bin/echo full path", ""},
        {{"TERM=dumb", "INPUTRC=/dev/null", "PATH=::/bin:"}, "echo via | tr a-z A-Z", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        SessionOptions options;
        // Without this the session's default variables would supply a PATH, and the cases that
        // leave it out would test nothing.
        options.use_default_env = false;
        options.env = c.env;
        PtySession sh(options);
        ASSERT_TRUE(sh.expect_prompt());
        std::string err;
        sh.run(c.line, &err);
        EXPECT_EQ(err, c.err);
    }
}

TEST(PipelineEnv, RelativePathEntriesStayRelative) {
    SessionOptions options;
    options.env = {"PATH=bin:/bin"};
    options.use_default_env = true;
    PtySession sh(options);
    ASSERT_TRUE(sh.expect_prompt());
    // The directory is made after the interpreter has started, so "bin" has to be looked up when
    // the line runs, relative to the working directory at that moment.
    mkdir((sh.dir() + "/bin").c_str(), 0755);
    sh.write_file("bin/hello", "#!/bin/sh\necho hello from bin\n", 0755);
    std::string err;
    EXPECT_EQ(output_of(sh, "hello", &err), "hello from bin\n");
    EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace e2e
