// Storms of SIGINT, SIGQUIT and SIGWINCH sent to the interpreter at a terminal, thousands at a
// time: while it starts, at the prompt, in a here-document body and while programs and helpers
// run. Whatever the signals land on, the interpreter lives on, no memory fault is reported,
// the next line runs and the session ends cleanly. Each storm is a fixed number of signals;
// nothing is typed until it has ended, since a key drops what was typed before it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>     // sched_yield
#include <sys/stat.h>  // mkfifo
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"

namespace e2e {
namespace {

const std::vector<int> kAllKeys = {SIGINT, SIGQUIT, SIGWINCH};
const std::vector<int> kKeysThatKeepTheLine = {SIGQUIT, SIGWINCH};  // in a body
const std::vector<int> kWindowOnly = {SIGWINCH};
constexpr int kStormSize = 3000;
constexpr int kLongStormSize = 20000;  // about half of a start with many variables

// A field of /proc/PID/status ("SigCgt:", "State:"...); empty when there is none.
std::string status_field(pid_t pid, const std::string &name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string field;
    while (status >> field) {
        if (field == name) {
            std::string value;
            status >> value;
            return value;
        }
    }
    return "";
}

bool in_mask(const std::string &hex, int sig) {
    return !hex.empty() && ((std::stoull(hex, nullptr, 16) >> (sig - 1)) & 1) != 0;
}

// Whether every signal of a storm has reached the interpreter's handlers: none of them is
// pending any more (or it has ended, and takes none). Until then a signal the interpreter
// holds blocked may still be acted on after a key typed now, and drop it.
bool storm_taken(pid_t pid, const std::vector<int> &signals) {
    if (status_field(pid, "State:") == "Z") {
        return true;
    }
    const std::string shared = status_field(pid, "ShdPnd:");
    const std::string own = status_field(pid, "SigPnd:");
    for (const int sig : signals) {
        if (in_mask(shared, sig) || in_mask(own, sig)) {
            return false;
        }
    }
    return true;
}

// Sends count signals, the given ones in turn, to the interpreter from a thread of the test,
// reading the terminal meanwhile so that the interpreter never waits to write. The thread is
// joined before this returns, and the interpreter has taken every signal.
void storm(PtySession &sh, const std::vector<int> &signals, int count = kStormSize) {
    std::atomic<bool> done{false};
    const pid_t pid = sh.pid();
    std::thread sender([&done, &signals, pid, count] {
        for (int i = 0; i < count; ++i) {
            kill(pid, signals[static_cast<size_t>(i) % signals.size()]);
            sched_yield();  // spreads the storm over what the interpreter does meanwhile
        }
        done = true;
    });
    while (!done) {
        sh.drain(10ms);
    }
    sender.join();
    EXPECT_TRUE(poll_until([&sh, &signals] {
        sh.drain(0ms);
        return storm_taken(sh.pid(), signals);
    })) << "signals of the storm are still pending";
}

// What the sanitizers, the allocator and the interpreter's own memory messages write.
constexpr const char *kMemoryReports[] = {"Sanitizer", "runtime error", "malloc",
                                          "free(): ", "corrupted"};

std::string tail_of(const PtySession &sh) {
    const std::string screen = sh.screen();
    return screen.substr(screen.size() > 400 ? screen.size() - 400 : 0);
}

// After a storm: the interpreter runs a marker line, and nothing it or its children wrote
// tells of a memory fault.
void expect_unharmed(PtySession &sh) {
    EXPECT_TRUE(sh.sync()) << "no marker line ran; the terminal ends with:\n" << tail_of(sh);
    const std::string seen = sh.err() + "\n" + sh.screen();
    for (const char *report : kMemoryReports) {
        EXPECT_EQ(seen.find(report), std::string::npos) << report << " in:\n" << sh.err();
    }
}

// Ctrl-D at the prompt ends the session with a status, not by a signal.
void expect_clean_end(PtySession &sh) {
    sh.type(kCtrlD);
    EXPECT_NE(sh.wait_exit(), -1) << "ended by signal " << sh.exit_signal() << "\n" << tail_of(sh);
}

// Whether the interpreter has its handlers of both keys in place.
bool catches_the_keys(pid_t pid) {
    const std::string caught = status_field(pid, "SigCgt:");
    return in_mask(caught, SIGINT) && in_mask(caught, SIGQUIT);
}

// Start-up with 50,000 imported variables, whose store is built after the handlers are in:
// a key's handler that reached the line editor or the allocator then met the main flow in
// the middle of an allocation. Before the handlers are in, a key's default action would end
// the interpreter as it ends any program, so the storm begins once they are. Several starts,
// since the storm may land on a different step each time.
TEST(Storm, WhileStartingWithManyImportedVariables) {
    if (under_valgrind()) {
        GTEST_SKIP() << "valgrind catches every signal itself: the interpreter's own handlers "
                        "cannot be seen going in";
    }
    constexpr int kStarts = 6;
    SessionOptions options;
    for (int i = 0; i < 50000; ++i) {
        options.env.push_back("IMPORTED_" + std::to_string(i) + "=value " + std::to_string(i));
    }
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        PtySession sh(options);
        ASSERT_TRUE(poll_until([&sh] { return catches_the_keys(sh.pid()); }, 60s))
            << "the key handlers never came\n"
            << tail_of(sh);
        storm(sh, kAllKeys, kLongStormSize);
        expect_unharmed(sh);
        EXPECT_EQ(output_of(sh, "echo $IMPORTED_49999"), "value 49999\n");
        expect_clean_end(sh);
        if (HasFailure()) {
            break;  // one start that went wrong tells it all
        }
    }
}

TEST(Storm, AtThePrompt) {
    PtySession sh;
    ASSERT_TRUE(sh.expect_prompt());
    sh.type("echo typed before");
    ASSERT_TRUE(sh.expect("echo typed before"));
    storm(sh, kAllKeys);
    expect_unharmed(sh);
    EXPECT_EQ(sh.screen().find("\ntyped before\n"), std::string::npos) << "the dropped line ran";
    expect_clean_end(sh);
}

// SIGINT gives the body up; the other two leave it as it was, to be read to its end.
TEST(Storm, InAHereDocumentBody) {
    for (const bool with_sigint : {false, true}) {
        SCOPED_TRACE(with_sigint ? "with SIGINT" : "SIGQUIT and SIGWINCH");
        PtySession sh;
        ASSERT_TRUE(sh.expect_prompt());
        sh.line("cat << E");
        ASSERT_TRUE(sh.expect("> "));
        sh.line("first");
        ASSERT_TRUE(sh.expect("first\n> "));
        storm(sh, with_sigint ? kAllKeys : kKeysThatKeepTheLine);
        if (!with_sigint) {
            sh.line("last");
            sh.line("E");
            EXPECT_TRUE(sh.expect("first\nlast\n" + PtySession::prompt_for(sh.dir())))
                << tail_of(sh);
        }
        expect_unharmed(sh);
        expect_clean_end(sh);
    }
}

// A pipeline whose programs hold on until the test opens the FIFO gate: a relay helper holds
// what a built-in wrote (more than a pipe takes), or a feeder holds a large body. With
// SIGWINCH alone the line runs to its end and every byte arrives; with the keys the programs
// may be ended, and the interpreter must be unharmed all the same.
TEST(Storm, WhileProgramsAndHelpersRun) {
    const std::string big(70000, 'x');
    const struct {
        const char *name;
        const char *line;
        std::vector<std::string> body;
        size_t cats;  // programs named cat in the line
    } cases[] = {
        {"relay of a built-in", "echo $BIG | cat gate - > f", {}, 1},
        {"feeder of a body", "cat << E | cat gate - > f", {"$BIG", "E"}, 2},
    };
    for (const auto &c : cases) {
        for (const bool keys : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (keys ? ", all keys" : ", SIGWINCH alone"));
            SessionOptions options;
            options.env = {"BIG=" + big};
            PtySession sh(options);
            const std::string gate = sh.dir() + "/gate";
            ASSERT_EQ(mkfifo(gate.c_str(), 0644), 0);
            ASSERT_TRUE(sh.expect_prompt());
            sh.line(c.line);
            for (const std::string &line : c.body) {
                sh.line(line);
            }
            ASSERT_TRUE(sh.wait_children("cat", c.cats)) << tail_of(sh);
            storm(sh, keys ? kAllKeys : kWindowOnly);
            // Opened without waiting: when the storm ended the reader, nobody has it open.
            const int opened = open(gate.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (opened != -1) {
                close(opened);  // the reader meets the end of the gate, then reads its input
            }
            if (!keys) {
                ASSERT_NE(opened, -1) << "the reader of the gate is gone";
                EXPECT_TRUE(sh.expect_prompt()) << tail_of(sh);
                const std::string written = contents(sh.dir() + "/f");
                EXPECT_EQ(written.size(), big.size() + 1);
                EXPECT_TRUE(written == big + "\n") << "other bytes than were written";
            }
            expect_unharmed(sh);
            expect_clean_end(sh);
        }
    }
}

}  // namespace
}  // namespace e2e
