// The pipeline parser on normalised lines: the records it makes (words, built-in or program,
// the four descriptor slots), what a failing segment drops and reports, the here-document
// bodies it takes off the input even after a failure, and that every descriptor it opens is
// held by a record and goes with the record's release.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cmd/cmd.h"
#include "parse/parse.h"
#include "qvx_test_support.h"
#include "shell_fixture.h"

namespace {

using qvx_test::Files;
using qvx_test::kUntouched;

constexpr int kHeld = -100;  // a slot that holds a descriptor above 2

enum class Runs { kBuiltin, kProgram, kNothing };

struct Record {
    std::vector<std::string> args;
    Runs runs;
    int fd_in[2];
    int fd_out[2];
    const char *in_text = nullptr;  // what slot 0 of fd_in delivers, when it is held
};

struct ParseCase {
    const char *line = nullptr;
    Files files{};                    // made before the parse
    const char *input = nullptr;      // standard input
    bool no_free_descriptor = false;  // no descriptor can be opened during the parse
    int result = 0;
    int exit_code = kUntouched;
    const char *err = nullptr;
    std::vector<Record> records{};
    Files files_after{};         // the whole directory afterwards
    const char *rest = nullptr;  // what is left on standard input
};

class ParseLine : public qvx_test::ShellState {
  protected:
    void CheckRecord(const t_cmd *cmd, const Record &want) {
        EXPECT_EQ(qvx_test::Args(cmd), want.args);
        EXPECT_EQ(cmd->pid, -1);
        switch (want.runs) {
            case Runs::kBuiltin:
                EXPECT_TRUE(cmd->own_cmd);
                EXPECT_EQ(cmd->executable, cmd->args[0]) << "a built-in's program is its word";
                break;
            case Runs::kProgram: {
                EXPECT_FALSE(cmd->own_cmd);
                ASSERT_NE(cmd->executable, nullptr);
                EXPECT_NE(cmd->executable, cmd->args[0]) << "a program path is a copy";
                const std::string &word = want.args[0];
                EXPECT_EQ(std::string(cmd->executable),
                          word.find('/') != std::string::npos ? word : qvx_test::Along(word));
                break;
            }
            case Runs::kNothing:
                EXPECT_FALSE(cmd->own_cmd);
                EXPECT_EQ(cmd->executable, nullptr);
                break;
        }
        const int got[4] = {cmd->fd_in[0], cmd->fd_in[1], cmd->fd_out[0], cmd->fd_out[1]};
        const int wanted[4] = {want.fd_in[0], want.fd_in[1], want.fd_out[0], want.fd_out[1]};
        const char *names[4] = {"fd_in[0]", "fd_in[1]", "fd_out[0]", "fd_out[1]"};
        for (int i = 0; i < 4; ++i) {
            if (wanted[i] == kHeld) {
                EXPECT_GT(got[i], 2) << names[i];
            } else {
                EXPECT_EQ(got[i], wanted[i]) << names[i];
            }
        }
        if (want.in_text != nullptr && cmd->fd_in[0] > 2) {
            EXPECT_EQ(qvx_test::ReadToEnd(cmd->fd_in[0]), want.in_text);
        }
    }
};

const ParseCase kCases[] = {
    {.line = "echo hi there",
     .records = {{{"echo", "hi", "there"}, Runs::kBuiltin, {0, kNoFd}, {1, kNoFd}}}},
    {.line = "env | export | echo | unset | exit | pwd | cd",
     .records = {{{"env"}, Runs::kBuiltin, {0, kNoFd}, {kNoFd, kNoFd}},
                 {{"export"}, Runs::kBuiltin, {kNoFd, kNoFd}, {kNoFd, kNoFd}},
                 {{"echo"}, Runs::kBuiltin, {kNoFd, kNoFd}, {kNoFd, kNoFd}},
                 {{"unset"}, Runs::kBuiltin, {kNoFd, kNoFd}, {kNoFd, kNoFd}},
                 {{"exit"}, Runs::kBuiltin, {kNoFd, kNoFd}, {kNoFd, kNoFd}},
                 {{"pwd"}, Runs::kBuiltin, {kNoFd, kNoFd}, {kNoFd, kNoFd}},
                 {{"cd"}, Runs::kBuiltin, {kNoFd, kNoFd}, {1, kNoFd}}}},
    // quotes go, a quoted built-in name is still one, '|' in quotes does not split
    {.line = "\"echo\" 'a|b' \"c d\"'e' '' | cat -n",
     .records = {{{"echo", "a|b", "c de", ""}, Runs::kBuiltin, {0, kNoFd}, {kNoFd, kNoFd}},
                 {{"cat", "-n"}, Runs::kProgram, {kNoFd, kNoFd}, {1, kNoFd}}}},
    {.line = "cat | cat -n | wc -l",
     .records = {{{"cat"}, Runs::kProgram, {0, kNoFd}, {kNoFd, kNoFd}},
                 {{"cat", "-n"}, Runs::kProgram, {kNoFd, kNoFd}, {kNoFd, kNoFd}},
                 {{"wc", "-l"}, Runs::kProgram, {kNoFd, kNoFd}, {1, kNoFd}}}},
    {.line = "/bin/echo x",
     .records = {{{"/bin/echo", "x"}, Runs::kProgram, {0, kNoFd}, {1, kNoFd}}}},
    // a redirection holds slot 0, the default lands in the spare slot
    {.line = "cat < in > out",
     .files = {{"in", "IN\n"}},
     .records = {{{"cat"}, Runs::kProgram, {kHeld, 0}, {kHeld, 1}, "IN\n"}},
     .files_after = {{"in", "IN\n"}, {"out", ""}}},
    // only redirections: the file is made, its descriptor closed at once, nothing to run
    {.line = "> out",
     .files = {{"out", "old"}},
     .records = {{{}, Runs::kNothing, {0, kNoFd}, {1, kNoFd}}},
     .files_after = {{"out", ""}}},
    {.line = "cat | > mid << A | wc -l",
     .input = "a1\nA\nrest\n",
     .records = {{{"cat"}, Runs::kProgram, {0, kNoFd}, {kNoFd, kNoFd}},
                 {{}, Runs::kNothing, {kNoFd, kNoFd}, {kNoFd, kNoFd}},
                 {{"wc", "-l"}, Runs::kProgram, {kNoFd, kNoFd}, {1, kNoFd}}},
     .files_after = {{"mid", ""}},
     .rest = "rest\n"},
    // a failing file drops only its segment; the rest of the line is parsed
    {.line = "echo a | cat < missing | echo b",
     .exit_code = 1,
     .err = "ostrel: missing: No such file or directory\n",
     .records = {{{"echo", "a"}, Runs::kBuiltin, {0, kNoFd}, {kNoFd, kNoFd}},
                 {{"echo", "b"}, Runs::kBuiltin, {kNoFd, kNoFd}, {1, kNoFd}}}},
    {.line = "cat < missing | wc -l",
     .exit_code = 1,
     .err = "ostrel: missing: No such file or directory\n",
     .records = {{{"wc", "-l"}, Runs::kProgram, {0, kNoFd}, {1, kNoFd}}}},
    {.line = "< missing", .exit_code = 1, .err = "ostrel: missing: No such file or directory\n"},
    // the file opened before the failure is closed with the dropped record, the later one
    // is never made, and the segment's body is still taken off the input
    {.line = "cat > first < missing > never << A | cat << B",
     .input = "a1\nA\nb1\nB\nrest\n",
     .exit_code = 1,
     .err = "ostrel: missing: No such file or directory\n",
     .records = {{{"cat"}, Runs::kProgram, {kHeld, 0}, {1, kNoFd}, "b1\n"}},
     .files_after = {{"first", ""}},
     .rest = "rest\n"},
    {.line = "cat < dir | echo b",
     .files = {{"dir", "<dir>"}},
     .exit_code = 1,
     .err = "ostrel: dir: Permission denied\n",
     .records = {{{"echo", "b"}, Runs::kBuiltin, {0, kNoFd}, {1, kNoFd}}},
     .files_after = {{"dir", "<dir>"}}},
    // a program that cannot be resolved fails the line; earlier records stay for the caller
    {.line = "nosuchprog-q1 x",
     .result = 1,
     .exit_code = 127,
     .err = "ostrel: nosuchprog-q1: command not found\n"},
    {.line = "ECHO x", .result = 1, .exit_code = 127, .err = "ostrel: ECHO: command not found\n"},
    {.line = "cat -n | nosuchprog-q1 > made",
     .result = 1,
     .exit_code = 127,
     .err = "ostrel: nosuchprog-q1: command not found\n",
     .records = {{{"cat", "-n"}, Runs::kProgram, {kNoFd, kNoFd}, {kNoFd, kNoFd}}},
     .files_after = {{"made", ""}}},
    {.line = "./script",
     .files = {{"script", "#!/bin/sh\n"}},
     .result = 1,
     .exit_code = 126,
     .err = "ostrel: ./script: permission denied\n",
     .files_after = {{"script", "#!/bin/sh\n"}}},
    {.line = "./gone",
     .result = 1,
     .exit_code = 127,
     .err = "ostrel: ./gone bash: No such file or directery\n"},
    // bodies of the failing segment and of every later one are read and thrown away
    {.line = "cat << A | nosuchprog-q1 << B | cat << C > never",
     .input = "a1\nA\nb1\nB\nc1\nC\nrest\n",
     .result = 1,
     .exit_code = 127,
     .err = "ostrel: nosuchprog-q1: command not found\n",
     .records = {{{"cat"}, Runs::kProgram, {kHeld, kNoFd}, {kNoFd, kNoFd}, "a1\n"}},
     .rest = "rest\n"},
    // no descriptor to be had: the line is dropped, the later bodies still read
    {.line = "cat << A | cat << B",
     .input = "a1\nA\nb1\nB\nrest\n",
     .no_free_descriptor = true,
     .result = 1,
     .exit_code = 1,
     .err = "ostrel: dup: Too many open files\nostrel: dup: Too many open files\n",
     .rest = "rest\n"},
};

TEST_F(ParseLine, RecordsDescriptorsAndFailures) {
    for (const ParseCase &c : kCases) {
        SCOPED_TRACE(c.line);
        const qvx_test::TempDir dir;
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(qvx_test::MakeFiles(c.files));
        data_->exit_code = kUntouched;
        const std::set<int> before = qvx_test::OpenDescriptors();
        int result = -1;
        const qvx_test::UniqueStr line = qvx_test::HeapCopy(c.line);
        const qvx_test::StageRun run = qvx_test::RunOnInput(
            c.input, c.no_free_descriptor, [&] { result = qv_cmds_parser(data_, line.get()); });
        ASSERT_TRUE(run.input_ok);
        EXPECT_TRUE(run.tight);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(data_->exit_code, c.exit_code);
        EXPECT_EQ(run.err, c.err != nullptr ? c.err : "");
        EXPECT_EQ(run.rest, c.rest != nullptr ? c.rest : "");
        const std::vector<t_cmd *> cmds = Records();
        // Every descriptor the parse left open is held by exactly one slot of a record.
        EXPECT_EQ(qvx_test::OpenedSince(before), qvx_test::HeldDescriptors(cmds));
        ASSERT_EQ(cmds.size(), c.records.size());
        for (size_t i = 0; i < cmds.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(i));
            CheckRecord(cmds[i], c.records[i]);
        }
        EndLine();
        EXPECT_EQ(*data_->cmds, nullptr);
        EXPECT_EQ(qvx_test::OpenDescriptors(), before) << "a descriptor outlived its record";
        EXPECT_EQ(qvx_test::DirectoryFiles(), c.files_after.empty() ? c.files : c.files_after);
    }
}

}  // namespace
