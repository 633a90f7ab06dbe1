// The line editor: GNU Readline with the interpreter's own key reader, Ctrl-C and Ctrl-\ acted
// on safely, and pasted blocks of lines taken one line at a time, as if typed.
#ifndef OSTREL_MAIN_EDITOR_H
#define OSTREL_MAIN_EDITOR_H

// Leaves SIGINT and SIGQUIT to the interpreter's handlers, sets the key reader, binds the
// start of a bracketed paste, and becomes the reader of here-document bodies at a terminal.
void qv_setup_line_editor();
// One line read at prompt, without its newline, owned by the caller (free); null at end of
// input. The next line of a pasted block comes first, shown after the prompt as if typed. A
// line that is not empty enters the history.
[[nodiscard]] char *qv_readline(const char *prompt);
// One line of a here-document body read at "> " on a terminal, as qv_readline does; null at
// end of input, or once the here-document cell is set idle (Ctrl-C: the cursor then goes to a
// fresh row). Body lines never enter the history.
[[nodiscard]] char *qv_read_body_line();
// Whether standard input is a terminal, as taken by qv_setup_line_editor.
[[nodiscard]] bool qv_input_is_terminal();
// Releases the lines of a paste not yet taken, for the teardown.
void qv_release_line_editor();

// For the signal handlers. The prompt branch of Ctrl-C and Ctrl-\ (SIGINT, SIGQUIT): the text
// being edited goes; for SIGINT a fresh prompt follows on the next row, for SIGQUIT the prompt
// is drawn again in place. Acted on at once when the editor is waiting for a key or not
// running, else just before it reads its next key.
void qv_editor_interrupt(int num);
// Ctrl-C or Ctrl-\ came: the rest of a pasted block is thrown away, as the terminal throws away
// keys typed ahead; a key read in that instant goes with them.
void qv_editor_key_signal();
// An ending signal came (its handler's last step): a plain read of input that is no terminal,
// about to wait, is given up at once.
void qv_editor_ending_signal();

#endif
