// Redirections of one command, and here-documents.
#ifndef OSTREL_REDIRECTION_REDIRECTION_H
#define OSTREL_REDIRECTION_REDIRECTION_H

#include "cmd/cmd.h"
#include "data/data.h"

// The here-document cell: kHeredocIdle when no here-document is being read, else what the
// reader reads from: a duplicate of standard input, which Ctrl-C closes (setting the cell to
// kHeredocIdle) to abandon the body; kHeredocOnStdin when no duplicate could be made, or
// kHeredocInEditor when the line editor reads the body at a terminal, which Ctrl-C only sets
// to kHeredocIdle. Only the main flow touches it: the readers act on the recorded key.
[[nodiscard]] volatile int *qv_get_heredoc();
constexpr int kHeredocIdle = -1;
constexpr int kHeredocOnStdin = -3;
constexpr int kHeredocInEditor = -6;

// What a probe leaves in *fd when Ctrl-C or Ctrl-\ gave up its open (nothing reported).
constexpr int kProbeCancelled = -5;

// Results of qv_heredoc besides a descriptor.
constexpr int kHeredocAbandoned = -2;  // Ctrl-C; nothing written, exit_code unchanged
constexpr int kHeredocFailed = -4;     // the body could not be kept or given; reported

// Sets the four slots of cmd to kNoFd, performs the segment's redirections from left to right
// and cuts every operator and its word out of cmd_str (in place). 0 when every redirection was
// applied; 1 at the first failure of a file (exit_code 1) or an abandoned here-document
// (exit_code unchanged), which drop only this command; kRedirectionBroken when memory, the
// input or a pipe failed, which drops the whole line. Every failure is reported; the
// here-document bodies of the segment are read to their end in any case but Ctrl-C.
[[nodiscard]] int qv_redirection(t_data *data, t_cmd *cmd, char *cmd_str);
constexpr int kRedirectionBroken = 2;
// The result when Ctrl-C or Ctrl-\ gave up an open that waited: nothing more of the line is
// read or run.
constexpr int kRedirectionCancelled = 3;
// Reads the bodies of the here-documents of a segment that will not run, and throws them away,
// so that their lines are never taken for commands; no file is opened. 1 when Ctrl-C
// abandoned one of them, else 0.
int qv_drain_heredocs(t_data *data, const char *cmd_str);
// Cuts the unquoted redirections (operator, spaces, word) out of cmd_str in place.
void qv_remove_redirection(char *cmd_str);
// Applies the redirections named in the words tab (taken before the cut). 0; 1 at the first
// failure of a file or at Ctrl-C; kRedirectionBroken when a here-document could not be given.
// After a failure the later here-documents of tab are still read (and thrown away) so their
// bodies never run as commands, but no other file is touched. Ctrl-C in a here-document gives
// up the rest at once.
[[nodiscard]] int qv_set_redirection(t_data *data, t_cmd *cmd, char **tab);
// Probes: 1 when the file can be opened as the operator needs; 0 after the message and
// exit_code 1, or 0 with *fd kProbeCancelled when Ctrl-C or Ctrl-\ gave up an open that waited
// for a peer (a newline written, exit_code unchanged). On success *fd receives the open
// descriptor, owned by the caller.
[[nodiscard]] int qv_file_is_readable(t_data *data, const char *path, int *fd);
[[nodiscard]] int qv_file_is_writable(t_data *data, const char *path, int *fd);
[[nodiscard]] int qv_file_is_appendable(t_data *data, const char *path, int *fd);

// Reads a here-document body up to the line equal to stop, each line expanded, and returns the
// read end of a pipe that delivers the body (owned by the caller). kHeredocAbandoned when
// Ctrl-C abandoned it; kHeredocFailed when memory, the input, a duplicate of it, or the pipe
// failed, after the message and with exit_code 1: the body is then still read to its delimiter.
[[nodiscard]] int qv_heredoc(t_data *data, const char *stop);
// Reads a body to its delimiter and throws it away. 0, or kHeredocAbandoned after Ctrl-C.
[[nodiscard]] int qv_skip_heredoc(t_data *data, const char *stop);

// How body lines are read when standard input is a terminal: one line without its newline,
// owned by the caller, or null at end of input or once the cell is set idle. The line editor
// sets it when it starts, so this folder needs no line editor of its own. Until then, bodies
// at a terminal are read like any other input.
using t_body_line_reader = char *(*)();
void qv_set_body_line_reader(t_body_line_reader reader);

#endif
