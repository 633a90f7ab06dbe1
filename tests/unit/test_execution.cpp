// The executor and the waiter on parsed lines: built-ins write into their output slot and
// leave exit_code alone, programs are joined by pipes and the last started one gives the
// status, a record that can start nothing is skipped by both, every descriptor above 2 is
// closed once the line ran, and the stop result of exit. The dispatcher's results on its own,
// and the guarded stack programs start on.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>  // SCNxPTR
#include <cstdio>     // sscanf
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cmd/cmd.h"
#include "execution/execution.h"
#include "libqvx/libqvx.h"
#include "main/main.h"
#include "parse/parse.h"
#include "process/process.h"
#include "qvx_test_support.h"
#include "shell_fixture.h"

namespace {

using qvx_test::Files;
using qvx_test::kUntouched;

// "{cwd}" in an expected text stands for the working directory.
std::string WithCwd(const char *text, const std::string &cwd) {
    std::string out = text != nullptr ? text : "";
    const std::string mark = "{cwd}";
    for (size_t at = out.find(mark); at != std::string::npos; at = out.find(mark)) {
        out.replace(at, mark.size(), cwd);
    }
    return out;
}

// A slot emptied by hand after the parse, to make a record that has a program but no
// descriptor to run it with.
enum class Drop { kNothing, kFirstInput, kLastOutput };

struct RunCase {
    const char *line = nullptr;
    Files files{};                // made before the parse
    const char *input = nullptr;  // standard input of the line
    Drop drop = Drop::kNothing;
    int result = 0;  // of qv_cmds_executor: 0, or 1 to stop
    int exit_code = kUntouched;
    const char *out = nullptr;
    const char *err = nullptr;
    std::vector<bool> started{};  // per record: a child was started for it
    Files files_after{};          // the whole directory afterwards
};

class ExecutePipeline : public qvx_test::ShellState {};

const RunCase kRuns[] = {
    // built-ins write into their output slot; exit_code stays
    {.line = "echo hi > out", .started = {false}, .files_after = {{"out", "hi\n"}}},
    {.line = "echo hi", .out = "hi\n", .started = {false}},
    {.line = "cd nowhere-dir", .err = "No such file or directory\n", .started = {false}},
    {.line = "export 1A=x",
     .err = "bash: export: `1A=x': not a valid identifier\n",
     .started = {false}},
    // programs joined by pipes; the status is the last started child's
    {.line = "/bin/echo a b | cat > out",
     .exit_code = 0,
     .started = {true, true},
     .files_after = {{"out", "a b\n"}}},
    {.line = "cat < in | cat | cat",
     .files = {{"in", "one\ntwo\n"}},
     .exit_code = 0,
     .out = "one\ntwo\n",
     .started = {true, true, true}},
    {.line = "echo x | false", .exit_code = 1, .started = {false, true}},
    {.line = "false | echo x", .exit_code = 1, .out = "x\n", .started = {true, false}},
    {.line = "cat < in | echo mid | cat",
     .files = {{"in", "in\n"}},
     .exit_code = 0,
     .out = "mid\n",
     .started = {true, false, true}},
    // output of unknown size goes through a helper that holds it for the reader
    {.line = "pwd | cat", .exit_code = 0, .out = "{cwd}\n", .started = {false, true}},
    {.line = "cat << A | cat -n",
     .input = "body\nA\n",
     .exit_code = 0,
     .out = "> >      1\tbody\n",  // the body's prompts, then the line's output
     .started = {true, true}},
    // a program's environment table is built once the built-ins before it have run
    {.line = "export OSTREL_T=1 | /usr/bin/env",
     .exit_code = 0,
     .out = "OSTREL_T=1\nPATH=/usr/bin:/bin\nUSER=ostrel-test\n",
     .started = {false, true}},
    // a record that starts nothing is skipped by the executor and the waiter: the status is
    // the last started child's, whichever record comes last
    {.line = "> f | false", .exit_code = 1, .started = {false, true}, .files_after = {{"f", ""}}},
    {.line = "false | > f", .exit_code = 1, .started = {true, false}, .files_after = {{"f", ""}}},
    {.line = "false", .drop = Drop::kFirstInput, .started = {false}},
    {.line = "false", .drop = Drop::kLastOutput, .started = {false}},
    {.line = "true | false", .drop = Drop::kLastOutput, .exit_code = 0, .started = {true, false}},
    // exit stops the line at once: nothing after it runs, nothing is waited for; the record
    // left behind holds its file and, in the spare slot, the pipe end, until its release
    {.line = "exit 5 | cat < in > f",
     .files = {{"in", "in\n"}},
     .result = 1,
     .exit_code = 5,
     .out = "exit\n",
     .started = {false, false},
     .files_after = {{"f", ""}, {"in", "in\n"}}},
    {.line = "true | exit 3",
     .result = 1,
     .exit_code = 3,
     .out = "exit\n",
     .started = {true, false}},
};

TEST_F(ExecutePipeline, RunsSkipsWaitsAndCloses) {
    for (const RunCase &c : kRuns) {
        SCOPED_TRACE(c.line);
        const qvx_test::TempDir dir;
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(qvx_test::MakeFiles(c.files));
        data_->exit_code = kUntouched;
        const std::set<int> before = qvx_test::OpenDescriptors();
        int parsed = -1;
        int result = -1;
        std::string out;
        std::string err;
        {
            const qvx_test::StdinFrom input(c.input != nullptr ? c.input : "");
            ASSERT_TRUE(input.ok());
            qvx_test::StdoutToMemory output;
            qvx_test::StderrToMemory errors;
            const qvx_test::UniqueStr line = qvx_test::HeapCopy(c.line);
            parsed = qv_cmds_parser(data_, line.get());
            const std::vector<t_cmd *> cmds = Records();
            if (parsed == 0 && !cmds.empty()) {
                if (c.drop == Drop::kFirstInput) {
                    cmds.front()->fd_in[0] = kNoFd;
                } else if (c.drop == Drop::kLastOutput) {
                    cmds.back()->fd_out[0] = kNoFd;
                }
                result = qv_cmds_executor(data_);
                if (result == 0) {
                    qv_cmds_waiter(data_);
                } else {
                    // The driver does not wait after a stop; the test reaps what it started.
                    for (const t_cmd *cmd : cmds) {
                        if (cmd->pid > 0) {
                            waitpid(cmd->pid, nullptr, 0);
                        }
                    }
                }
            }
            out = output.take();
            err = errors.take();
        }
        ASSERT_EQ(parsed, 0);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(data_->exit_code, c.exit_code);
        EXPECT_EQ(out, WithCwd(c.out, dir.cwd()));
        EXPECT_EQ(err, c.err != nullptr ? c.err : "");
        const std::vector<t_cmd *> cmds = Records();
        ASSERT_EQ(cmds.size(), c.started.size());
        for (size_t i = 0; i < cmds.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i));
            if (c.started[i]) {
                EXPECT_GT(cmds[i]->pid, 0);
            } else {
                EXPECT_EQ(cmds[i]->pid, -1);
            }
        }
        if (c.result == 0) {
            EXPECT_EQ(data_->child_pid, 0);
            EXPECT_EQ(qvx_test::HeldDescriptors(cmds), std::multiset<int>{});
            EXPECT_EQ(qvx_test::OpenDescriptors(), before) << "a descriptor outlived the run";
        }
        EndLine();
        EXPECT_EQ(qvx_test::OpenDescriptors(), before);
        EXPECT_TRUE(qvx_test::NoChildren());
        EXPECT_EQ(qvx_test::DirectoryFiles(), c.files_after.empty() ? c.files : c.files_after);
    }
}

