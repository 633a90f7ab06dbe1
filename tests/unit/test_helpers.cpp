// The connections that carry bytes to a reader that does not run yet: a here-document's body
// and a built-in's output. Nothing may block the writer, every byte arrives, in order, and
// no descriptor or helper process outlives its use.
#include <gtest/gtest.h>

#include <dirent.h>    // opendir, readdir
#include <fcntl.h>     // F_GETPIPE_SZ
#include <sys/wait.h>  // waitpid
#include <unistd.h>    // pipe, read, close

#include <cerrno>
#include <string>

#include "data/data.h"
#include "process/process.h"
#include "qvx_test_support.h"
#include "utils/utils.h"

namespace {

size_t open_descriptors() {
    size_t count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dir != nullptr && readdir(dir) != nullptr) {
        ++count;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return count;
}

// True when this process has no child left to reap.
bool no_children() {
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

std::string pattern(size_t len) {
    std::string text(len, '\0');
    for (size_t i = 0; i < len; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

size_t pipe_room() {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    const size_t room = static_cast<size_t>(fcntl(ends[0], F_GETPIPE_SZ));
    close(ends[0]);
    close(ends[1]);
    return room;
}

TEST(FeedPipe, DeliversEveryByteWhateverTheSize) {
    const size_t room = pipe_room();
    const size_t sizes[] = {0, 1, room - 1, room, room + 1, 1 << 20};
    t_data *data = qv_get_data();
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const size_t before = open_descriptors();
        const std::string text = pattern(size);
        const int fd = qv_feed_pipe(text.data(), text.size());
        ASSERT_GE(fd, 0);
        // Nothing has been read yet, and the call returned: the writer never waits.
        EXPECT_EQ(qvx_test::ReadToEnd(fd), text);
        close(fd);
        qv_reap_helpers(data);
        EXPECT_EQ(open_descriptors(), before);
        EXPECT_TRUE(no_children());
        EXPECT_EQ(data->child_pid, 0);
    }
}

// A reader that goes away before the end ends the helper too, so reaping never waits for it.
TEST(FeedPipe, ReaderThatLeavesEarlyFreesTheHelper) {
    const std::string text = pattern(4 << 20);
    const int fd = qv_feed_pipe(text.data(), text.size());
    ASSERT_GE(fd, 0);
    char first[10];
    ASSERT_EQ(read(fd, first, sizeof first), static_cast<ssize_t>(sizeof first));
    close(fd);
    qv_reap_helpers(qv_get_data());
    EXPECT_TRUE(no_children());
}

TEST(RelayPipe, HoldsAnyAmountBeforeItsReaderStarts) {
    const size_t sizes[] = {0, 5, pipe_room() * 3, 3 << 20};
    for (const size_t size : sizes) {
        SCOPED_TRACE(size);
        const size_t before = open_descriptors();
        int ends[2] = {-1, -1};
        ASSERT_TRUE(qv_relay_pipe(ends));
        const std::string text = pattern(size);
        // Written in small pieces, as the built-ins write, all before anything is read.
        for (size_t at = 0; at < text.size(); at += 4096) {
            const size_t n = text.size() - at < 4096 ? text.size() - at : 4096;
            ASSERT_TRUE(qv_write_all(ends[1], text.data() + at, n));
        }
        close(ends[1]);
        EXPECT_EQ(qvx_test::ReadToEnd(ends[0]), text);
        close(ends[0]);
        qv_reap_helpers(qv_get_data());
        EXPECT_EQ(open_descriptors(), before);
        EXPECT_TRUE(no_children());
    }
}

TEST(RelayPipe, UnreadOutputEndsTheHelperWhenItsReaderCloses) {
    int ends[2] = {-1, -1};
    ASSERT_TRUE(qv_relay_pipe(ends));
    const std::string text = pattern(1 << 20);
    ASSERT_TRUE(qv_write_all(ends[1], text.data(), text.size()));
    close(ends[0]);
    close(ends[1]);
    qv_reap_helpers(qv_get_data());
    EXPECT_TRUE(no_children());
}

}  // namespace
