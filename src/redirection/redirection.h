// Redirections of one command, and here-documents.
#ifndef OSTREL_REDIRECTION_REDIRECTION_H
#define OSTREL_REDIRECTION_REDIRECTION_H

#include "cmd/cmd.h"
#include "data/data.h"

// The here-document cell: -1 when no here-document is being read, else the descriptor (a
// duplicate of standard input) the reader reads from. Shared with the SIGINT handler, which
// closes that descriptor and sets the cell to -1 to abandon the body.
[[nodiscard]] volatile int *qv_get_heredoc();

constexpr int kHeredocAbandoned = -2;  // qv_heredoc: no body could be kept, or Ctrl-C

// Sets the four slots of cmd to kNoFd, performs the segment's redirections from left to right
// and cuts every operator and its word out of cmd_str (in place). 0 when every redirection was
// applied; 1 at the first failure, after its message (exit_code 1 for a file that cannot be
// opened; unchanged for an abandoned here-document or an allocation failure).
[[nodiscard]] int qv_redirection(t_data *data, t_cmd *cmd, char *cmd_str);
// Reads the bodies of the here-documents of a segment that will not run, and throws them away,
// so that their lines are never taken for commands; no file is opened. 1 when Ctrl-C
// abandoned one of them, else 0.
int qv_drain_heredocs(t_data *data, const char *cmd_str);
// Cuts the unquoted redirections (operator, spaces, word) out of cmd_str in place.
void qv_remove_redirection(char *cmd_str);
// Applies the redirections named in the words tab (taken before the cut). 0, or 1 at the
// first failure; after a file failed, the later here-documents of tab are still read (and
// thrown away) so their bodies never run as commands, but no other file is touched.
[[nodiscard]] int qv_set_redirection(t_data *data, t_cmd *cmd, char **tab);
// Probes: 1 when the file can be opened as the operator needs; 0 after the message and
// exit_code 1. On success *fd receives the open descriptor, owned by the caller.
[[nodiscard]] int qv_file_is_readable(t_data *data, const char *path, int *fd);
[[nodiscard]] int qv_file_is_writable(t_data *data, const char *path, int *fd);
[[nodiscard]] int qv_file_is_appendable(t_data *data, const char *path, int *fd);

// Reads a here-document body up to the line equal to stop, each line expanded, and returns a
// descriptor positioned at the start of the body (owned by the caller); kHeredocAbandoned when
// nothing could hold the body (it is still read to its delimiter) or Ctrl-C abandoned it.
// exit_code is never changed.
[[nodiscard]] int qv_heredoc(t_data *data, char *stop);

#endif
