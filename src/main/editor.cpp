#include "main/editor.h"

#include <poll.h>       // ppoll
#include <setjmp.h>     // sigsetjmp, siglongjmp
#include <sys/ioctl.h>  // FIONREAD
#include <sys/stat.h>   // fstat
#include <termios.h>    // tcgetattr, tcsetattr
#include <unistd.h>     // read, isatty

#include <cerrno>
#include <csignal>
#include <cstdio>  // readline's headers need FILE
#include <cstdlib>
#include <cstring>  // memchr, memcpy
#include <readline/history.h>
#include <readline/readline.h>

#include "data/data.h"
#include "env/env.h"
#include "libqvx/libqvx.h"
#include "main/complete.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

// rl_replace_line and rl_redisplay are not async-signal-safe. The handlers call them directly
// only where readline's state is consistent: outside readline, or while it waits for a key.
// A key that lands while readline is busy with the previous one (in the middle of a redraw, say)
// is recorded instead and acted on just before readline reads its next byte, in the main flow.

namespace {
volatile sig_atomic_t pending_reset = 0;  // SIGINT or SIGQUIT awaiting its prompt reset
volatile sig_atomic_t in_readline = 0;
volatile sig_atomic_t paste_dropped = 0;  // set by the handlers, acted on in the main flow
bool reading_body = false;
volatile sig_atomic_t key_signals = 0;  // Ctrl-C and Ctrl-\ so far, counted by the handlers
constexpr int kAbortKey = 0x07;         // Ctrl-G: what leaves every mode of the line editor
constexpr int kAcceptKey = '\n';
constexpr const char *kPasteStart = "\033[200~";

// ---- accepting a line -----------------------------------------------------------------------

// Enter. When the line is a new one, not a line recalled from the history, its undo list is
// released here: readline would release it after the accept with a walk over the whole
// history, looking for entries that hold the list, which made every line of a long session
// cost more than the one before. Only a recalled line's list can be held by an entry, and that
// one readline still releases itself.
int accept_line(int count, int key) {
    if (current_history() == nullptr) {
        UNDO_LIST *undo = rl_undo_list;
        rl_undo_list = nullptr;
        while (undo != nullptr) {
            UNDO_LIST *next = undo->next;
            if (undo->what == UNDO_DELETE) {
                free(undo->text);
            }
            free(undo);
            undo = next;
        }
    }
    return rl_newline(count, key);
}

// Every key sequence bound to readline's own accept, in the editor's maps, also those an
// input file of the user's bound, goes to accept_line.
void bind_accept_line() {
    const Keymap maps[] = {emacs_standard_keymap, emacs_meta_keymap, emacs_ctlx_keymap,
                           vi_insertion_keymap, vi_movement_keymap};
    for (Keymap map : maps) {
        char **seqs = rl_invoking_keyseqs_in_map(rl_newline, map);
        if (seqs == nullptr) {
            continue;
        }
        for (char **seq = seqs; *seq != nullptr; ++seq) {
            rl_bind_keyseq_in_map(*seq, accept_line, map);
            free(*seq);
        }
        free(seqs);
    }
}

// ---- pasted blocks --------------------------------------------------------------------------

// What a paste held after its first line: the lines still to come, as if typed ahead. The next
// line is put into the editor before it reads a key, and accepted at once when it was whole.
struct t_paste {
    char *rest;  // owned; null when nothing is left
    size_t at;
};
t_paste paste{};
char *next_text = nullptr;  // owned: what the next call of readline starts with
bool next_whole = false;

void forget_paste() {
    free(paste.rest);
    paste = t_paste{};
    free(next_text);
    next_text = nullptr;
}

// Moves the next line of the paste, or its last unfinished piece, to next_text.
void take_pasted_line() {
    if (paste_dropped != 0) {
        paste_dropped = 0;
        forget_paste();
        return;
    }
    if (paste.rest == nullptr) {
        return;
    }
    const char *from = paste.rest + paste.at;
    const char *nl = qv_strchr(from, '\n');
    const size_t len = nl != nullptr ? static_cast<size_t>(nl - from) : qv_strlen(from);
    next_text = qv_substr(from, 0, len);
    if (next_text == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
        forget_paste();
        return;
    }
    next_whole = nl != nullptr;
    paste.at += len + (nl != nullptr ? 1 : 0);
    if (paste.rest[paste.at] == '\0') {
        free(paste.rest);
        paste = t_paste{};
    }
}

int start_with_next_text() {
    if (next_text != nullptr) {
        rl_insert_text(next_text);
        free(next_text);
        next_text = nullptr;
        if (next_whole) {
            rl_execute_next(kAcceptKey);
        }
    }
    return 0;
}

// Holds text[from, to) of the line buffer; null when memory runs out.
char *buffer_piece(int from, int to) {
    return qv_substr(rl_line_buffer, static_cast<unsigned int>(from),
                     static_cast<size_t>(to - from));
}

// A paste that holds a newline is taken as the keys it stands for: Enter accepts the line at
// its first newline, and each later line waits its turn. The text right of the cursor belongs
// to the first line, as Enter would have taken it.
int paste_lines(int count, int key) {
    const int start = rl_point;
    const int end_before = rl_end;
    const int result = rl_bracketed_paste_begin(count, key);
    const int pasted_end = start + (rl_end - end_before);
    const void *nl = memchr(rl_line_buffer + start, '\n', static_cast<size_t>(pasted_end - start));
    if (nl == nullptr) {
        return result;
    }
    const int first_end = static_cast<int>(static_cast<const char *>(nl) - rl_line_buffer);
    char *head = buffer_piece(0, first_end);
    char *tail = buffer_piece(pasted_end, rl_end);
    char *rest = buffer_piece(first_end + 1, pasted_end);
    char *first = head != nullptr && tail != nullptr ? qv_strjoin(head, tail) : nullptr;
    char *queued = nullptr;
    if (rest != nullptr && first != nullptr) {
        queued = paste.rest != nullptr ? qv_strjoin(rest, paste.rest + paste.at) : rest;
    }
    free(head);
    free(tail);
    if (queued == nullptr) {
        // Nothing of the paste is kept rather than a part of it run.
        free(rest);
        free(first);
        rl_delete_text(start, pasted_end);
        rl_point = start;
        qv_eprintf("\nostrel: malloc failed\n");
        rl_on_new_line();
        rl_redisplay();
        return 0;
    }
    if (queued != rest) {
        free(rest);
    }
    free(paste.rest);
    paste = t_paste{queued, 0};
    if (queued[0] == '\0') {
        forget_paste();
    }
    rl_replace_line(first, 0);
    free(first);
    rl_point = rl_end;
    rl_deactivate_mark();
    rl_redisplay();  // the line as Enter finds it
    return accept_line(1, kAcceptKey);
}

// ---- Ctrl-C and Ctrl-\ at the prompt ---------------------------------------------------------

// The text being edited is dropped with the cursor at its end first, so that on a line that
// wraps whatever is drawn next starts below all of it, not inside it.
void drop_line_from_its_end() {
    rl_point = rl_end;
    rl_redisplay();
    rl_replace_line("", 0);
}

void reset_prompt(int num) {
    if (num == SIGINT) {
        drop_line_from_its_end();
        // A mode left halfway (a key sequence, a numeric argument) may leave its keymap in
        // place: the fresh line starts from the edit mode's own.
        rl_set_keymap(rl_get_keymap_by_name(rl_get_keymap_name_from_edit_mode()));
        rl_on_new_line();
        qv_putchar_fd('\n', 1);
    } else {
        rl_replace_line("", 0);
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
bool key_read_inside_a_mode() {
    return in_readline != 0 && RL_ISSTATE(RL_STATE_READCMD) == 0;
}

// The line being read is given up: the interpreter is ending, or Ctrl-C abandoned the body.
bool line_given_up() {
    return qv_get_data()->ending_signal != 0 || (reading_body && *qv_get_heredoc() == kHeredocIdle);
}

// What standard input is, taken once: nothing ever puts another file on the interpreter's
// descriptor 0, so its kind holds for the whole session.
enum class Input { kTerminal, kFile, kOther };
Input input_kind = Input::kTerminal;

Input current_input() {
    if (isatty(0) == 1) {
        return Input::kTerminal;
    }
    struct stat st {};
    return fstat(0, &st) == 0 && S_ISREG(st.st_mode) ? Input::kFile : Input::kOther;
}

// Set while readline holds the terminal with reads that never wait (VMIN 0): the key reader
// then reads first and waits only when nothing was there.
bool reads_never_wait = false;
bool input_ready = false;  // the last wait saw input, so one read cannot wait
// What the terminal held unread at the last look, less the bytes read since: a paste is looked
// at once per stretch the terminal holds, not once per byte. 0 means look again. A key's
// signal (which empties the terminal's input), a wait and a new line all start it afresh.
int known_waiting = 0;

bool prepped_once = false;

void prep_terminal(int meta) {
    // Input that is no terminal has no modes to set: readline learns that at its first try
    // (and echoes the lines from then on); every later try would only ask the system again.
    if (input_kind != Input::kTerminal && prepped_once) {
        return;
    }
    prepped_once = true;
    rl_prep_terminal(meta);
    termios modes{};
    if (input_kind == Input::kTerminal && tcgetattr(0, &modes) == 0) {
        modes.c_cc[VMIN] = 0;
        modes.c_cc[VTIME] = 0;
        reads_never_wait = tcsetattr(0, TCSANOW, &modes) == 0;
    }
}

void deprep_terminal() {
    reads_never_wait = false;
    rl_deprep_terminal();  // the modes from before the prep, VMIN with them
}

// Waits for input with the keys' signals let in only while waiting, so that one landing just
// before the wait still ends it. False at end of input.
bool wait_for_input(int fd) {
    sigset_t keys;
    qv_handled_signal_set(&keys);
    sigset_t saved;
    sigprocmask(SIG_BLOCK, &keys, &saved);
    if (line_given_up() || pending_reset != 0) {
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        return true;  // acted on by the caller first
    }
    sigset_t waiting = saved;
    for (const int num : kHandledSignals) {
        sigdelset(&waiting, num);
    }
    known_waiting = 0;
    pollfd input{fd, POLLIN, 0};
    const int ready = ppoll(&input, 1, nullptr, &waiting);
    const int cause = errno;
    sigprocmask(SIG_SETMASK, &saved, nullptr);  // a signal held since the wait ended lands now
    if (ready < 0) {
        return cause == EINTR;
    }
    input_ready = true;
    // A terminal that hung up reads as nothing: that is its end.
    return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0 || !reads_never_wait;
}

// Whether a key can be read within the editor's own timeout (the one that tells a lone Escape
// from the start of a key sequence): readline's own test waits in pselect, which valgrind
// cannot follow through a signal.
int input_available() {
    if (input_kind == Input::kFile) {
        return 1;  // a regular file always reads at once, to its end included
    }
    const int usec = rl_set_keyboard_input_timeout(-1);  // -1 reads it without a change
    pollfd input{fileno(rl_instream), POLLIN, 0};
    return poll(&input, 1, usec / 1000) > 0 ? 1 : 0;
}

constexpr int kReadAKey = -2;  // before_read: nothing to hand over, a byte is to be read

// What comes before every read: leaving a mode, end of input once the line is given up, a
// pending prompt reset.
int before_read() {
    const bool given_up = line_given_up();
    if ((given_up || pending_reset == SIGINT) && key_read_inside_a_mode()) {
        silence_bell();
        rl_pending_input = 0;
        return kAbortKey;  // the rest follows once the mode is left
    }
    if (!key_read_inside_a_mode()) {
        restore_bell();
    }
    if (given_up) {
        pending_reset = 0;
        drop_line_from_its_end();
        return EOF;
    }
    run_pending_reset();
    return kReadAKey;
}

// Armed from the last test of the ending signal until the read returns: an ending signal that
// lands after the test, before the read has begun to wait, jumps back here, so the read never
// waits for input that may not come. Only this routine's own steps and the read are left so.
sigjmp_buf before_plain_read;
volatile sig_atomic_t plain_read_armed = 0;

// One byte, or -1 with errno EINTR once an ending signal came.
ssize_t read_unless_ending(int fd, unsigned char *c) {
    if (sigsetjmp(before_plain_read, 0) != 0) {
        errno = EINTR;
        return -1;
    }
    plain_read_armed = 1;
    ssize_t n = -1;
    if (qv_get_data()->ending_signal == 0) {
        n = read(fd, c, 1);
    } else {
        errno = EINTR;
    }
    plain_read_armed = 0;
    return n;
}

// Input that is no terminal: one plain read per byte, never more, since the programs started
// later read on from the same descriptor. The ending signals interrupt a read that waits (their
// handlers do not restart calls); Ctrl-C is acted on by its handler while readline waits here.
int read_plain_byte(int fd) {
    for (;;) {
        const int before = before_read();
        if (before != kReadAKey) {
            return before;
        }
        unsigned char c = 0;
        const ssize_t n = read_unless_ending(fd, &c);
        if (n == 1) {
            return c;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return EOF;
    }
}

// One read of a byte of the terminal, told apart from Ctrl-C and Ctrl-\ by the order the system
// gives them rather than by a clock. When the terminal raises a key's signal it throws away
// what it holds unread, so a byte that was waiting when the key came was typed before it, and
// one that came later was typed after. A key whose signal landed before the read is acted on
// first (key_first). One whose handler ran as the byte was read leaves the byte on either side:
// when bytes were already waiting as the read began it is taken for one of them, a paste the
// key cut short, and goes with the discarded line (typed_before); otherwise it came after the
// look, as a key typed after Ctrl-C does, and is kept.
struct t_key_read {
    bool key_first;
    bool typed_before;
    ssize_t n;
    int cause;  // errno of the read
};

t_key_read read_between_keys(int fd, unsigned char *c, sig_atomic_t signals_before) {
    t_key_read got{false, false, -1, 0};
    if (known_waiting <= 0 && ioctl(fd, FIONREAD, &known_waiting) != 0) {
        known_waiting = 1;  // unknown: a byte read as a key came then goes with the paste
    }
    if (key_signals != signals_before) {
        known_waiting = 0;
        got.key_first = true;
        return got;
    }
    const bool waiting = known_waiting > 0;
    got.n = read(fd, c, 1);
    got.cause = errno;
    if (key_signals != signals_before) {
        known_waiting = 0;
        got.typed_before = waiting;
    } else if (got.n == 1 && known_waiting > 0) {
        --known_waiting;
    } else if (got.n != 1) {
        known_waiting = 0;
    }
    return got;
}

// readline's own reader restarts its wait after every signal, so a hangup at the prompt
// would go unseen until the next key. This one waits with the signals let in, and gives end of
// input once the line is given up; it acts on a pending prompt reset before each read.
int getc_for_readline(FILE *stream) {
    const int fd = fileno(stream);
    if (input_kind != Input::kTerminal) {
        return read_plain_byte(fd);
    }
    for (;;) {
        const sig_atomic_t signals_before = key_signals;
        const int before = before_read();
        if (before != kReadAKey) {
            return before;
        }
        if (!reads_never_wait && !input_ready) {
            if (!wait_for_input(fd)) {
                return EOF;
            }
            continue;
        }
        unsigned char c = 0;
        const t_key_read got = read_between_keys(fd, &c, signals_before);
        if (got.key_first) {
            continue;  // a key's signal came before the byte: the key is acted on first
        }
        const ssize_t n = got.n;
        const int cause = got.cause;
        input_ready = false;
        if (n == 1 && got.typed_before) {
            continue;
        }
        if (n == 1) {
            return c;
        }
        if (n < 0 && cause != EINTR && cause != EAGAIN) {
            return EOF;
        }
        if (n == 0 && !reads_never_wait) {
            return EOF;
        }
        if (!wait_for_input(fd)) {
            return EOF;
        }
    }
}

// ---- Tab ---------------------------------------------------------------------------------
// The names of one completion, handed to readline one at a time (it frees each).
char **completion_names = nullptr;
size_t next_completion = 0;

char *hand_out_name(bool first, char **(*make)(const char *), const char *text) {
    if (first) {
        qv_freer_tab(completion_names);
        completion_names = make(text);
        next_completion = 0;
    }
    if (completion_names == nullptr || completion_names[next_completion] == nullptr) {
        free(completion_names);  // every name left has been handed out
        completion_names = nullptr;
        return nullptr;
    }
    return completion_names[next_completion++];
}

char **command_names(const char *prefix) {
    return qv_command_names(prefix, get_value_by_key("PATH", qv_get_data()->env));
}

char **variable_names(const char *prefix) {
    return qv_variable_names(prefix, qv_get_data()->env);
}

char *next_command(const char *text, int state) {
    return hand_out_name(state == 0, command_names, text);
}

char *next_variable(const char *text, int state) {
    return hand_out_name(state == 0, variable_names, text);
}

// Commands in a segment's first word, store names after a `$`, file names elsewhere (readline's
// own completion, which it falls back on when this gives nothing and leaves it to it).
char **complete(const char *text, int start, int end) {
    static_cast<void>(end);
    switch (qv_completion_kind(rl_line_buffer, start, text)) {
        case t_completion::kCommand:
            rl_attempted_completion_over = 1;
            return rl_completion_matches(text, next_command);
        case t_completion::kVariable:
            rl_attempted_completion_over = 1;
            return rl_completion_matches(text, next_variable);
        case t_completion::kNothing:
            rl_attempted_completion_over = 1;
            return nullptr;
        case t_completion::kFile:
            break;
    }
    return nullptr;
}

bool line_editor_started = false;  // readline has met the terminal once

char *edit_line(const char *prompt) {
    pending_reset = 0;  // a key meant for an earlier line is no business of this one
    take_pasted_line();
    if (line_editor_started && input_kind == Input::kTerminal) {
        rl_reset_screen_size();  // a program may have seen the window resized meanwhile
    }
    line_editor_started = true;
    in_readline = 1;
    known_waiting = 0;  // a program may have read from the terminal since the last line
    char *line = readline(prompt);
    in_readline = 0;
    free(next_text);  // not taken when readline met end of input at once
    next_text = nullptr;
    return line;
}
}  // namespace

char *qv_readline(const char *prompt) {
    char *line = edit_line(prompt);
    if (line != nullptr && line[0] != '\0') {
        add_history(line);
    }
    return line;
}

void qv_editor_interrupt(int num) {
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

void qv_editor_ending_signal() {
    if (plain_read_armed != 0) {
        plain_read_armed = 0;
        siglongjmp(before_plain_read, 1);
    }
}

void qv_editor_key_signal() {
    paste_dropped = 1;
    key_signals = key_signals + 1;
}

void qv_setup_line_editor() {
    input_kind = current_input();
    rl_catch_signals = 0;  // SIGINT and SIGQUIT stay with the interpreter's handlers
    rl_catch_sigwinch = input_kind == Input::kTerminal ? 1 : 0;  // no window to follow else
    rl_getc_function = getc_for_readline;
    rl_input_available_hook = input_available;
    rl_signal_event_hook = run_pending_reset;
    rl_startup_hook = start_with_next_text;
    rl_prep_term_function = prep_terminal;
    rl_deprep_term_function = deprep_terminal;
    rl_attempted_completion_function = complete;
    rl_initialize();
    bind_accept_line();
    rl_bind_keyseq_in_map(kPasteStart, paste_lines, emacs_standard_keymap);
    rl_bind_keyseq_in_map(kPasteStart, paste_lines, vi_insertion_keymap);
    rl_bind_keyseq_in_map(kPasteStart, paste_lines, vi_movement_keymap);
    qv_set_body_line_reader(qv_read_body_line);
}

bool qv_input_is_terminal() {
    return input_kind == Input::kTerminal;
}

void qv_release_line_editor() {
    forget_paste();
}

char *qv_read_body_line() {
    reading_body = true;
    char *line = edit_line("> ");
    reading_body = false;
    if (line == nullptr && *qv_get_heredoc() == kHeredocIdle && qv_get_data()->ending_signal == 0) {
        qv_putchar_fd('\n', 1);  // the terminal no longer echoes the key in the editor
    }
    return line;
}