// The read-write regions of this process's memory right above an inaccessible one, big enough
// for the stack programs start on: the address each begins at.
std::set<uintptr_t> GuardedStacks() {
    std::set<uintptr_t> found;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t none_end = 0;  // end of the region before, when it is inaccessible
    while (std::getline(maps, line)) {
        uintptr_t begin = 0;
        uintptr_t end = 0;
        char perms[5] = {};
        if (sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s", &begin, &end, perms) != 3) {
            continue;
        }
        const std::string mode = perms;
        if (mode == "rw-p" && begin == none_end && end - begin >= kProgramStackSize) {
            found.insert(begin);
        }
        none_end = mode == "---p" ? end : 0;
    }
    return found;
}

// Programs start on a stack with an inaccessible page below it, so a child that ran past its
// end would fault instead of writing over what lies beneath; it is mapped at the first start
// and serves every later one. The test binary runs afresh for the check (the threadsafe death
// test style), so no earlier test has mapped it yet.
TEST_F(ExecutePipeline, ProgramsStartOnAStackWithAGuardPage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::set<uintptr_t> before = GuardedStacks();
            for (int start = 0; start < 2; ++start) {
                const qvx_test::UniqueStr line = qvx_test::HeapCopy("/bin/true");
                if (qv_cmds_parser(data_, line.get()) != 0 || qv_cmds_executor(data_) != 0) {
                    _exit(2);
                }
                qv_cmds_waiter(data_);
                EndLine();
            }
            size_t added = 0;
            for (const uintptr_t begin : GuardedStacks()) {
                added += before.count(begin) == 0 ? 1 : 0;
            }
            fprintf(stderr, "%zu new\n", added);
            _exit(0);  // no teardown: the check is all this process is for
        },
        ::testing::ExitedWithCode(0), "^1 new\n$");
}

