// Shell core: start-up, the read-run loop, the stage driver, the prompt and the interactive
// signal handlers (the ostrel_shell target, with the line editor), and the waiter (in the core
// library, as it needs no line editor).
#ifndef OSTREL_MAIN_MAIN_H
#define OSTREL_MAIN_MAIN_H

#include <sys/types.h>  // pid_t

#include "data/data.h"

// Start-up, the read-run loop and teardown. Returns the process exit status: exit_code, or 1
// when start-up fails (nothing written then). env is the process environment.
[[nodiscard]] int qv_main(char **env);
// A line from readline without its newline, owned by the caller (free); null at end of input
// (after "exit\n" on standard output; nothing is written after an ending signal), when the
// terminal cannot be had (after its message), or when the prompt cannot be built.
[[nodiscard]] char *qv_get_user_input();
// Runs one line through every stage. line stays the caller's. 0 to go on reading; 1, the stop
// result, to end the interpreter.
[[nodiscard]] int qv_ostrel(t_data *data, char *line);

// Waits for every started child, reaping each as it ends; exit_code becomes the status of the
// last record that started one (kStatusSignalled for a child ended by a signal, kStatusKilled
// when that signal is SIGKILL), or kStatusFailure when any status could not be had; child_pid
// returns to kNoChildPid.
void qv_cmds_waiter(t_data *data);
// ---- waiting for children with the signals let in (the waiter, the reaping of helpers) ------
// One look at a child of the interpreter: true once it has ended and is reaped, *status its
// wait status, or kStatusLost when that could not be had ("ostrel: waitpid: ..." written when
// report is set).
[[nodiscard]] bool qv_child_done(pid_t pid, int *status, bool report);
// Acts on what the handlers recorded: a stop continues the running line's programs; a key
// goes to child_pid (when target_live), with SIGCONT after it, then a newline (SIGINT) or
// "Quit (core dumped)" is written and child_pid is cleared. With no child_pid the key is the
// prompt's: while children_run the key hook draws a fresh one; else (the line has ended) Ctrl-C
// only moves to a fresh row, where the next prompt comes.
void qv_act_on_keys(t_data *data, bool target_live, bool children_run);
// SIGCHLD recorded and blocked but in the waits, once for the process (the waiter makes sure
// of it; start-up does it before any child exists).
void qv_catch_children();
// Acts on the cells, waits with the handled signals let in until a handler runs (a child
// ended, a key, a stop), and acts on them again.
void qv_await_children(t_data *data, bool target_live);
// What the line editor does with a key while a line runs: the lines of a paste still to come
// go, and with redraw set the prompt is reset as at the prompt (Ctrl-C draws a fresh one).
using t_key_hook = void (*)(int key, bool redraw);
void qv_set_key_hook(t_key_hook hook);
// A key that gave up what the line was doing (an open, say): the key hook drops the lines of a
// paste still to come.
void qv_key_acted_on(int key);
constexpr int32_t kStatusSignalled = 130;
constexpr int32_t kStatusKilled = 131;
// Records the terminal's modes before a line's programs start: the waiter puts them back when
// one of them was ended by a signal, which left it no chance to undo raw mode or no echo.
void qv_save_terminal_modes();

// The handlers: they only record (data/signals.h). SIGINT and SIGQUIT: the key, acted on by
// whoever waits next (the line editor, a body reader, a FIFO open, the waiter).
void qv_ctrlc(int num);
void qv_quit(int num);
// SIGHUP and SIGTERM: records that the interpreter must end and passes the signal to the
// programs of the running line.
void qv_hangup(int num);
// The signal that asked the interpreter to end, or 0.
[[nodiscard]] int qv_hangup_signal();
// Ends the process by the recorded signal, with its default action. For after the teardown.
void qv_end_by_hangup();
// Blocks every handled signal, then installs the handlers; SIGTTIN and SIGTTOU are ignored.
void qv_install_signals();

#endif
