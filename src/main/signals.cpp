#include "main/main.h"

#include <sys/select.h>  // pselect
#include <unistd.h>      // close, read

#include <cerrno>
#include <csignal>
#include <cstdio>  // readline's headers need FILE
#include <readline/readline.h>

#include "libqvx/libqvx.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

// rl_replace_line and rl_redisplay are not async-signal-safe. The handlers call them directly
// only where readline's state is consistent: outside readline, or while it waits for a key.
// A key that lands while readline is busy with the previous one (in the middle of a redraw, say)
// is recorded instead and acted on just before readline reads its next byte, in the main flow.

namespace {
volatile sig_atomic_t pending_reset = 0;  // SIGINT or SIGQUIT awaiting its prompt reset
volatile sig_atomic_t in_readline = 0;
constexpr int kAbortKey = 0x07;  // Ctrl-G: what leaves every mode of the line editor

void reset_prompt(int num) {
    if (num == SIGINT) {
        // The cursor goes to the end of the text first, so that on a line that wraps the
        // fresh prompt starts below all of it, not inside it.
        rl_point = rl_end;
        rl_redisplay();
    }
    rl_replace_line("", 0);
    if (num == SIGINT) {
        // A mode left halfway (a key sequence, a numeric argument) may leave its keymap in
        // place: the fresh line starts from the edit mode's own.
        rl_set_keymap(rl_get_keymap_by_name(rl_get_keymap_name_from_edit_mode()));
        rl_on_new_line();
        qv_putchar_fd('\n', 1);
    }
    rl_redisplay();
}

bool readline_is_safe() {
    return in_readline == 0 || RL_ISSTATE(RL_STATE_READCMD) != 0;
}

// The bell the editor rings when a mode is left that way is no part of Ctrl-C; the user's own
// setting comes back once the editor reads a key again.
char saved_bell[16] = "";

// Called from the SIGINT handler as well: it only copies bytes and sets the editor's variable.
void silence_bell() {
    if (saved_bell[0] == '\0') {
        const char *now = rl_variable_value("bell-style");
        const char *from = now != nullptr ? now : "audible";
        size_t i = 0;
        for (; from[i] != '\0' && i + 1 < sizeof saved_bell; ++i) {
            saved_bell[i] = from[i];
        }
        saved_bell[i] = '\0';
    }
    rl_variable_bind("bell-style", "none");
}

void restore_bell() {
    if (saved_bell[0] != '\0') {
        rl_variable_bind("bell-style", saved_bell);
        saved_bell[0] = '\0';
    }
}

// A mode of the line editor that its abort key leaves.
bool in_a_mode() {
    return RL_ISSTATE(RL_STATE_ISEARCH | RL_STATE_NSEARCH | RL_STATE_NUMERICARG |
                      RL_STATE_MULTIKEY | RL_STATE_MOREINPUT | RL_STATE_COMPLETING) != 0;
}

// The prompt branch of both handlers.
void prompt_key(int num) {
    if (readline_is_safe()) {
        reset_prompt(num);
        return;
    }
    pending_reset = num;
    if (num == SIGINT && in_readline != 0 && in_a_mode()) {
        // Taken before any key already waiting in the editor's own buffer, so that a mode it
        // may be in is left before a key typed after Ctrl-C reaches it.
        silence_bell();
        rl_pending_input = kAbortKey;
    }
}

int run_pending_reset() {
    const int num = pending_reset;
    if (num != 0) {
        pending_reset = 0;
        reset_prompt(num);
    }
    return 0;
}

// A key read while no top-level command is being read belongs to a mode (an incremental
// search, a numeric argument, a completion question, the rest of a key sequence): Ctrl-C must
// leave it before the fresh prompt, or the keys typed next would go on feeding it.
bool in_editor_mode() {
    return in_readline != 0 && RL_ISSTATE(RL_STATE_READCMD) == 0;
}

// readline's own reader restarts its wait after every signal, so a hangup at the prompt
// would go unseen until the next key. This one lets SIGHUP and SIGTERM in only while it waits,
// and gives end of input once one came; it acts on a pending prompt reset before each wait.
int getc_for_readline(FILE *stream) {
    const int fd = fileno(stream);
    // The keys' signals too are let in only while waiting: one that lands between a wait and
    // its read must be acted on before the key after it is taken.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGHUP);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGQUIT);
    for (;;) {
        if (pending_reset == SIGINT && in_editor_mode()) {
            silence_bell();
            rl_pending_input = 0;
            return kAbortKey;  // the reset follows once the mode is left
        }
        if (!in_editor_mode()) {
            restore_bell();
        }
        run_pending_reset();
        sigset_t saved;
        sigprocmask(SIG_BLOCK, &ending, &saved);
        if (qv_get_data()->ending_signal != 0) {
            sigprocmask(SIG_SETMASK, &saved, nullptr);
            return EOF;
        }
        sigset_t waiting = saved;
        sigdelset(&waiting, SIGHUP);
        sigdelset(&waiting, SIGTERM);
        sigdelset(&waiting, SIGINT);
        sigdelset(&waiting, SIGQUIT);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        const int ready = pselect(fd + 1, &readable, nullptr, nullptr, nullptr, &waiting);
        const int cause = errno;
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        if (ready < 0) {
            if (cause == EINTR) {
                continue;
            }
            return EOF;
        }
        sigprocmask(SIG_BLOCK, &ending, nullptr);
        if (pending_reset != 0 || qv_get_data()->ending_signal != 0) {
            sigprocmask(SIG_SETMASK, &saved, nullptr);
            continue;  // a key's signal came with the wait's end: it goes first
        }
        unsigned char c = 0;
        const ssize_t n = read(fd, &c, 1);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        if (n == 1) {
            return c;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return EOF;
    }
}
}  // namespace

namespace {
// A body being read is given up: its input is closed (never descriptor 0 itself) and the
// reader finds the cell idle after its read fails. False when no body is being read.
bool abandon_heredoc() {
    volatile int *heredoc = qv_get_heredoc();
    if (*heredoc == kHeredocIdle) {
        return false;
    }
    if (*heredoc != kHeredocOnStdin) {
        close(*heredoc);
    }
    *heredoc = kHeredocIdle;
    return true;
}
}  // namespace

void qv_hangup(int num) {
    const int saved_errno = errno;
    t_data *data = qv_get_data();
    if (data->ending_signal == 0) {
        data->ending_signal = num;
    }
    // The programs of the running line go with the interpreter; a body being read ends.
    qv_signal_programs(num);
    abandon_heredoc();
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

namespace {
// An open that waits for a peer is given up, and nothing else happens.
bool cancel_open() {
    volatile sig_atomic_t *cell = qv_get_open_cell();
    if (*cell != kOpenWaiting) {
        return false;
    }
    *cell = kOpenCancelled;
    return true;
}
}  // namespace

void qv_ctrlc(int num) {
    const int saved_errno = errno;
    if (cancel_open()) {
        errno = saved_errno;
        return;
    }
    t_data *data = qv_get_data();
    if (!abandon_heredoc()) {
        if (data->child_pid > 1) {
            kill(data->child_pid, num);
            data->child_pid = 0;
            qv_putchar_fd('\n', 1);
        } else {
            prompt_key(num);
        }
    }
    errno = saved_errno;
}

void qv_quit(int num) {
    const int saved_errno = errno;
    if (cancel_open()) {
        errno = saved_errno;
        return;
    }
    t_data *data = qv_get_data();
    if (data->child_pid > 1) {
        kill(data->child_pid, num);
        qv_printf("Quit (core dumped)\n");
        data->child_pid = 0;
    } else {
        prompt_key(num);
    }
    errno = saved_errno;
}

void qv_install_signals() {
    // glibc's signal keeps the handler installed and restarts interrupted calls.
    signal(SIGINT, qv_ctrlc);
    signal(SIGQUIT, qv_quit);
    signal(SIGHUP, qv_hangup);
    signal(SIGTERM, qv_hangup);
    // Without job control, stopping would leave the line editor's terminal to whoever runs
    // next; Ctrl-Z at the prompt or in a body does nothing, and programs get it back.
    qv_ignore_signal(SIGTSTP);
    qv_ignore_signal(SIGTTIN);
    qv_ignore_signal(SIGTTOU);
}

void qv_setup_line_editor() {
    rl_catch_signals = 0;  // SIGINT and SIGQUIT stay with the handlers above
    rl_getc_function = getc_for_readline;
    rl_signal_event_hook = run_pending_reset;
}

namespace {
bool line_editor_started = false;  // readline has met the terminal once
}  // namespace

char *qv_readline(const char *prompt) {
    pending_reset = 0;  // a key meant for an earlier line is no business of this one
    if (line_editor_started && isatty(0) == 1) {
        rl_reset_screen_size();  // a program may have seen the window resized meanwhile
    }
    line_editor_started = true;
    in_readline = 1;
    char *line = readline(prompt);
    in_readline = 0;
    return line;
}
