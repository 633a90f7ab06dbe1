#include <poll.h>      // POLLIN
#include <sys/stat.h>  // fstat
#include <termios.h>   // tcgetattr, tcsetattr
#include <unistd.h>    // read, isatty

#include <cerrno>
#include <csignal>
#include <cstdio>  // readline's headers need FILE
#include <ctime>   // timespec
#include <readline/readline.h>

#include "data/data.h"
#include "data/signals.h"
#include "main/editor_parts.h"
#include "redirection/redirection.h"

// The key reader. The handled signals are blocked while it works and let in only while it
// waits for input, so what a signal asks for is done here, in the main flow, before the next
// byte is read: nothing of the editor is touched from a handler.

namespace editor {
namespace {
Input kind = Input::kTerminal;

Input current_input() {
    if (isatty(0) == 1) {
        return Input::kTerminal;
    }
    struct stat st {};
    return fstat(0, &st) == 0 && S_ISREG(st.st_mode) ? Input::kFile : Input::kOther;
}

constexpr int kAbortKey = 0x07;  // Ctrl-G: what leaves every mode of the line editor
constexpr int kReadAKey = -2;    // act_on_signals: nothing to hand over, a byte is to be read

// Set while the editor holds the terminal with reads that never wait (VMIN 0): a read then
// cannot block while the signals are blocked, even when a key threw away what a wait saw.
bool reads_never_wait = false;
bool prepped_once = false;

void prep_terminal(int meta) {
    // Input that is no terminal has no modes to set: the editor learns that at its first try
    // (and echoes the lines from then on); every later try would only ask the system again.
    if (kind != Input::kTerminal && prepped_once) {
        return;
    }
    prepped_once = true;
    rl_prep_terminal(meta);
    termios modes{};
    if (kind == Input::kTerminal && tcgetattr(0, &modes) == 0) {
        modes.c_cc[VMIN] = 0;
        modes.c_cc[VTIME] = 0;
        reads_never_wait = tcsetattr(0, TCSANOW, &modes) == 0;
    }
}

void deprep_terminal() {
    reads_never_wait = false;
    rl_deprep_terminal();  // the modes from before the prep, VMIN with them
}

enum class Wait { kReady, kSignal, kEnd };

// Waits for input, or until a timeout (null: none), with the handled signals let in for the
// wait only, so that one that came before it still ends it.
Wait wait_for_input(int fd, const timespec *timeout) {
    short revents = 0;
    const t_wait waited = qv_wait_readable(fd, timeout, &revents);
    if (waited != t_wait::kReadable) {
        return waited == t_wait::kSignalled ? Wait::kSignal : Wait::kEnd;
    }
    // A terminal that hung up reads as nothing, for ever: that is its end. Any other input
    // shows its end by a read of nothing.
    if (kind == Input::kTerminal &&
        ((revents & POLLIN) == 0 || (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)) {
        return Wait::kEnd;
    }
    return Wait::kReady;
}

// What a pipe or the terminal holds unread: a key's signal, which empties the terminal, and a
// new line (a program may have read from the same input) start it afresh.
t_unread unread;

// Whether a key can be read within the editor's own timeout (the one that tells a lone Escape
// from the start of a key sequence, or none when the editor only asks whether more typed text
// is there). A signal ends the wait: the key reader acts on it next.
int input_available() {
    const int fd = fileno(rl_instream);
    if (kind == Input::kFile || unread.any(fd)) {
        return 1;  // a regular file always reads at once, to its end included
    }
    const int usec = rl_set_keyboard_input_timeout(-1);  // -1 reads it without a change
    if (usec <= 0) {
        return 0;
    }
    const timespec timeout{usec / 1000000, (usec % 1000000) * 1000L};
    return wait_for_input(fd, &timeout) == Wait::kReady ? 1 : 0;
}

// The line being read is given up: the interpreter is ending, or Ctrl-C abandoned the body.
bool line_given_up(int key) {
    return qv_get_data()->ending_signal != 0 ||
           (reading_body() && (key == SIGINT || qv_heredoc_is(t_heredoc_state::kIdle)));
}

// What the recorded signals ask for, before every read: a new window size taken; a paste being
// read ended; a mode left; end of input once the line is given up; the prompt reset after a
// key. kReadAKey when a byte is to be read, else what to hand the editor.
int act_on_signals() {
    t_signal_cells *cells = qv_signal_cells();
    if (cells->resized != 0) {
        cells->resized = 0;
        if (kind == Input::kTerminal) {
            rl_resize_terminal();
        }
    }
    const int key = cells->key;
    const bool given_up = line_given_up(key);
    if ((given_up || key != 0) && in_paste_reader()) {
        return paste_end_byte();  // the paste is dropped whole once its reader returns
    }
    if (key != 0) {
        forget_paste();  // the lines still to come go, as the terminal throws away typed keys
        unread.forget();
    }
    if ((given_up || key == SIGINT) && key_read_inside_a_mode()) {
        silence_bell();
        rl_pending_input = 0;
        return kAbortKey;  // the rest follows once the mode is left
    }
    if (!key_read_inside_a_mode()) {
        restore_bell();
    }
    if (given_up) {
        if (key == SIGINT && reading_body()) {
            static_cast<void>(qv_take_key());
            qv_set_heredoc(t_heredoc_state::kIdle);  // the body is abandoned
        }
        drop_line_from_its_end();
        return EOF;
    }
    if (key != 0) {
        reset_prompt(qv_take_key());
    }
    return kReadAKey;
}

// End of input, or the end marker while the editor's paste reader reads: given end of input,
// that reader leaves its text without a terminator.
int end_of_input() {
    return in_paste_reader() ? paste_end_byte() : EOF;
}

// True when a key or an ending signal came while a byte was read. The terminal throws away what
// it holds when it sends a key's signal, and a key that came before the read is acted on
// before it, so the byte was most likely read before the key came; it was read before the key
// was acted on in any case, and goes with the line the key throws away.
bool key_came_meanwhile() {
    return qv_take_pending_signals() &&
           (qv_signal_cells()->key != 0 || qv_get_data()->ending_signal != 0);
}

// Input that is no terminal: one plain read per byte, never more, since the programs started
// later read on from the same descriptor. A pipe is read without a wait only while it holds
// bytes, else once a wait saw it readable; one left non-blocking by whoever made it is waited
// on, never taken for its end.
int read_plain_byte(int fd) {
    for (;;) {
        const int act = act_on_signals();
        if (act != kReadAKey) {
            return act;
        }
        if (kind == Input::kOther && !unread.any(fd)) {
            const Wait waited = wait_for_input(fd, nullptr);
            if (waited == Wait::kSignal) {
                continue;
            }
            if (waited == Wait::kEnd) {
                return end_of_input();
            }
        }
        unsigned char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n == 1) {
            unread.took(1);
            return c;
        }
        unread.forget();
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        return end_of_input();
    }
}

int getc_for_readline(FILE *stream) {
    const int fd = fileno(stream);
    if (kind != Input::kTerminal) {
        return read_plain_byte(fd);
    }
    bool ready = false;  // a wait saw input, so a read that may wait will not
    for (;;) {
        const int act = act_on_signals();
        if (act != kReadAKey) {
            return act;
        }
        if (!reads_never_wait && !ready) {
            const Wait waited = wait_for_input(fd, nullptr);
            if (waited == Wait::kEnd) {
                return end_of_input();
            }
            ready = waited == Wait::kReady;
            continue;
        }
        ready = false;
        if (qv_take_pending_signals()) {
            continue;  // a key that came before the read is acted on first
        }
        unsigned char c = 0;
        const ssize_t n = read(fd, &c, 1);
        const int cause = errno;
        if (n == 1) {
            unread.took(1);
            if (key_came_meanwhile()) {
                continue;
            }
            return c;
        }
        unread.forget();
        if (n < 0 && cause != EINTR && cause != EAGAIN) {
            return end_of_input();
        }
        if (n == 0 && !reads_never_wait) {
            return end_of_input();
        }
        if (wait_for_input(fd, nullptr) == Wait::kEnd) {
            return end_of_input();
        }
    }
}
}  // namespace

Input input_kind() {
    return kind;
}

void start_line() {
    unread.forget();
    // An ending signal that came while the last line ran, with no wait since, is seen now.
    static_cast<void>(qv_take_pending_signals());
}

void set_up_keys() {
    kind = current_input();
    rl_getc_function = getc_for_readline;
    rl_input_available_hook = input_available;
    rl_prep_term_function = prep_terminal;
    rl_deprep_term_function = deprep_terminal;
}

}  // namespace editor
