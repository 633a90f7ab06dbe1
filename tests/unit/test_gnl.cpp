#include "libqvx/libqvx.h"

#include <fcntl.h>       // fcntl, O_NONBLOCK
#include <sys/socket.h>  // recv, MSG_PEEK
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvx_test_support.h"

using qvx_test::Own;
using qvx_test::PacketPair;
using qvx_test::UniqueStr;

namespace {

constexpr int kMaxLines = 1000;  // stops a reader that never returns null

// Every line the reader gives for fd until it returns null.
std::vector<std::string> ReadLines(int fd) {
    std::vector<std::string> lines;
    for (int i = 0; i < kMaxLines; ++i) {
        UniqueStr line = Own(get_next_line(fd));
        if (line == nullptr) {
            break;
        }
        lines.emplace_back(line.get());
    }
    return lines;
}

// The line as a string, or "(null)".
std::string Next(int fd) {
    UniqueStr line = Own(get_next_line(fd));
    return line == nullptr ? "(null)" : std::string(line.get());
}

// Bytes waiting in a socket, without consuming them.
ssize_t Pending(int fd) {
    char buf[64];
    return recv(fd, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
}

// The reader keeps one static stash for every descriptor, so each test starts and ends with
// it drained: a failing read on -1 hands back whatever is left, one line per call.
class GnlReader : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(ReadLines(-1).empty()) << "stash left by another test"; }
    void TearDown() override { EXPECT_TRUE(ReadLines(-1).empty()) << "stash left by this test"; }
};

}  // namespace

// Each chunk is one packet, so each read(2) of the reader gets exactly one chunk.
TEST_F(GnlReader, LinesFromChunks) {
    const struct {
        const char *name;
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    } rows[] = {
        {"one line", {"abc\n"}, {"abc\n"}},
        {"no final newline", {"abc"}, {"abc"}},
        {"three lines in one chunk", {"ab\ncd\nef"}, {"ab\n", "cd\n", "ef"}},
        {"empty lines", {"\n\n"}, {"\n", "\n"}},
        {"no input", {}, {}},
        {"line across chunks", {"ab", "cd\n", "e"}, {"abcd\n", "e"}},
        {"42 bytes then more", {std::string(42, 'a'), "b\n"}, {std::string(42, 'a') + "b\n"}},
        {"remainder joins the next chunk", {"x\nab", "cd\ny\n"}, {"x\n", "abcd\n", "y\n"}},
        // a NUL ends the text of its chunk: what follows it in that chunk is dropped
        {"NUL inside a chunk", {std::string("a\0b\n", 4), "c\n"}, {"ac\n"}},
        {"NUL first in a chunk", {std::string("\0x\n", 3), "y\n"}, {"y\n"}},
        {"NUL first in the only chunk", {std::string("\0abc\n", 5)}, {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PacketPair pair;
        ASSERT_TRUE(pair.ok());
        for (const std::string &chunk : row.chunks) {
            ASSERT_TRUE(pair.Send(chunk));
        }
        pair.CloseWriter();
        EXPECT_EQ(ReadLines(pair.reader()), row.lines);
        EXPECT_EQ(Next(pair.reader()), "(null)");  // still at the end: null again
    }
}

// A stream hands over 42 bytes per read whatever the line lengths; lines longer than a read
// and lines cut by a read boundary come back whole.
TEST_F(GnlReader, LinesFromAStream) {
    std::string text;
    std::vector<std::string> expected;
    for (int len = 0; len <= 130; len += 13) {
        expected.push_back(
            std::string(static_cast<size_t>(len), static_cast<char>('a' + len % 26)) + "\n");
        text += expected.back();
    }
    expected.emplace_back("tail");
    text += "tail";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    EXPECT_EQ(ReadLines(fds[0]), expected);
    close(fds[0]);
}

TEST_F(GnlReader, ReadsOnlyWhenTheStashHasNoLine) {
    PacketPair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_TRUE(pair.Send("ab\ncd\nef"));
    ASSERT_TRUE(pair.Send("g\n"));
    EXPECT_EQ(Next(pair.reader()), "ab\n");
    EXPECT_EQ(Pending(pair.reader()), 2);
    EXPECT_EQ(Next(pair.reader()), "cd\n");
    EXPECT_EQ(Pending(pair.reader()), 2) << "the second line must come from the stash";
    EXPECT_EQ(Next(pair.reader()), "efg\n");
    EXPECT_EQ(Pending(pair.reader()), -1);
}

TEST_F(GnlReader, FailedReadsGiveNullOrWhatWasGathered) {
    EXPECT_EQ(get_next_line(-1), nullptr);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(get_next_line(fds[0]), nullptr);  // a closed descriptor

    // A read that fails after "abc" was gathered: the text so far is the last line.
    PacketPair pair;
    ASSERT_TRUE(pair.ok());
    ASSERT_EQ(fcntl(pair.reader(), F_SETFL, O_NONBLOCK), 0);
    ASSERT_TRUE(pair.Send("abc"));
    EXPECT_EQ(Next(pair.reader()), "abc");
    EXPECT_EQ(Next(pair.reader()), "(null)");
}

// The stash belongs to no descriptor: what one left is returned first for the next one.
TEST_F(GnlReader, StashCarriesOverToAnotherDescriptor) {
    PacketPair first;
    PacketPair second;
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_TRUE(first.Send("x\ny\nab"));
    ASSERT_TRUE(second.Send("c\n"));
    second.CloseWriter();

    EXPECT_EQ(Next(first.reader()), "x\n");
    EXPECT_EQ(Next(second.reader()), "y\n");
    EXPECT_EQ(Pending(second.reader()), 2) << "a whole line was in the stash: no read";
    EXPECT_EQ(Next(second.reader()), "abc\n");
    EXPECT_EQ(Next(second.reader()), "(null)");
}
