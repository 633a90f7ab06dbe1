#include "main/main.h"

#include <cerrno>
#include <csignal>

#include "data/signals.h"
#include "process/process.h"
#include "utils/utils.h"

// Every handler here only records, in the cells of data/signals.h, and the ending one also
// passes its signal on to the running line's programs with kill: nothing else is safe while
// the main flow may be anywhere, inside malloc or the line editor included. The handled
// signals are blocked except inside the waits that let them in, which then act on the cells.

void qv_hangup(int num) {
    const int saved_errno = errno;
    t_data *data = qv_get_data();
    if (data->ending_signal == 0) {
        data->ending_signal = num;
    }
    // The programs of the running line go with the interpreter, stopped ones too.
    qv_signal_programs(num);
    qv_signal_programs(SIGCONT);
    errno = saved_errno;
}

int qv_hangup_signal() {
    return qv_get_data()->ending_signal;
}

void qv_end_by_hangup() {
    const int num = qv_get_data()->ending_signal;
    signal(num, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, num);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(num);
}

void qv_ctrlc(int num) {
    qv_signal_cells()->key = num;
}

void qv_quit(int num) {
    t_signal_cells *cells = qv_signal_cells();
    if (cells->key != SIGINT) {
        cells->key = num;  // Ctrl-C's fresh line is the stronger of the two
    }
}

namespace {
void record_stop(int) {
    qv_signal_cells()->stop = 1;
}

void record_resize(int) {
    qv_signal_cells()->resized = 1;
}

void install(int num, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    qv_handled_signal_set(&action.sa_mask);  // one handler at a time: none loses another's cell
    action.sa_flags = SA_RESTART;  // the waits that let them in end whatever the flag says
    sigaction(num, &action, nullptr);
}
}  // namespace

void qv_install_signals() {
    qv_block_handled_signals();
    install(SIGINT, qv_ctrlc);
    install(SIGQUIT, qv_quit);
    install(SIGHUP, qv_hangup);
    install(SIGTERM, qv_hangup);
    // There is no job control: a stop key is recorded, and programs it stopped are continued.
    install(SIGTSTP, record_stop);
    install(SIGWINCH, record_resize);
    qv_catch_children();
    // A background read or write of the terminal is handled where the interpreter takes it.
    qv_ignore_signal(SIGTTIN);
    qv_ignore_signal(SIGTTOU);
}
