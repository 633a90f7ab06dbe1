// Children of the interpreter. Programs start by clone and share the interpreter's memory
// until their exec; helpers are forked and run the interpreter's own code: feeders of
// here-document bodies, relays of what a built-in writes into a pipeline, and any other child
// that must do one step away from the interpreter. Every child is born with every signal
// blocked, and opens its mask only once each handler of the interpreter is back to its
// default, so no handler of the interpreter ever runs in a child.
#ifndef OSTREL_PROCESS_PROCESS_H
#define OSTREL_PROCESS_PROCESS_H

#include <sys/types.h>  // pid_t

#include <cstddef>

#include "cmd/cmd.h"
#include "data/data.h"

// ---- programs ------------------------------------------------------------------------------
// Starts cmd's program (cmd->executable, its words cmd->args, the environment table env) in a
// child whose input is fd_in[0] and output fd_out[0]; every other descriptor of the
// interpreter is close-on-exec. The child gets the default action of every signal the
// interpreter handles or ignores, or that its own parent left ignored, and an empty mask. A
// program that cannot be executed is the child's to report, with status 126 or 127; a failed
// dup2 ends it with status 1. The start is recorded while every signal waits, so a key is
// passed on to the program, never taken for a key at the prompt: cmd->pid, data->child_pid
// and the line's table of programs. The pid, or -1 (in cmd->pid and data->child_pid too, and
// nothing written) when no process could be had: no room in the table, no stack, no clone.
[[nodiscard]] pid_t qv_start_program(t_data *data, t_cmd *cmd, char **env);
// The bytes of the stack programs start on, which is mapped once, at the first start, with
// an inaccessible page below it: a child that overran it faults instead of writing over the
// interpreter's memory.
constexpr size_t kProgramStackSize = 64 * 1024;

// The programs of the running line: an ending signal is passed on to them, a stop key
// continues them, and the terminal is taken back from a group one of them made. Room for one more
// is made before its start (false when it cannot be had); qv_note_program records it after;
// qv_line_ended empties the table. qv_start_program does the first two itself.
[[nodiscard]] bool qv_reserve_program();
void qv_note_program(pid_t pid);
// pid was reaped: it is no longer signalled, as its pid may soon be another process's.
void qv_program_ended(pid_t pid);
void qv_line_ended();
// Whether pid is one of the programs of the running line or, between lines, of the line that
// ended last.
[[nodiscard]] bool qv_is_line_program(pid_t pid);
// Sends num to every program of the running line. Async-signal-safe: for a handler.
void qv_signal_programs(int num);

// ---- helpers -------------------------------------------------------------------------------
// Bytes for a reader that does not run yet travel through pipes, never through files: what
// fits a pipe is written into it at once, and a helper child holds the rest. Helpers are
// reaped by qv_reap_helpers, after each line and when the interpreter ends.
constexpr int kNoHelperFd = -1;

// A helper, as fork gives it: 0 in the child, its pid in the interpreter, -1 when there is
// none (errno says why: the fork's, or ENOMEM when the table of helpers cannot grow). The
// child is in a process group of its own, away from the terminal's keys; it has the default
// action for every signal the interpreter handles or ignores, SIGPIPE ignored (a reader that
// went away shows as a failed write), SIGTTOU and SIGTTIN ignored (it runs in the background,
// and a stop would only hold up its reader), an empty mask, and none of its parent's helpers
// or programs to answer for. It leaves by _exit. The interpreter records it among the
// helpers: qv_reap_helpers waits for it with the others.
[[nodiscard]] pid_t qv_fork_helper();
// The same child, not recorded among the helpers: its caller ends and reaps it itself.
[[nodiscard]] pid_t qv_fork_child();
// In a child: every descriptor from `from` up is closed but keep_a and keep_b (which may be
// the same one).
void qv_keep_only_descriptors(int from, int keep_a, int keep_b);
// The read end (close-on-exec, owned by the caller) of a pipe that delivers the len bytes of
// text and then end of input; text stays the caller's. kNoHelperFd after the message
// ("ostrel: pipe: ...", "ostrel: fork: ...", "ostrel: write: ...", "ostrel: malloc failed").
[[nodiscard]] int qv_feed_pipe(const char *text, size_t len);
// A connection that never blocks its writer: ends[1] takes any amount while nothing reads
// ends[0] yet, and ends[0] gives it all, then end of input, once the writer closes ends[1].
// Both ends are close-on-exec and the caller's. False, with nothing written and nothing left
// open, when a pipe or the helper cannot be made.
[[nodiscard]] bool qv_relay_pipe(int ends[2]);
// Waits, with the signals let in, for every helper started so far; a key meanwhile is
// forwarded to the first one still running, and once an ending signal came those still
// running are killed: nobody is left to feed.
void qv_reap_helpers(t_data *data);
// In a child of the interpreter: its parent's helpers and programs are not its own.
void qv_forget_helpers();

// ---- signals -------------------------------------------------------------------------------
// Records the signals ignored when the interpreter started, before it changes any.
void qv_note_start_signals();
// Ignores sig in the interpreter; the children it starts get the default action back.
void qv_ignore_signal(int sig);

// ---- messages of children ------------------------------------------------------------------
// In a child of the interpreter, programs' included: "ostrel: WHAT: WHY" (or "ostrel: WHY"
// for a null what) and a newline on standard error in one system call, so that children
// failing at once never mix their messages byte by byte. Async-signal-safe: it formats
// nothing, allocates nothing and touches no locale.
void qv_child_message(const char *what, const char *why);
// The system's text for errno value err ("No such file or directory"), without the locale,
// for qv_child_message: never null.
[[nodiscard]] const char *qv_error_text(int err);

#endif
