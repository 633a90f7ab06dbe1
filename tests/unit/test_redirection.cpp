// The redirection walk of one segment: left to right, the last of a direction wins while the
// earlier files are still made or truncated, the operators and their words cut out of the
// text, the four slots afterwards, the results, and after a failure the segment's later
// here-documents read and thrown away with no other file touched. The drain of a segment that
// will not run reads its bodies and opens nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>  // mkfifo
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "cmd/cmd.h"
#include "data/signals.h"
#include "libqvx/libqvx.h"
#include "qvx_test_support.h"
#include "redirection/redirection.h"
#include "shell_fixture.h"
#include "utils/utils.h"

namespace {

using qvx_test::Files;
using qvx_test::kUntouched;

constexpr const char *kNone = nullptr;  // the slot holds kNoFd

struct WalkCase {
    const char *segment = nullptr;
    Files files{};                    // made before the walk
    const char *input = nullptr;      // standard input
    bool no_free_descriptor = false;  // no descriptor can be opened during the walk
    int result = 0;
    int exit_code = kUntouched;
    const char *err = nullptr;
    const char *cut = nullptr;   // the segment text afterwards
    const char *in = nullptr;    // what slot 0 of fd_in delivers; kNone: the slot is empty
    bool out = false;            // slot 0 of fd_out holds a descriptor: "M" is written through it
    Files files_after{};         // the whole directory afterwards
    const char *rest = nullptr;  // what is left on standard input
};

class RedirectionWalk : public qvx_test::ShellState {
  protected:
    // A record as the parser makes it, with every slot taken, so the reset shows.
    static t_cmd *NewRecord() {
        t_cmd *cmd = static_cast<t_cmd *>(qv_calloc(1, sizeof(t_cmd)));
        if (cmd != nullptr) {
            cmd->pid = -1;
            cmd->fd_in[0] = cmd->fd_in[1] = cmd->fd_out[0] = cmd->fd_out[1] = 0;
        }
        return cmd;
    }
};

const WalkCase kWalks[] = {
    {.segment = "cat -n", .cut = "cat -n"},
    {.segment = "cat < in", .files = {{"in", "IN"}}, .cut = "cat ", .in = "IN"},
    {.segment = "echo > out", .cut = "echo ", .out = true, .files_after = {{"out", "M"}}},
    {.segment = "echo >> log",
     .files = {{"log", "old\n"}},
     .cut = "echo ",
     .out = true,
     .files_after = {{"log", "old\nM"}}},
    {.segment = "echo >> new", .cut = "echo ", .out = true, .files_after = {{"new", "M"}}},
    // the last of a direction wins; the earlier ones are made or truncated all the same
    {.segment = "echo > a > b",
     .files = {{"a", "aaa"}, {"b", "bbb"}},
     .cut = "echo  ",
     .out = true,
     .files_after = {{"a", ""}, {"b", "M"}}},
    {.segment = "echo >> a > b",
     .files = {{"a", "keep\n"}},
     .cut = "echo  ",
     .out = true,
     .files_after = {{"a", "keep\n"}, {"b", "M"}}},
    {.segment = "echo > a >> b",
     .files = {{"a", "aaa"}, {"b", "old"}},
     .cut = "echo  ",
     .out = true,
     .files_after = {{"a", ""}, {"b", "oldM"}}},
    {.segment = "cat < one < two",
     .files = {{"one", "ONE"}, {"two", "TWO"}},
     .cut = "cat  ",
     .in = "TWO"},
    {.segment = "cat << A < in",
     .files = {{"in", "IN"}},
     .input = "a1\nA\nrest\n",
     .cut = "cat  ",
     .in = "IN",
     .rest = "rest\n"},
    {.segment = "cat < in << A",
     .files = {{"in", "IN"}},
     .input = "a1\nA\nrest\n",
     .cut = "cat  ",
     .in = "a1\n",
     .rest = "rest\n"},
    {.segment = "cat << A << B",
     .input = "a1\nA\nb1\nb2\nB\nrest\n",
     .cut = "cat  ",
     .in = "b1\nb2\n",
     .rest = "rest\n"},
    {.segment = "< in cat > out -n",
     .files = {{"in", "IN"}},
     .cut = " cat  -n",
     .in = "IN",
     .out = true,
     .files_after = {{"in", "IN"}, {"out", "M"}}},
    // a quoted operator is a word; a quoted name is cut whole and opened without its quotes
    {.segment = "echo \">\" x > \"my file\" y",
     .cut = "echo \">\" x  y",
     .out = true,
     .files_after = {{"my file", "M"}}},
    // an operator without a word is cut alone and opens nothing
    {.segment = "cat <", .cut = "cat "},
    // the first failure: nothing later is opened, the later bodies are still read
    {.segment = "cat < missing > out << A",
     .input = "a1\nA\nrest\n",
     .result = 1,
     .exit_code = 1,
     .err = "ostrel: missing: No such file or directory\n",
     .cut = "cat   ",
     .rest = "rest\n"},
    {.segment = "cat > first < missing >> second << A < in",
     .files = {{"in", "IN"}},
     .input = "a1\nA\nrest\n",
     .result = 1,
     .exit_code = 1,
     .err = "ostrel: missing: No such file or directory\n",
     .cut = "cat     ",
     .out = true,
     .files_after = {{"first", "M"}, {"in", "IN"}},
     .rest = "rest\n"},
    {.segment = "cat < dir",
     .files = {{"dir", "<dir>"}},
     .result = 1,
     .exit_code = 1,
     .err = "ostrel: dir: Permission denied\n",
     .cut = "cat "},
    {.segment = "echo > dir > out",
     .files = {{"dir", "<dir>"}},
     .result = 1,
     .exit_code = 1,
     .err = "ostrel: dir: Permission denied\n",
     .cut = "echo  "},
    // a body that cannot be given breaks the line; the later body is still read
    {.segment = "cat << A << B",
     .input = "a1\nA\nb1\nB\nrest\n",
     .no_free_descriptor = true,
     .result = qv_redirection_result(t_redirected::kBroken),
     .exit_code = 1,
     .err = "ostrel: dup: Too many open files\nostrel: dup: Too many open files\n",
     .cut = "cat  ",
     .rest = "rest\n"},
};

TEST_F(RedirectionWalk, SlotsCutAndFiles) {
    for (const WalkCase &c : kWalks) {
        SCOPED_TRACE(c.segment);
        const qvx_test::TempDir dir;
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(qvx_test::MakeFiles(c.files));
        data_->exit_code = kUntouched;
        const std::set<int> before = qvx_test::OpenDescriptors();
        t_cmd *cmd = NewRecord();
        ASSERT_NE(cmd, nullptr);
        const qvx_test::UniqueStr text = qvx_test::HeapCopy(c.segment);
        int result = -1;
        const qvx_test::StageRun run = qvx_test::RunOnInput(c.input, c.no_free_descriptor, [&] {
            result = qv_redirection(data_, cmd, text.get());
        });
        ASSERT_TRUE(run.input_ok);
        EXPECT_TRUE(run.tight);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(data_->exit_code, c.exit_code);
        EXPECT_EQ(run.err, c.err != nullptr ? c.err : "");
        EXPECT_EQ(run.rest, c.rest != nullptr ? c.rest : "");
        EXPECT_STREQ(text.get(), c.cut);
        // Slot 0 of each pair holds the winner, the spares stay empty, and nothing else of the
        // walk is open.
        EXPECT_EQ(cmd->fd_in[1], kNoFd);
        EXPECT_EQ(cmd->fd_out[1], kNoFd);
        if (c.in == kNone) {
            EXPECT_EQ(cmd->fd_in[0], kNoFd);
        } else if (cmd->fd_in[0] > 2) {
            EXPECT_EQ(qvx_test::ReadToEnd(cmd->fd_in[0]), c.in);
        } else {
            ADD_FAILURE() << "fd_in[0] is " << cmd->fd_in[0];
        }
        if (!c.out) {
            EXPECT_EQ(cmd->fd_out[0], kNoFd);
        } else if (cmd->fd_out[0] > 2) {
            EXPECT_EQ(write(cmd->fd_out[0], "M", 1), 1);
        } else {
            ADD_FAILURE() << "fd_out[0] is " << cmd->fd_out[0];
        }
        EXPECT_EQ(qvx_test::OpenedSince(before), qvx_test::HeldDescriptors({cmd}));
        qv_closer(cmd->fd_in);
        qv_closer(cmd->fd_out);
        EXPECT_EQ(cmd->fd_in[0], kNoFd);
        EXPECT_EQ(cmd->fd_out[0], kNoFd);
        EXPECT_EQ(qvx_test::OpenDescriptors(), before) << "the walk left a descriptor open";
        qv_cmddel(cmd);
        EXPECT_EQ(qvx_test::DirectoryFiles(), c.files_after.empty() ? c.files : c.files_after);
    }
}

// The walk on a word table of its own: the same left to right application, and after the
// first failure only the here-documents, read and thrown away.
TEST_F(RedirectionWalk, SetRedirectionOnAWordTable) {
    const struct {
        const char *words;
        int result;
        const char *in;
        bool out;
        Files files_after;
    } cases[] = {
        {"cat < in > out", 0, "IN", true, {{"in", "IN"}, {"out", "M"}}},
        {"cat > a < missing > b << A", 1, kNone, true, {{"a", "M"}, {"in", "IN"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        const qvx_test::TempDir dir;
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(qvx_test::MakeFiles({{"in", "IN"}}));
        data_->exit_code = kUntouched;
        const std::set<int> before = qvx_test::OpenDescriptors();
        const qvx_test::UniqueTab tab(qv_split_quoted(c.words, ' '));
        ASSERT_NE(tab, nullptr);
        t_cmd *cmd = NewRecord();
        ASSERT_NE(cmd, nullptr);
        cmd->fd_in[0] = cmd->fd_in[1] = cmd->fd_out[0] = cmd->fd_out[1] = kNoFd;
        int result = -1;
        const qvx_test::StageRun run = qvx_test::RunOnInput(
            "a1\nA\nrest\n", false, [&] { result = qv_set_redirection(data_, cmd, tab.get()); });
        ASSERT_TRUE(run.input_ok);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(data_->exit_code, c.result == 0 ? kUntouched : 1);
        EXPECT_EQ(run.err, c.result == 0 ? "" : "ostrel: missing: No such file or directory\n");
        EXPECT_EQ(run.rest, c.result == 0 ? "a1\nA\nrest\n" : "rest\n");
        if (c.in == kNone) {
            EXPECT_EQ(cmd->fd_in[0], kNoFd);
        } else {
            ASSERT_GT(cmd->fd_in[0], 2);
            EXPECT_EQ(qvx_test::ReadToEnd(cmd->fd_in[0]), c.in);
        }
        ASSERT_GT(cmd->fd_out[0], 2);
        EXPECT_EQ(write(cmd->fd_out[0], "M", 1), 1);
        EXPECT_EQ(qvx_test::OpenedSince(before), qvx_test::HeldDescriptors({cmd}));
        qv_cmddel(cmd);
        EXPECT_EQ(qvx_test::OpenDescriptors(), before);
        EXPECT_EQ(qvx_test::DirectoryFiles(), c.files_after);
    }
}

// A segment that will not run: its bodies come off the input, no file it names is opened or
// made, and its text is left as it was.
TEST_F(RedirectionWalk, DrainReadsBodiesAndOpensNothing) {
    const struct {
        const char *segment;
        const char *input;
        const char *rest;
    } cases[] = {
        {"cat < missing > made >> also << A << B", "a1\nA\nb1\nB\nrest\n", "rest\n"},
        {"cat > made", "x\n", "x\n"},
        {"cat << \"E F\" > made", "x\nE F\nrest\n", "rest\n"},
        {"cat << A", "a1\n", ""},  // the input ended before the delimiter
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.segment);
        const qvx_test::TempDir dir;
        ASSERT_TRUE(dir.ok());
        data_->exit_code = kUntouched;
        const std::set<int> before = qvx_test::OpenDescriptors();
        const qvx_test::UniqueStr text = qvx_test::HeapCopy(c.segment);
        int result = -1;
        const qvx_test::StageRun run = qvx_test::RunOnInput(
            c.input, false, [&] { result = qv_drain_heredocs(data_, text.get()); });
        ASSERT_TRUE(run.input_ok);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(data_->exit_code, kUntouched);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.rest, c.rest);
        EXPECT_STREQ(text.get(), c.segment);
        EXPECT_EQ(qvx_test::OpenDescriptors(), before);
        EXPECT_EQ(qvx_test::DirectoryFiles(), Files{});
    }
}

// The int results of the steps the walk is made of, which code outside the walk may rely on: a
// body's read end, -2 once Ctrl-C gave it up or -4 when it could not be given; 0 or -2 for a
// body thrown away; for a probe 1 with the descriptor in *fd, 0 with kNoFd, or 0 with -5 in *fd
// once Ctrl-C gave up the open of a FIFO nobody opens. The here-document cell is idle (-1)
// after each step, and nothing but the descriptor handed over is left open.
TEST_F(RedirectionWalk, IntResultsOfTheSteps) {
    enum class Step { kHeredoc, kSkipHeredoc, kReadable, kWritable, kAppendable };
    constexpr int kDescriptor = 1000;              // a descriptor above 2
    constexpr const char *kAll = "a1\nA\nrest\n";  // the input, left whole
    const struct {
        Step step;
        const char *operand;
        bool ctrl_c;  // recorded before the step
        bool no_free_descriptor;
        int result;
        int fd;                // what a probe leaves in *fd
        const char *delivers;  // what the descriptor handed over reads
        int exit_code;
        const char *err;
        const char *rest;
    } cases[] = {
        {Step::kHeredoc, "A", false, false, kDescriptor, 0, "a1\n", kUntouched, "", "rest\n"},
        {Step::kHeredoc, "A", true, false, -2, 0, nullptr, kUntouched, "", kAll},
        {Step::kHeredoc, "A", false, true, -4, 0, nullptr, 1, "ostrel: dup: Too many open files\n",
         "rest\n"},
        {Step::kSkipHeredoc, "A", false, false, 0, 0, nullptr, kUntouched, "", "rest\n"},
        {Step::kSkipHeredoc, "A", true, false, -2, 0, nullptr, kUntouched, "", kAll},
        {Step::kReadable, "in", false, false, 1, kDescriptor, "IN", kUntouched, "", kAll},
        {Step::kReadable, "missing", false, false, 0, kNoFd, nullptr, 1,
         "ostrel: missing: No such file or directory\n", kAll},
        {Step::kReadable, "fifo", true, false, 0, -5, nullptr, kUntouched, "", kAll},
        {Step::kWritable, "out", false, false, 1, kDescriptor, nullptr, kUntouched, "", kAll},
        {Step::kWritable, "dir", false, false, 0, kNoFd, nullptr, 1,
         "ostrel: dir: Permission denied\n", kAll},
        {Step::kWritable, "fifo", true, false, 0, -5, nullptr, kUntouched, "", kAll},
        {Step::kAppendable, "out", false, false, 1, kDescriptor, nullptr, kUntouched, "", kAll},
        {Step::kAppendable, "dir", false, false, 0, kNoFd, nullptr, 1,
         "ostrel: dir: Permission denied\n", kAll},
        {Step::kAppendable, "fifo", true, false, 0, -5, nullptr, kUntouched, "", kAll},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.step)) + " " + c.operand +
                     (c.ctrl_c ? " after Ctrl-C" : ""));
        const qvx_test::TempDir dir;
        ASSERT_TRUE(dir.ok());
        ASSERT_TRUE(qvx_test::MakeFiles({{"in", "IN"}, {"dir", "<dir>"}}));
        ASSERT_EQ(mkfifo("fifo", 0644), 0);
        data_->exit_code = kUntouched;
        const std::set<int> before = qvx_test::OpenDescriptors();
        int result = 0;
        int fd = 0;
        const qvx_test::StageRun run = qvx_test::RunOnInput(kAll, c.no_free_descriptor, [&] {
            qv_signal_cells()->key = c.ctrl_c ? SIGINT : 0;
            switch (c.step) {
                case Step::kHeredoc:
                    result = qv_heredoc(data_, c.operand);
                    break;
                case Step::kSkipHeredoc:
                    result = qv_skip_heredoc(data_, c.operand);
                    break;
                case Step::kReadable:
                    result = qv_file_is_readable(data_, c.operand, &fd);
                    break;
                case Step::kWritable:
                    result = qv_file_is_writable(data_, c.operand, &fd);
                    break;
                case Step::kAppendable:
                    result = qv_file_is_appendable(data_, c.operand, &fd);
                    break;
            }
            qv_signal_cells()->key = 0;
        });
        ASSERT_TRUE(run.input_ok);
        EXPECT_TRUE(run.tight);
        EXPECT_EQ(*qv_get_heredoc(), -1);
        // A here-document hands its descriptor over as the result, a probe in *fd.
        int &handed = c.step == Step::kHeredoc ? result : fd;
        if ((c.step == Step::kHeredoc ? c.result : c.fd) == kDescriptor) {
            ASSERT_GT(handed, 2);
            if (c.delivers != nullptr) {
                EXPECT_EQ(qvx_test::ReadToEnd(handed), c.delivers);
            }
            EXPECT_EQ(qvx_test::OpenedSince(before), std::multiset<int>{handed});
            close(handed);
            handed = kDescriptor;
        }
        EXPECT_EQ(result, c.result);
        if (c.step != Step::kHeredoc && c.step != Step::kSkipHeredoc) {
            EXPECT_EQ(fd, c.fd);
        }
        EXPECT_EQ(data_->exit_code, c.exit_code);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.rest, c.rest);
        EXPECT_EQ(qvx_test::OpenDescriptors(), before);
    }
}

}  // namespace
