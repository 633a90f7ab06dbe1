// The connections that carry bytes to a reader that does not run yet: a here-document's body
// and a built-in's output. Nothing may block the writer, every byte arrives, in order, and
// no descriptor or helper process outlives its use. Then what a helper starts with, and the
// one line a child writes when it fails.
#include <gtest/gtest.h>

#include <dirent.h>      // opendir, readdir
#include <fcntl.h>       // F_GETPIPE_SZ
#include <sys/socket.h>  // socketpair, recv
#include <sys/wait.h>    // waitpid
#include <unistd.h>      // pipe, read, close

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>  // std::size, istreambuf_iterator
#include <string>

#include "data/data.h"
#include "data/signals.h"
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

// The "Sig...:" line named key of a status file, as a mask: bit n - 1 for signal n.
unsigned long long status_mask(const std::string &status, const std::string &key) {
    const size_t at = status.find("\n" + key + ":\t");
    return at == std::string::npos ? ~0ULL
                                   : std::stoull(status.substr(at + key.size() + 3), nullptr, 16);
}

unsigned long long bit(int sig) {
    return 1ULL << (sig - 1);
}

unsigned long long mask_of(const sigset_t &set) {
    unsigned long long mask = 0;
    for (int sig = 1; sig <= 64; ++sig) {
        mask |= sigismember(&set, sig) == 1 ? bit(sig) : 0;
    }
    return mask;
}

void do_nothing(int) {}

// A helper starts as the interpreter's handlers and mask never were: none of them caught,
// SIGPIPE, SIGTTOU and SIGTTIN ignored and nothing else (what the interpreter ignores gets
// the default back), an empty mask, and a process group of its own. The interpreter's mask
// is as it was, and the helper is among those reaped.
TEST(ForkHelper, StartsWithCleanSignalsInAGroupOfItsOwn) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    qv_note_start_signals();
    struct sigaction saved[std::size(kHandledSignals)];
    struct sigaction caught {};
    caught.sa_handler = do_nothing;
    for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
        sigaction(kHandledSignals[i], &caught, &saved[i]);
    }
    qv_ignore_signal(SIGUSR1);
    sigset_t before;
    sigprocmask(SIG_SETMASK, nullptr, &before);
    qv_block_handled_signals();
    sigset_t held;
    sigprocmask(SIG_SETMASK, nullptr, &held);
    const pid_t pid = qv_fork_helper();
    if (pid == 0) {
        close(ends[0]);
        std::string report = getpgrp() == getpid() ? "own group\n" : "parent's group\n";
        std::ifstream status("/proc/self/status");
        report += std::string(std::istreambuf_iterator<char>(status), {});
        _exit(qv_write_all(ends[1], report.data(), report.size()) ? 0 : 1);
    }
    close(ends[1]);
    sigset_t after;
    sigprocmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(mask_of(after), mask_of(held));
    sigprocmask(SIG_SETMASK, &before, nullptr);
    signal(SIGUSR1, SIG_DFL);
    for (size_t i = 0; i < std::size(kHandledSignals); ++i) {
        sigaction(kHandledSignals[i], &saved[i], nullptr);
    }
    ASSERT_GT(pid, 0);
    const std::string report = qvx_test::ReadToEnd(ends[0]);
    close(ends[0]);
    qv_reap_helpers(qv_get_data());
    EXPECT_TRUE(no_children());
    EXPECT_EQ(report.substr(0, report.find('\n')), "own group");
    EXPECT_EQ(status_mask(report, "SigBlk"), 0ULL);
    constexpr unsigned long long kLibraryOwn = (1ULL << 31) | (1ULL << 32);  // 32 and 33
    EXPECT_EQ(status_mask(report, "SigIgn") & ~kLibraryOwn,
              bit(SIGPIPE) | bit(SIGTTOU) | bit(SIGTTIN));
    sigset_t handled;
    qv_handled_signal_set(&handled);
    EXPECT_EQ(status_mask(report, "SigCgt") & mask_of(handled), 0ULL);
}

// Each line goes out in one system call, so the lines of children failing at once never mix:
// a packet socket as standard error keeps every write a packet of its own.
TEST(ChildMessage, WritesTheWholeLineAtOnce) {
    const struct {
        const char *what;
        const char *why;
        const char *line;
    } cases[] = {
        {"dup2", qv_error_text(EBADF), "ostrel: dup2: Bad file descriptor\n"},
        {nullptr, "malloc failed", "ostrel: malloc failed\n"},
        {"write", qv_error_text(-1), "ostrel: write: Unknown error\n"},
    };
    int packets[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, packets), 0);
    const int saved = dup(2);
    ASSERT_NE(saved, -1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        dup2(packets[1], 2);
        qv_child_message(c.what, c.why);
        dup2(saved, 2);
        char got[256];
        const ssize_t n = recv(packets[0], got, sizeof got, MSG_DONTWAIT);
        EXPECT_EQ(std::string(got, n > 0 ? static_cast<size_t>(n) : 0), c.line);
    }
    close(saved);
    close(packets[0]);
    close(packets[1]);
}

}  // namespace