class ExecuteDispatch : public qvx_test::ShellState {};

// A built-in record over a pipe of the test's: the dispatcher's result, exit_code, and what
// went into the record's output slot, to standard output and to standard error.
TEST_F(ExecuteDispatch, BuiltinResultsAndExit) {
    const struct {
        std::vector<const char *> words;
        int result;
        int exit_code;
        const char *written;
        const char *out;
        const char *err;
    } cases[] = {
        {{"echo", "a", "b"}, 0, kUntouched, "a b\n", "", ""},
        {{"pwd"}, 0, kUntouched, "{cwd}\n", "", ""},
        {{"cd", "nowhere-dir"}, 1, kUntouched, "", "", "No such file or directory\n"},
        {{"unset", "1A"}, 1, kUntouched, "bash: unset: `1A': not a valid identifier", "", ""},
        {{"exit"}, -1, 0, "", "exit\n", ""},
        {{"exit", "3"}, -1, 3, "", "exit\n", ""},
        {{"exit", "-1"}, -1, 255, "", "exit\n", ""},
        {{"exit", "300"}, -1, 44, "", "exit\n", ""},
        {{"exit", "abc"}, -1, 1, "", "", "ostrel: exit abc: numeric argument required"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.words[0]) +
                     (c.words.size() > 1 ? std::string(" ") + c.words[1] : ""));
        const qvx_test::TempDir dir;
        ASSERT_TRUE(dir.ok());
        data_->exit_code = kUntouched;
        const std::set<int> before = qvx_test::OpenDescriptors();
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        t_cmd *cmd = static_cast<t_cmd *>(qv_calloc(1, sizeof(t_cmd)));
        char **args = static_cast<char **>(qv_calloc(c.words.size() + 1, sizeof(char *)));
        ASSERT_NE(cmd, nullptr);
        ASSERT_NE(args, nullptr);
        for (size_t i = 0; i < c.words.size(); ++i) {
            args[i] = qv_strdup(c.words[i]);
        }
        cmd->args = args;
        cmd->executable = args[0];
        cmd->own_cmd = true;
        cmd->pid = -1;
        cmd->fd_in[0] = 0;
        cmd->fd_in[1] = kNoFd;
        cmd->fd_out[0] = ends[1];
        cmd->fd_out[1] = kNoFd;
        int result = 0;
        std::string out;
        std::string err;
        {
            qvx_test::StdoutToMemory output;
            qvx_test::StderrToMemory errors;
            result = qv_own_cmd(data_, cmd);
            out = output.take();
            err = errors.take();
        }
        qv_cmddel(cmd);  // closes the write end
        const std::string written = qvx_test::ReadToEnd(ends[0]);
        close(ends[0]);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(data_->exit_code, c.exit_code);
        EXPECT_EQ(written, WithCwd(c.written, dir.cwd()));
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(qvx_test::OpenDescriptors(), before);
    }
}

}  // namespace
