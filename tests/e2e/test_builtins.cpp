// The built-ins that act on the interpreter itself: export, unset, cd and exit.
#include <gtest/gtest.h>

#include <sys/prctl.h>  // PR_SET_CHILD_SUBREAPER
#include <sys/stat.h>
#include <sys/syscall.h>  // SYS_rt_sigsuspend
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>  // atoi

#include <chrono>
#include <string>
#include <vector>

#include "pty_session.h"

namespace e2e {
namespace {

// A session whose environment is exactly env (plus what the terminal needs).
SessionOptions with_env(std::vector<std::string> env) {
    SessionOptions options;
    options.use_default_env = false;
    options.env = {"TERM=dumb", "INPUTRC=/dev/null"};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return options;
}

std::string invalid_export(const std::string &arg) {
    return "bash: export: `" + arg + "': not a valid identifier\n";
}

struct Step {
    const char *line;
    std::string out;
    std::string err;
};

void run_steps(PtySession &sh, const std::vector<Step> &steps) {
    for (const auto &step : steps) {
        SCOPED_TRACE(step.line);
        std::string err;
        EXPECT_EQ(output_of(sh, step.line, &err), step.out);
        EXPECT_EQ(err, step.err);
    }
}

TEST(Export, ListsAddsChangesAndAppends) {
    if (under_valgrind()) {
        GTEST_SKIP() << "valgrind adds variables of its own to the interpreter's environment";
    }
    PtySession sh(with_env({"PATH=/usr/bin:/bin", "B=2", "A=1"}));
    ASSERT_TRUE(sh.expect_prompt());
    run_steps(
        sh, {
                {"export NOVAL", "", ""},
                {"export EMPTY=", "", ""},
                {"export", R"(declare -x A="1"
declare -x B="2"
declare -x EMPTY=""
declare -x INPUTRC="/dev/null"
declare -x NOVAL
declare -x PATH="/usr/bin:/bin"
declare -x TERM="dumb"
)",
                 ""},
                {"echo [$NOVAL] [$EMPTY]", "[] []\n", ""},
                {"export A", "", ""},  // a stored name keeps its value
                {"echo $A", "1\n", ""},
                {"export A+=x N+=y", "", ""},
                {"echo $A $N", "1x y\n", ""},
                {"export C=b=c", "", ""},
                {"echo $C", "b=c\n", ""},
                {"export B=changed NEW=1", "", ""},
                // env lists only inherited variables, with their current values
                {"env", "A=1x\nB=changed\nINPUTRC=/dev/null\nPATH=/usr/bin:/bin\nTERM=dumb\n", ""},
                // a program's environment holds every variable that has a value
                {"/usr/bin/env | grep -c =", "9\n", ""},
                {"export X=1 | /usr/bin/env | grep X=", "X=1\n", ""},
                {"export Q=\"'x'\"", "", ""},
                {"echo $Q", "x\n", ""},  // the quotes of a value take part later
            });
}

TEST(Export, RefusesWhatIsNotAName) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    EXPECT_EQ(output_of(sh, "/bin/false"), "");
    struct Case {
        const char *arg;
        bool valid;
    };
    const Case cases[] = {
        {"PATH2=1", true}, {"_x9=1", true},  {"_=1", true},    {"a1=1", true},   {"9x=1", false},
        {"1A=x", false},   {"A-B=x", false}, {"=x", false},    {"A-B", false},   {"A+", false},
        {"+", false},      {"A B=1", false}, {"A++=1", false}, {"A+B=1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        std::string err;
        output_of(sh, std::string("export '") + c.arg + "' OK=after", &err);
        EXPECT_EQ(err, c.valid ? "" : invalid_export(c.arg));
        EXPECT_EQ(output_of(sh, "echo $OK"), "after\n");  // later arguments still go on
        output_of(sh, "unset OK");
    }
    EXPECT_EQ(output_of(sh, "echo $?"), "1\n");  // built-ins leave $? alone
}

TEST(Unset, RemovesStoredNamesAndReportsInvalidOnesOnItsOutput) {
    PtySession sh(with_env({"PATH=/usr/bin:/bin", "A=1", "B=2"}));
    ASSERT_TRUE(sh.expect_prompt());
    run_steps(sh, {
                      {"unset A B", "", ""},
                      {"echo [$A$B]", "[]\n", ""},
                      {"unset NEVER_SET", "", ""},
                      {"unset", "", ""},
                      {"unset 1A", "bash: unset: `1A': not a valid identifier", ""},
                      {"unset 1A | cat", "bash: unset: `1A': not a valid identifier", ""},
                      {"unset 1A B-C | wc -c", "83\n", ""},
                      {"unset PATH", "", ""},
                      {"ls", "", "ostrel: ls: command not found\n"},
                      {"echo $?", "127\n", ""},
                      {"/bin/echo full path", "full path\n", ""},
                  });
}

TEST(Cd, ChangesTheInterpretersDirectory) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    const std::string home = sh.dir();
    ASSERT_EQ(mkdir((home + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/sub/dir").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/~").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((home + "/...").c_str(), 0755), 0);
    EXPECT_EQ(output_of(sh, "/bin/false"), "");
    struct Case {
        std::string line;
        std::string dir;  // the directory afterwards
        const char *err;
    };
    const Case cases[] = {
        {"cd sub/dir", home + "/sub/dir", ""},
        {"cd ..", home + "/sub", ""},
        {"cd .", home + "/sub", ""},
        {"cd ''", home + "/sub", "No such file or directory\n"},
        {"cd /tmp", "/tmp", ""},
        {"cd " + home, home, ""},
        {"cd", home, "No such file or directory\n"},
        {"cd sub dir", home, "cd: too many argument\n"},
        {"cd missing", home, "No such file or directory\n"},
        {"cd /missing", home, "No such file or directory\n"},
        {"cd ~", home + "/~", ""},
        {"cd ..", home, ""},
        {"cd ...", home + "/...", ""},
        {"cd " + home + " | cat", home, ""},
        {"cd sub | pwd", home + "/sub", ""},  // cd runs before pwd starts
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sh.expect_dir(c.dir);
        std::string err;
        const std::string out = output_of(sh, c.line, &err);
        EXPECT_EQ(err, c.err);
        if (c.line.find("pwd") != std::string::npos) {
            EXPECT_EQ(out, c.dir + "\n");
        }
        EXPECT_EQ(output_of(sh, "pwd"), c.dir + "\n");
    }
    // Neither a refused cd nor a successful one changes $?.
    EXPECT_EQ(output_of(sh, "/bin/false"), "");
    EXPECT_EQ(output_of(sh, "cd /missing"), "");
    sh.expect_dir("/tmp");
    EXPECT_EQ(output_of(sh, "cd /tmp"), "");
    EXPECT_EQ(output_of(sh, "echo $?"), "1\n");
}

struct ExitCase {
    const char *line;
    int status;
    const char *out;  // on the terminal after the echo of the line
    const char *err;
};

TEST(Exit, LeavesWithTheStatusItWasGiven) {
    const ExitCase cases[] = {
        {"exit", 0, "exit\n", ""},
        {"exit 7", 7, "exit\n", ""},
        {"exit -1", 255, "exit\n", ""},
        {"exit 256", 0, "exit\n", ""},
        {"exit 300", 44, "exit\n", ""},
        {"exit +7", 7, "exit\n", ""},
        {"exit '  12'", 12, "exit\n", ""},
        {"exit ''", 0, "exit\n", ""},
        {"exit 2147483647", 255, "exit\n", ""},
        {"exit abc", 1, "", "ostrel: exit abc: numeric argument required"},
        {"exit 1 2", 1, "", "ostrel: exit too many arguments"},
        {"exit abc 2", 1, "", "ostrel: exit abc: numeric argument required"},
        {"exit 2147483648", 2, "", "ostrel: exit 2147483648: numeric argument required"},
        {"exit -2147483649", 2, "", "ostrel: exit -2147483649: numeric argument required"},
        {"exit -", 1, "", "ostrel: exit -: numeric argument required"},
        {"exit +", 1, "", "ostrel: exit +: numeric argument required"},
        {"exit 12a", 1, "", "ostrel: exit 12a: numeric argument required"},
        {"exit '12 '", 1, "", "ostrel: exit 12 : numeric argument required"},
        {"echo a | exit 3", 3, "exit\n", ""},
        {"ls | exit 3", 3, "exit\n", ""},
        {"exit 4 | ls", 4, "exit\n", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        PtySession sh;
        ASSERT_TRUE(sh.expect_prompt());
        output_of(sh, "/bin/false");  // exit without a number does not reuse $?
        sh.take_err();
        sh.line(c.line);
        EXPECT_EQ(sh.wait_exit(), c.status);
        const std::string shown = sh.pending();
        const size_t echo_end = shown.find('\n');
        EXPECT_EQ(echo_end == std::string::npos ? "" : shown.substr(echo_end + 1), c.out);
        EXPECT_EQ(sh.take_err(), c.err);
    }
}

// The program before it waits for a line that never comes, so only an exit that does not wait
// for it can end the interpreter; the deadline is there only to catch that hang.
TEST(Exit, DoesNotWaitForTheProgramsOfItsLine) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    sh.line(CHILD_HELPER_BIN " wait-line | exit 5");
    EXPECT_EQ(sh.wait_exit(), 5);
}

// A built-in's output into a pipeline is taken whole, whatever its size, before the program
// after it starts.
TEST(BuiltinOutput, LargerThanAPipeHoldsDoesNotBlock) {
    if (under_valgrind()) {
        GTEST_SKIP() << "valgrind adds variables of its own to the interpreter's environment";
    }
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    size_t env_bytes = std::string("PATH=/usr/bin:/bin\nTERM=dumb\nINPUTRC=/dev/null\n").size();
    for (int i = 0; i < 1200; ++i) {
        char name[16];
        snprintf(name, sizeof name, "V%04d", i);
        env.push_back(std::string(name) + "=" + std::string(500, 'x'));
        env_bytes += env.back().size() + 1;
    }
    PtySession sh(with_env(env));
    ASSERT_TRUE(sh.expect_prompt());
    EXPECT_EQ(output_of(sh, "env | wc -c"), std::to_string(env_bytes) + "\n");
    EXPECT_EQ(output_of(sh, "export | wc -l"), "1203\n");
    EXPECT_EQ(output_of(sh, "env | head -1"), "INPUTRC=/dev/null\n");
    // A reader that never reads, or a built-in after it, leaves the output unread.
    EXPECT_EQ(output_of(sh, "env | true"), "");
    EXPECT_EQ(output_of(sh, "export | echo next"), "next\n");
    EXPECT_EQ(output_of(sh, "echo still here"), "still here\n");
    const auto before = sh.open_fds();
    output_of(sh, "env | head -1");
    EXPECT_EQ(sh.open_fds(), before);
    EXPECT_TRUE(sh.children().empty());  // every helper that held output was reaped
}

// The system call a process is blocked in ("-1" or "running" when none), as /proc shows it.
std::string blocked_in(pid_t pid) {
    const std::string call = contents("/proc/" + std::to_string(pid) + "/syscall");
    return call.substr(0, call.find(' '));
}

// The state letter of a process (S sleeping, Z ended but not reaped...), "" when it is gone.
std::string state_of(pid_t pid) {
    const std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(") ");
    return end == std::string::npos ? "" : stat.substr(end + 2, 1);
}

// True once the line's program has ended (it wrote started_file first) and been reaped, and the
// interpreter waits (in sigsuspend) for its one child left, the helper holding the output, which is
// blocked writing it into the pipe nobody reads; false at the deadline. The helper is looked at
// after the interpreter, so a helper already being put down is never taken for one that holds.
bool holds_output_for_its_reader(const PtySession &sh, const std::string &started_file) {
    const std::string waiting = std::to_string(SYS_rt_sigsuspend);
    const std::string write = std::to_string(SYS_write);
    return poll_until([&] {
        const auto children = sh.children();
        return !contents(started_file).empty() && children.size() == 1 &&
               blocked_in(sh.pid()) == waiting && state_of(children[0]) == "S" &&
               blocked_in(children[0]) == write;
    });
}

// A reader that hands its input to a process of its own which never reads it keeps the output
// waiting after the line, as a pipeline's writer would be: Ctrl-C gives it up, and SIGTERM
// ends the interpreter without waiting for it. That process outlives its parent: this test
// adopts it, to end and reap it.
class GivesUpOutputNobodyReads : public ::testing::TestWithParam<int> {};

TEST_P(GivesUpOutputNobodyReads, WhenTheKeyOrTheEndComes) {
    const int sig = GetParam();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::string holder_file;
    {
        PtySession sh;
        ASSERT_TRUE(sh.expect_prompt());
        holder_file = sh.dir() + "/holder";
        output_of(sh, "export A=" + std::string(10000, 'a'));
        output_of(sh, "export B=$A$A$A$A$A$A$A$A$A$A");  // the listing is more than a pipe holds
        // An asynchronous command's own input is /dev/null: the pipe goes to it on 3.
        sh.line("export | sh -c 'exec 3<&0; sleep 30 <&3 & echo $! > holder'");
        ASSERT_TRUE(sh.expect("holder'\n"));
        EXPECT_TRUE(holds_output_for_its_reader(sh, holder_file));
        EXPECT_EQ(sh.pending(), "");
        if (sig == SIGINT) {
            sh.type(kCtrlC);
            ASSERT_TRUE(sh.expect_prompt());
            EXPECT_TRUE(sh.children().empty());
            EXPECT_EQ(output_of(sh, "echo after"), "after\n");
        } else {
            ASSERT_EQ(kill(sh.pid(), sig), 0);
            sh.wait_exit();
            EXPECT_EQ(sh.exit_signal(), sig);
        }
        const pid_t holder = static_cast<pid_t>(atoi(contents(holder_file).c_str()));
        ASSERT_GT(holder, 1);
        kill(holder, SIGKILL);
        EXPECT_EQ(waitpid(holder, nullptr, 0), holder);
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltinOutput, GivesUpOutputNobodyReads,
                         ::testing::Values(SIGINT, SIGTERM),
                         [](const auto &row) { return row.param == SIGINT ? "CtrlC" : "Sigterm"; });

}  // namespace
}  // namespace e2e
