// A program the end-to-end tests start from the interpreter when they need a child that does
// something to the terminal on demand. One mode per run, named by the first argument:
//   raw-then-die      puts the terminal in raw mode without echo, then kills itself (SIGKILL)
//   take-terminal     prints "pid N", makes a process group of its own the terminal's
//                     foreground group, then kills itself (SIGKILL)
//   size              prints the window size as "ROWSxCOLS"
//   wait-line         prints READY, then waits for a line on its input
//   outlive-ending    prints READY, then runs until SIGKILL; for each SIGHUP or SIGTERM it
//                     prints the signal's name and runs on
//   report-continue   prints READY, then runs until a signal ends it; each SIGCONT it gets
//                     (after a stop by Ctrl-Z, say) it reports with CONT
#include <signal.h>
#include <sys/ioctl.h>  // TIOCGWINSZ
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

int take_terminal() {
    std::printf("pid %d\n", static_cast<int>(getpid()));
    std::fflush(stdout);
    signal(SIGTTOU, SIG_IGN);  // a background group may then set the foreground group
    if (setpgid(0, 0) != 0 || tcsetpgrp(0, getpgrp()) != 0) {
        perror("child_helper: take the terminal");
        return 1;
    }
    die_by_sigkill();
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
        return take_terminal();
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
        return report_continue_until_ended();
    }
    std::fprintf(stderr, "child_helper: unknown mode '%.*s'\n", static_cast<int>(mode.size()),
                 mode.data());
    return 2;
}
