// Hostile conditions the interpreter may be started in: too few descriptors, standard
// descriptors closed, odd signal settings, a temporary directory that cannot be used. Each
// case: the documented output, and nothing left behind where the interpreter goes on.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>  // count
#include <cstdio>     // snprintf
#include <cstdlib>    // atoi
#include <ostream>
#include <string>
#include <vector>

#include "pty_session.h"

namespace e2e {
namespace {

constexpr auto kHang = 60s;  // only to catch a hang

// What a line printed: its echo and the "> " prompts of here-document bodies left out.
std::string printed(PipedSession &sh, const std::string &line, std::string *err = nullptr,
                    std::chrono::milliseconds timeout = kDefaultTimeout) {
    const std::string shown = sh.run(line, err, timeout);
    const size_t echo_end = shown.find('\n');
    size_t at = echo_end == std::string::npos ? shown.size() : echo_end + 1;
    while (shown.compare(at, 2, "> ") == 0) {
        at += 2;
    }
    return shown.substr(at);
}

// Once the interpreter reads its next line it holds the descriptors it had and no child. A
// fatal failure when it no longer answers: the cases after it would only wait out their time.
template <class Session>
void expect_nothing_left(Session &sh, const std::vector<std::string> &fds) {
    ASSERT_TRUE(sh.sync());
    EXPECT_EQ(sh.open_fds(), fds);
    EXPECT_TRUE(sh.children().empty());
}

// ---- descriptors --------------------------------------------------------------------------

// A body travels to its command through a pipe. Without room for one, the command is dropped
// and the body, read to its delimiter, never runs as lines.
TEST(Resources, HereDocumentNeedsRoomForItsPipe) {
    if (under_valgrind()) {
        GTEST_SKIP() << "valgrind itself needs the descriptors this case takes away";
    }
    const struct {
        unsigned long limit;
        const char *out;
        const char *err;
        const char *status;
    } cases[] = {
        {4, "", "ostrel: pipe: Too many open files\n", "1"},  // 0, 1, 2 and one more
        {5, "touch x\n", "", "0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.limit);
        SessionOptions options;
        options.nofile_limit = c.limit;
        PipedSession sh(options);
        ASSERT_TRUE(sh.sync());
        const auto fds = sh.open_fds();
        std::string err[2];
        const std::string out = printed(sh, "cat << EOF\ntouch x\nEOF", &err[0]);
        const std::string status = printed(sh, "echo $?", &err[1]);
        ASSERT_NO_FATAL_FAILURE(expect_nothing_left(sh, fds));
        // Once every line has been read: a body run as lines would show by now.
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(status, std::string(c.status) + "\n");
        EXPECT_EQ(err[0] + err[1] + sh.take_err(), c.err);
        EXPECT_FALSE(exists(sh.cwd() + "/x"));
    }
}

std::string target_of(const std::string &entry) {
    return entry.substr(entry.find(" -> ") + 4);
}

// A helper that holds a body or a built-in's output for a program keeps the standard three and
// the one pipe into that program, and nothing else of the interpreter: no file of the line, no
// other pipe of it, nothing the interpreter inherited (9 here). Each line keeps its helpers
// waiting for a program that never reads; the descriptors the interpreter holds then lie below,
// between and above the ones a helper keeps.
TEST(Resources, HelpersHoldOnlyTheirOwnDescriptors) {
    const struct {
        const char *name;
        const char *line;
        std::vector<const char *> body;  // typed at the "> " prompts
        size_t programs;
    } cases[] = {
        // The second feeder starts while the interpreter holds the first body's pipe and o.
        {"feeders", "sleep 1000 << A | sleep 1000 > o << B", {"$BIG", "A", "$BIG", "B"}, 2},
        {"relay", "echo $BIG < f | sleep 1000 > o > o", {}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SessionOptions options;
        options.program = {"sh", "-c", "exec \"$0\" 9< /dev/null", OSTREL_BIN};
        options.env = {"BIG=" + std::string(70000, 'x')};  // more than a pipe holds
        PtySession sh(options);
        ASSERT_TRUE(sh.expect_prompt());
        sh.write_file("f");
        const std::vector<std::string> own = sh.open_fds();
        ASSERT_EQ(own.size(), 4u);
        ASSERT_EQ(own.back(), "9 -> /dev/null");
        sh.line(c.line);
        for (const char *entry : c.body) {
            ASSERT_TRUE(sh.expect("> "));
            sh.line(entry);
        }
        ASSERT_TRUE(sh.wait_children("sleep", c.programs));
        std::vector<std::string> inputs;  // each program's standard input
        std::vector<pid_t> helpers;
        for (const pid_t child : sh.children()) {
            const std::string comm = contents("/proc/" + std::to_string(child) + "/comm");
            if (comm == "sleep\n") {
                inputs.push_back(target_of(open_fds_of(child).at(0)));
            } else {
                helpers.push_back(child);
            }
        }
        ASSERT_EQ(helpers.size(), c.programs);
        std::vector<std::string> held;  // the pipe each helper keeps beside the standard three
        for (const pid_t helper : helpers) {
            // A helper is a copy of the interpreter until it has closed what is not its own.
            std::vector<std::string> fds;
            const bool settled = poll_until([&] {
                fds = open_fds_of(helper);
                return fds.size() == 4 && std::equal(own.begin(), own.begin() + 3, fds.begin()) &&
                       std::find(inputs.begin(), inputs.end(), target_of(fds[3])) != inputs.end();
            });
            EXPECT_TRUE(settled) << "helper " << helper << " holds:\n"
                                 << testing::PrintToString(fds) << "\nprograms read from "
                                 << testing::PrintToString(inputs);
            held.push_back(fds.empty() ? "" : target_of(fds.back()));
        }
        std::sort(held.begin(), held.end());
        std::sort(inputs.begin(), inputs.end());
        EXPECT_EQ(held, inputs);  // one helper for each program
        sh.type(kCtrlC);
        ASSERT_TRUE(sh.expect_prompt());
        EXPECT_EQ(output_of(sh, "echo st=$?"), "st=130\n");
        EXPECT_TRUE(sh.children().empty());
        EXPECT_EQ(sh.open_fds(), own);
    }
}

// Valgrind opens its report on the lowest free descriptor, so under it none is left closed.
constexpr const char *kValgrindTakesTheDescriptor =
    "valgrind's report takes the descriptor this case leaves closed";

// A file opened while 1 or 2 is free would take that number; the interpreter's own output
// must never end up in it.
TEST(Resources, OutputOrErrorClosedAtStart) {
    if (under_valgrind()) {
        GTEST_SKIP() << kValgrindTakesTheDescriptor;
    }
    const struct {
        const char *name;
        int closed;
        std::vector<std::string> lines;
        const char *err;
    } cases[] = {
        {"output closed",
         1,
         {"echo a > f", "pwd", "echo b >> f", "nosuchcmd"},
         "ostrel: nosuchcmd: command not found\n"},
        {"error closed", 2, {"echo a > f", "nosuchcmd", "echo b >> f"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SessionOptions options;
        options.closed_fds = {c.closed};
        PipedSession sh(options);
        ASSERT_TRUE(sh.sync());
        const auto fds = sh.open_fds();
        for (const std::string &line : c.lines) {
            sh.line(line);
        }
        ASSERT_NO_FATAL_FAILURE(expect_nothing_left(sh, fds));
        EXPECT_EQ(contents(sh.cwd() + "/f"), "a\nb\n");
        EXPECT_EQ(sh.take_err(), c.err);
        sh.close_input();
        EXPECT_NE(sh.wait_exit(), -1);
        EXPECT_EQ(sh.take_err(), "");  // nothing at the exit either
    }
}

TEST(Resources, InputClosedAtStartIsEndOfInput) {
    if (under_valgrind()) {
        GTEST_SKIP() << kValgrindTakesTheDescriptor;
    }
    SessionOptions options;
    options.closed_fds = {0};
    PipedSession sh(options);
    EXPECT_EQ(sh.wait_exit(), 0);
    EXPECT_EQ(sh.out(), PtySession::prompt_for(sh.cwd()) + "exit\n");
    EXPECT_EQ(sh.err(), "");
}

// ---- signals ------------------------------------------------------------------------------

// With SIGCHLD ignored the kernel reaps children unasked, and waiting for them fails, unless
// the interpreter gives SIGCHLD a handler of its own, which it does before any child exists.
TEST(Resources, StatusesWithSigchldIgnoredAtStart) {
    SessionOptions options;
    options.ignored_signals = {SIGCHLD};
    PipedSession sh(options);
    ASSERT_TRUE(sh.sync());
    const auto fds = sh.open_fds();
    const struct {
        const char *line;
        const char *status;
    } cases[] = {
        {"false", "1"},
        {"sh -c 'exit 7'", "7"},
        {"cat /dev/null | sh -c 'exit 5'", "5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string err;
        EXPECT_EQ(printed(sh, c.line, &err), "");
        EXPECT_EQ(err, "");
        EXPECT_EQ(printed(sh, "echo $?"), std::string(c.status) + "\n");
        ASSERT_NO_FATAL_FAILURE(expect_nothing_left(sh, fds));
    }
}

SessionOptions odd_signals() {
    SessionOptions options;
    options.blocked_signals = {SIGINT, SIGQUIT};
    options.ignored_signals = {SIGTERM, SIGPIPE};
    return options;
}

// The "SigBlk:" and "SigIgn:" lines of a status file, with the two signals the C library keeps
// for itself (32 and 33) left out of SigIgn: no program can change them through the library,
// and whatever started the tests may have left them ignored.
std::string settable_masks(const std::string &status_lines) {
    constexpr unsigned long long kLibraryOwn = (1ULL << 31) | (1ULL << 32);
    std::string out;
    size_t at = 0;
    while (at < status_lines.size()) {
        const size_t end = status_lines.find('\n', at);
        const std::string line = status_lines.substr(at, end - at);
        at = end == std::string::npos ? status_lines.size() : end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            out += line + "\n";
            continue;
        }
        unsigned long long mask = std::stoull(line.substr(tab + 1), nullptr, 16);
        if (line.rfind("SigIgn:", 0) == 0) {
            mask &= ~kLibraryOwn;
        }
        char hex[32];
        snprintf(hex, sizeof hex, "%016llx", mask);
        out += line.substr(0, tab + 1) + hex + "\n";
    }
    return out;
}

TEST(Resources, ProgramsStartWithCleanSignalsWhateverWasInherited) {
    PipedSession sh(odd_signals());
    ASSERT_TRUE(sh.sync());
    const auto fds = sh.open_fds();
    const std::string clean = "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n";
    const struct {
        const char *line;
        std::string out;
        bool masks;
    } cases[] = {
        {"grep -E '^Sig(Blk|Ign)' /proc/self/status", clean, true},
        {"cat /proc/self/status | grep -E '^Sig(Blk|Ign)'", clean, true},  // cat's, via grep
        // yes ends by SIGPIPE, silently, only when SIGPIPE has its default action.
        {"yes | head -1", "y\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string err;
        const std::string out = printed(sh, c.line, &err, kHang);
        EXPECT_EQ(c.masks ? settable_masks(out) : out, c.out);
        EXPECT_EQ(err, "");
        EXPECT_EQ(printed(sh, "echo $?"), "0\n");
        ASSERT_NO_FATAL_FAILURE(expect_nothing_left(sh, fds));
    }
}

// With SIGINT and SIGQUIT blocked by the parent, the keys still reach the interpreter's own
// handlers: at the prompt, and while a program runs.
TEST(Resources, KeysWorkWhateverTheInterpreterInherited) {
    PtySession sh(odd_signals());
    ASSERT_TRUE(sh.expect_prompt());
    const auto fds = sh.open_fds();
    const std::string prompt = PtySession::prompt_for(sh.dir());
    const struct {
        const char *name;
        std::string_view key;
        bool new_line;         // at the prompt, the fresh prompt starts a line of its own
        const char *ends_run;  // what the key prints as it ends a program
    } cases[] = {
        {"Ctrl-C", kCtrlC, true, "\n"},
        {"Ctrl-\\", kCtrlBackslash, false, "Quit (core dumped)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        sh.type("echo typed");
        ASSERT_TRUE(sh.expect("echo typed"));
        const size_t from = sh.mark();
        sh.type(c.key);
        EXPECT_TRUE(sh.expect_last_line(prompt));
        if (c.new_line) {
            EXPECT_TRUE(sh.expect("\n" + prompt));  // read past the fresh prompt
        }
        EXPECT_EQ(output_of(sh, "echo after"), "after\n");  // the typed text is gone
        // Up to the echo of the next line, which comes after anything the key printed.
        const std::string shown = sh.screen().substr(from);
        const std::string before_next = shown.substr(0, shown.find("echo after\n"));
        EXPECT_EQ(std::count(before_next.begin(), before_next.end(), '\n'), c.new_line ? 1 : 0)
            << shown;
        EXPECT_EQ(sh.take_err(), "");

        sh.line("sleep 5");
        ASSERT_TRUE(sh.wait_children("sleep", 1));
        sh.type(c.key);
        EXPECT_TRUE(sh.expect(c.ends_run + prompt)) << sh.pending();
        EXPECT_EQ(output_of(sh, "echo $?"), "130\n");
        ASSERT_NO_FATAL_FAILURE(expect_nothing_left(sh, fds));
    }
}

// ---- the temporary directory --------------------------------------------------------------

struct TempDirCase {
    const char *name;
    const char *tmpdir;      // the interpreter's TMPDIR
    const char *tmpfs_over;  // "" for no private mount
    SessionOptions::Tmpfs tmpfs;
};

void PrintTo(const TempDirCase &c, std::ostream *os) {
    *os << c.name;
}

class UnusableTempDir : public ::testing::TestWithParam<TempDirCase> {};

// Values larger than a pipe holds, built-ins writing into pipes and bodies of any size need no
// file: all of it works with no usable temporary directory.
TEST_P(UnusableTempDir, NothingNeedsIt) {
    if (under_valgrind()) {
        GTEST_SKIP() << "valgrind itself cannot start without a usable temporary directory";
    }
    const TempDirCase &c = GetParam();
    if (*c.tmpfs_over != '\0' && !private_mounts_available()) {
        GTEST_SKIP() << "covering " << c.tmpfs_over
                     << " needs root and a system that allows a private mount namespace";
    }
    SessionOptions options;
    options.env = {c.tmpdir};
    options.tmpfs_over = c.tmpfs_over;
    options.tmpfs = c.tmpfs;
    PipedSession sh(options);
    ASSERT_TRUE(sh.sync());
    const auto fds = sh.open_fds();

    std::string megabyte;  // 1,000 lines of 999 bytes and a newline
    for (int i = 0; i < 1000; ++i) {
        megabyte += std::string(999, static_cast<char>('a' + i % 26)) + "\n";
    }
    const struct {
        const char *name;
        std::string line;
        std::string out;
    } steps[] = {
        {"a value of 70,000 bytes", "export BIG=" + std::string(70000, 'x'), ""},
        {"echo of it into a pipe", "echo $BIG | wc -c", "70001\n"},
        {"a built-in into a pipe", "echo hello | cat", "hello\n"},
        {"a small body", "cat << EOF\nsmall body\nEOF", "small body\n"},
        {"a body of a megabyte", "cat << EOF | wc -c\n" + megabyte + "EOF", "1000000\n"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        std::string err;
        EXPECT_EQ(printed(sh, step.line, &err, kHang), step.out);
        EXPECT_EQ(err, "");
        EXPECT_EQ(printed(sh, "echo $?"), "0\n");
        ASSERT_NO_FATAL_FAILURE(expect_nothing_left(sh, fds));
    }

    // The listing holds BIG, so it too is larger than a pipe holds.
    std::string err;
    const std::string direct = printed(sh, "export | wc -l", &err, kHang);
    EXPECT_EQ(err, "");
    EXPECT_GT(atoi(direct.c_str()), 0) << direct;
    EXPECT_EQ(printed(sh, "export | cat | wc -l", &err, kHang), direct);
    EXPECT_EQ(err, "");
    EXPECT_EQ(printed(sh, "echo $?"), "0\n");
    ASSERT_NO_FATAL_FAILURE(expect_nothing_left(sh, fds));
}

INSTANTIATE_TEST_SUITE_P(Resources, UnusableTempDir,
                         ::testing::Values(TempDirCase{"TmpdirMissing", "TMPDIR=/nonexistent-dir",
                                                       "", SessionOptions::Tmpfs::kReadOnly},
                                           TempDirCase{"TmpReadOnly", "TMPDIR=/tmp", "/tmp",
                                                       SessionOptions::Tmpfs::kReadOnly},
                                           TempDirCase{"TmpFull", "TMPDIR=/tmp", "/tmp",
                                                       SessionOptions::Tmpfs::kFull}),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
}  // namespace e2e
