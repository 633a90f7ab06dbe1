// A program the end-to-end tests start from the interpreter when they need a child that does
// something on demand, to the terminal or with the signals it gets. One mode per run, named by the
// first argument:
//   raw-then-die      puts the terminal in raw mode without echo, then kills itself (SIGKILL)
//   take-terminal [WHO FATE [PROGRAM ARGS...]]
//                     makes a process group the terminal's foreground group and prints
//                     "pid N", N its id; WHO says whose group: "own" (the default), or
//                     "child", a child's of its own. FATE says what the group does then:
//                     "dies" (the default: every member is killed with SIGKILL), or "stays"
//                     (a member that holds no descriptor waits until it is killed). Then the
//                     helper kills itself with SIGKILL when the group is its own, or else
//                     exits (0 when its child was killed), or with FATE "stays" runs
//                     PROGRAM, when given, in its own place
//   new-session PROGRAM ARGS...
//                     runs PROGRAM in a session of its own, which has no controlling
//                     terminal; exits with its status
//   nonblock-input    makes its standard input non-blocking, then exits 0
//   size              prints the window size as "ROWSxCOLS"
//   wait-line         prints READY, then waits for a line on its input
//   outlive-ending    prints READY, then runs until SIGKILL; for each SIGHUP or SIGTERM it
//                     prints the signal's name and runs on
//   report-continue [stop-itself]
//                     prints READY, then runs until a signal ends it; each SIGCONT it gets
//                     (after a stop by Ctrl-Z, say) it reports with CONT. With stop-itself:
//                     once a SIGTSTP and then a SIGCONT came, it prints STOPPING and stops
//                     itself with SIGSTOP, as full-screen programs do once they handled the
//                     key; only a SIGCONT after that stop is reported, with CONT
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>  // TIOCGWINSZ
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

