// The line editor: GNU Readline with the interpreter's own key reader, which acts on Ctrl-C,
// Ctrl-\ and the ending signals in the main flow, pasted blocks of lines taken one line at a
// time, as if typed, and Tab done by the language's own rules.
#ifndef OSTREL_MAIN_EDITOR_H
#define OSTREL_MAIN_EDITOR_H

// Sets the key reader, binds Enter, Tab and the other completion keys to the interpreter's own
// and the start of a bracketed paste, and becomes the reader of here-document bodies at a
// terminal and the waiter's hook for keys.
void qv_setup_line_editor();
// One line read at prompt, without its newline, owned by the caller (free); null at end of
// input. The next line of a pasted block comes first, shown after the prompt as if typed. A
// line that is not empty enters the history.
[[nodiscard]] char *qv_readline(const char *prompt);
// One line of a here-document body read at "> " on a terminal, as qv_readline does; null at
// end of input, after an ending signal, or once the here-document cell is set idle (Ctrl-C: the
// cursor then goes to a fresh row). Body lines never enter the history.
[[nodiscard]] char *qv_read_body_line();
// Whether standard input is a terminal, as taken by qv_setup_line_editor.
[[nodiscard]] bool qv_input_is_terminal();
// Releases the lines of a paste not yet taken, for the teardown.
void qv_release_line_editor();

#endif
