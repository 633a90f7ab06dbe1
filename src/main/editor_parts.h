// The parts of the line editor, one concern a file: the key reader (keys.cpp), pasted blocks
// (paste.cpp), the editor's hooks and its prompt (editor.cpp), Tab (editor_complete.cpp).
#ifndef OSTREL_MAIN_EDITOR_PARTS_H
#define OSTREL_MAIN_EDITOR_PARTS_H

#include <cstdio>  // readline's headers need FILE
#include <readline/readline.h>

namespace editor {

// ---- keys.cpp -------------------------------------------------------------------------------
enum class Input { kTerminal, kFile, kOther };
// What standard input is, taken once by set_up_keys.
[[nodiscard]] Input input_kind();
// Sets the key reader, the terminal's modes and the test of waiting input in the editor.
void set_up_keys();
// Before each call of the editor.
void start_line();

// ---- paste.cpp ------------------------------------------------------------------------------
// Binds the start of a bracketed paste in every keymap.
void set_up_pastes();
// The lines of a paste not yet taken, and the text the next call of the editor starts with,
// are thrown away.
void forget_paste();
// Before each call of the editor: the next line of a paste becomes what it starts with.
void take_pasted_line();
// After each call: text that was not taken (end of input came at once) goes.
void drop_next_text();
// Whether the editor's bracketed-paste reader is reading: a key, an ending signal or the end of
// input then ends the paste by handing the reader its end marker, one byte per call of
// paste_end_byte, and the paste is dropped whole.
[[nodiscard]] bool in_paste_reader();
[[nodiscard]] int paste_end_byte();

// ---- editor.cpp -----------------------------------------------------------------------------
// Every key sequence bound to from in the editor's maps, those an input file of the user's
// bound included, goes to to.
void rebind_everywhere(rl_command_func_t *from, rl_command_func_t *to);
// Enter, for every key sequence bound to the editor's own accept.
int accept_line(int count, int key);
// Ctrl-C (SIGINT): the text goes, a fresh prompt on the next row in the edit mode's insert
// state. Ctrl-\ (SIGQUIT): the text goes and the prompt is drawn again in place. Either ends a
// walk through the history: the line kept aside and the discarded edits go.
void reset_prompt(int num);
// The text being edited goes, with the cursor at its end first so that on a line that wraps
// whatever is drawn next starts below all of it.
void drop_line_from_its_end();
// The bell the editor rings when its abort key leaves a mode is no part of Ctrl-C.
void silence_bell();
void restore_bell();
// A key now would be read by a mode of the editor (a search, a numeric argument, a completion
// question, the rest of a key sequence, a paste), not as a command at the top level.
[[nodiscard]] bool key_read_inside_a_mode();
// A here-document body is being read at "> ".
[[nodiscard]] bool reading_body();

// ---- editor_complete.cpp --------------------------------------------------------------------
// Tab and the editor's other completion keys, once its input file is read.
void set_up_completion();

}  // namespace editor

#endif