namespace {

[[noreturn]] void die_by_sigkill() {
    kill(getpid(), SIGKILL);
    _exit(99);  // not reached
}

int raw_then_die() {
    termios modes{};
    if (tcgetattr(0, &modes) != 0) {
        perror("child_helper: tcgetattr");
        return 1;
    }
    cfmakeraw(&modes);  // no ICANON, no ECHO, no ISIG, no ICRNL
    if (tcsetattr(0, TCSANOW, &modes) != 0) {
        perror("child_helper: tcsetattr");
        return 1;
    }
    die_by_sigkill();
}

// A member of the group that took the terminal, which keeps the group alive: it holds no
// descriptor, so the terminal's output ends when the session's own programs have gone.
[[noreturn]] void stay() {
    close_range(0, ~0U, 0);
    for (;;) {
        pause();
    }
}

// In the group's leader: the group becomes the terminal's foreground group.
bool take_for_own_group() {
    signal(SIGTTOU, SIG_IGN);  // a background group may then set the foreground group
    if (setpgid(0, 0) != 0 || tcsetpgrp(0, getpgrp()) != 0) {
        perror("child_helper: take the terminal");
        return false;
    }
    return true;
}

int take_terminal(int argc, char **argv) {
    const std::string_view who = argc > 2 ? argv[2] : "own";
    const bool stays = argc > 3 && std::string_view(argv[3]) == "stays";
    if (who == "own") {
        std::printf("pid %d\n", static_cast<int>(getpid()));
        std::fflush(stdout);
        if (!take_for_own_group()) {
            return 1;
        }
        if (stays && fork() == 0) {
            stay();
        }
        die_by_sigkill();
    }
    // The child tells through the pipe once the terminal is its group's.
    int ready[2];
    if (pipe(ready) != 0) {
        perror("child_helper: pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        if (!take_for_own_group()) {
            _exit(1);
        }
        std::printf("pid %d\n", static_cast<int>(getpid()));
        std::fflush(stdout);
        if (!stays) {
            die_by_sigkill();
        }
        (void)!write(ready[1], "", 1);
        stay();
    }
    close(ready[1]);
    char byte = 0;
    const bool taken = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    if (!stays) {
        int status = 0;
        waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL ? 0 : 1;
    }
    if (!taken) {
        return 1;
    }
    if (argc > 4) {
        execvp(argv[4], argv + 4);
        perror("child_helper: exec");
        return 127;
    }
    return 0;
}

int new_session(char **argv) {
    // A process group's leader cannot start a session: a child does.
    const pid_t child = fork();
    if (child == 0) {
        if (setsid() == -1) {
            perror("child_helper: setsid");
            _exit(1);
        }
        execvp(argv[2], argv + 2);
        perror("child_helper: exec");
        _exit(127);
    }
    int status = 0;
    if (child == -1 || waitpid(child, &status, 0) != child) {
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int nonblock_input() {
    const int flags = fcntl(0, F_GETFL);
    if (flags == -1 || fcntl(0, F_SETFL, flags | O_NONBLOCK) != 0) {
        perror("child_helper: fcntl");
        return 1;
    }
    return 0;
}

int print_size() {
    winsize size{};
    if (ioctl(0, TIOCGWINSZ, &size) != 0) {
        perror("child_helper: TIOCGWINSZ");
        return 1;
    }
    std::printf("%ux%u\n", size.ws_row, size.ws_col);
    return 0;
}

int wait_line() {
    std::printf("READY\n");
    std::fflush(stdout);
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') {
    }
    return 0;
}

void report_ending(int num) {
    const std::string_view seen = num == SIGHUP ? "SIGHUP\n" : "SIGTERM\n";
    (void)!write(1, seen.data(), seen.size());
}

int outlive_ending() {
    struct sigaction report {};
    report.sa_handler = report_ending;
    sigemptyset(&report.sa_mask);
    sigaction(SIGHUP, &report, nullptr);
    sigaction(SIGTERM, &report, nullptr);
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}

void report_continue(int) {
    (void)!write(1, "CONT\n", 5);
}

// Ctrl-Z's signal, the continue the interpreter answers it with, then a stop of its own: only
// a continue after that is reported.
int stop_itself_after_the_key() {
    sigset_t tstp;
    sigset_t cont;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    sigset_t both = tstp;
    sigaddset(&both, SIGCONT);
    sigprocmask(SIG_BLOCK, &both, nullptr);  // taken by sigwaitinfo, never by a handler
    std::printf("READY\n");
    std::fflush(stdout);
    sigwaitinfo(&tstp, nullptr);
    sigwaitinfo(&cont, nullptr);
    (void)!write(1, "STOPPING\n", 9);
    raise(SIGSTOP);
    sigwaitinfo(&cont, nullptr);
    (void)!write(1, "CONT\n", 5);
    for (;;) {
        pause();
    }
}

int report_continue_until_ended() {
    struct sigaction report {};
    report.sa_handler = report_continue;
    sigemptyset(&report.sa_mask);
    sigaction(SIGCONT, &report, nullptr);
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) {
        pause();
    }
}

}  // namespace

int main(int argc, char **argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "raw-then-die") {
        return raw_then_die();
    }
    if (mode == "take-terminal") {
        return take_terminal(argc, argv);
    }
    if (mode == "new-session" && argc > 2) {
        return new_session(argv);
    }
    if (mode == "nonblock-input") {
        return nonblock_input();
    }
    if (mode == "size") {
        return print_size();
    }
    if (mode == "wait-line") {
        return wait_line();
    }
    if (mode == "outlive-ending") {
        return outlive_ending();
    }
    if (mode == "report-continue") {
        return argc > 2 && std::string_view(argv[2]) == "stop-itself"
                   ? stop_itself_after_the_key()
                   : report_continue_until_ended();
    }
    std::fprintf(stderr, "child_helper: unknown mode '%.*s'\n", static_cast<int>(mode.size()),
                 mode.data());
    return 2;
}
