#include "main/editor.h"

#include <csignal>
#include <cstdio>  // readline's headers need FILE
#include <cstdlib>
#include <readline/history.h>
#include <readline/readline.h>

#include "data/data.h"
#include "data/signals.h"
#include "libqvx/libqvx.h"
#include "main/editor_parts.h"
#include "main/main.h"
#include "redirection/redirection.h"

// The editor's hooks and its prompt: everything here runs in the main flow, from the key
// reader or the waiter, never from a signal handler.

namespace editor {
namespace {
bool in_readline = false;
bool body = false;
bool line_editor_started = false;  // the editor has met the terminal once

// The bell style the user had before Ctrl-C silenced it; empty while it is not silenced.
char saved_bell[16] = "";

// A fresh line starts in the edit mode's own keymap: the insert one in vi mode, whatever mode
// a key sequence or a numeric argument left halfway.
void fresh_keymap() {
    if (rl_editing_mode == 0) {  // vi
        rl_set_keymap(vi_insertion_keymap);
        rl_vi_insertion_mode(1, 'i');
    } else {
        rl_set_keymap(emacs_standard_keymap);
    }
}

// The fresh line is a new one at the end of the history: the line that was being typed when the
// history was walked, which Down would bring back, goes, and so do the edits of the discarded
// text, which undo would bring back.
void forget_the_walk() {
    // It is kept aside from the first step off the end of the history until the walk comes
    // back there; given none, the call would ring the bell.
    rl_free_undo_list();  // before the kept line's list takes its place
    if (where_history() < history_length) {
        rl_maybe_unsave_line();  // frees it, putting it in the buffer, which is emptied again
        rl_replace_line("", 0);
        rl_free_undo_list();
    }
    using_history();
}

char *edit_line(const char *prompt) {
    start_line();
    if (qv_signal_cells()->key != 0) {
        forget_paste();  // a key that came as the last line ended drops the paste's next line
    }
    take_pasted_line();
    if (line_editor_started && input_kind() == Input::kTerminal) {
        rl_reset_screen_size();  // a program may have seen the window resized meanwhile
    }
    line_editor_started = true;
    in_readline = true;
    char *line = readline(prompt);
    in_readline = false;
    drop_next_text();  // not taken when the editor met end of input at once
    return line;
}

// A key while a line runs: the lines of a paste still to come go; one that no child got while
// children run on (they had one already) is the prompt's.
void key_while_a_line_runs(int key, bool redraw) {
    forget_paste();
    if (redraw) {
        reset_prompt(key);
    }
}
}  // namespace

void rebind_everywhere(rl_command_func_t *from, rl_command_func_t *to) {
    const Keymap maps[] = {emacs_standard_keymap, emacs_meta_keymap, emacs_ctlx_keymap,
                           vi_insertion_keymap, vi_movement_keymap};
    for (Keymap map : maps) {
        char **seqs = rl_invoking_keyseqs_in_map(from, map);
        if (seqs == nullptr) {
            continue;
        }
        for (char **seq = seqs; *seq != nullptr; ++seq) {
            rl_bind_keyseq_in_map(*seq, to, map);
            free(*seq);
        }
        free(seqs);
    }
}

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

void drop_line_from_its_end() {
    rl_point = rl_end;
    rl_redisplay();
    rl_replace_line("", 0);
}

void reset_prompt(int num) {
    if (num == SIGINT) {
        drop_line_from_its_end();
        fresh_keymap();
        rl_on_new_line();
        qv_putchar_fd('\n', 1);
    } else {
        rl_replace_line("", 0);
    }
    forget_the_walk();
    rl_redisplay();
}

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

bool key_read_inside_a_mode() {
    return in_readline && RL_ISSTATE(RL_STATE_READCMD) == 0;
}

bool reading_body() {
    return body;
}

}  // namespace editor

char *qv_readline(const char *prompt) {
    char *line = editor::edit_line(prompt);
    if (line != nullptr && line[0] != '\0') {
        add_history(line);
    }
    return line;
}

void qv_setup_line_editor() {
    editor::set_up_keys();
    // The interpreter's handlers only record; the key reader acts, a new window size included.
    rl_catch_signals = 0;
    rl_catch_sigwinch = 0;
    rl_initialize();
    editor::rebind_everywhere(rl_newline, editor::accept_line);
    editor::set_up_completion();
    editor::set_up_pastes();
    qv_set_body_line_reader(qv_read_body_line);
    qv_set_key_hook(editor::key_while_a_line_runs);
}

bool qv_input_is_terminal() {
    return editor::input_kind() == editor::Input::kTerminal;
}

void qv_release_line_editor() {
    editor::forget_paste();
}

char *qv_read_body_line() {
    editor::body = true;
    char *line = editor::edit_line("> ");
    editor::body = false;
    if (line == nullptr && qv_heredoc_is(t_heredoc_state::kIdle) &&
        qv_get_data()->ending_signal == 0) {
        qv_putchar_fd('\n', 1);  // the terminal no longer echoes the key in the editor
    }
    return line;
}
