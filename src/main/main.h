// Shell core: start-up, the read-run loop, the stage driver, the prompt and the interactive
// signal handlers (the ostrel_shell target, with the line editor), and the waiter (in the core
// library, as it needs no line editor).
#ifndef OSTREL_MAIN_MAIN_H
#define OSTREL_MAIN_MAIN_H

#include "data/data.h"

// Start-up, the read-run loop and teardown. Returns the process exit status: exit_code, or 1
// when start-up fails (nothing written then). env is the process environment.
[[nodiscard]] int qv_main(char **env);
// A line from readline without its newline, owned by the caller (free); null at end of input
// (after "exit\n" on standard output) or when the prompt cannot be built.
[[nodiscard]] char *qv_get_user_input();
// Runs one line through every stage. line stays the caller's. 0 to go on reading; 1, the stop
// result, to end the interpreter.
[[nodiscard]] int qv_ostrel(t_data *data, char *line);

// Waits for every started child in list order; exit_code becomes the status of the last one
// (kStatusSignalled for a child ended by a signal, kStatusKilled when that signal is SIGKILL,
// kStatusFailure when a status could not be had); child_pid returns to kNoChildPid.
void qv_cmds_waiter(t_data *data);
constexpr int32_t kStatusSignalled = 130;
constexpr int32_t kStatusKilled = 131;
// Records the terminal's modes before a line's programs start: the waiter puts them back when
// one of them was ended by a signal, which left it no chance to undo raw mode or no echo.
void qv_save_terminal_modes();

// SIGINT: abandons a here-document being read, forwards to the running child, or clears the
// line being edited and draws a fresh prompt.
void qv_ctrlc(int num);
// SIGQUIT: forwards to the running child with "Quit (core dumped)", or clears the line being
// edited and redraws the prompt in place.
void qv_quit(int num);
// SIGHUP and SIGTERM: passes the signal to the programs of the running line, abandons a body
// being read, and records that the interpreter must end.
void qv_hangup(int num);
// The signal that asked the interpreter to end, or 0.
[[nodiscard]] int qv_hangup_signal();
// Ends the process by the recorded signal, with its default action. For after the teardown.
void qv_end_by_hangup();
// Installs the handlers so that they stay installed. Calls interrupted by the key signals
// restart; the ending signals interrupt a call that waits.
void qv_install_signals();

#endif
