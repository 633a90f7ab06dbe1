// Redirections of one command, and here-documents.
#ifndef OSTREL_REDIRECTION_REDIRECTION_H
#define OSTREL_REDIRECTION_REDIRECTION_H

#include "cmd/cmd.h"
#include "data/data.h"

// The here-document cell: -1 (idle) when no here-document is being read, else what the reader
// reads from: a descriptor >= 0, the duplicate of standard input being read, which Ctrl-C or an
// ending signal closes (setting the cell idle) to abandon the body; or a state of t_heredoc_state:
// kOnStdin when no duplicate could be made, kInEditor when the line editor reads the body at a
// terminal, which Ctrl-C only sets idle. Only the main flow touches it: the readers act on the
// recorded key.
[[nodiscard]] volatile int *qv_get_heredoc();
// What the cell holds when it holds no descriptor.
enum class t_heredoc_state { kIdle, kOnStdin, kInEditor };
// The cell's int for a state: every one is negative, so none is taken for a descriptor.
[[nodiscard]] constexpr int qv_heredoc_cell(t_heredoc_state state) {
    switch (state) {
        case t_heredoc_state::kIdle:
            return -1;
        case t_heredoc_state::kOnStdin:
            return -3;
        case t_heredoc_state::kInEditor:
            return -6;
    }
    return -1;
}
// Whether the cell holds state, and the cell set to it.
[[nodiscard]] inline bool qv_heredoc_is(t_heredoc_state state) {
    return *qv_get_heredoc() == qv_heredoc_cell(state);
}
inline void qv_set_heredoc(t_heredoc_state state) {
    *qv_get_heredoc() = qv_heredoc_cell(state);
}

// What became of the redirections of a segment. Every failure is reported.
enum class t_redirected {
    kApplied,    // every redirection was applied
    kDropped,    // a file failed (exit_code 1), or Ctrl-C or an ending signal abandoned a
                 // here-document (exit_code unchanged): only this command is dropped
    kBroken,     // memory, the input or a pipe failed (a here-document could not be given):
                 // the whole line is dropped
    kCancelled,  // Ctrl-C, Ctrl-\ or an ending signal gave up an open that waited: nothing
                 // more of the line is read or run
};
// The int that qv_redirection and qv_set_redirection return for an outcome: 0, 1, 2, 3.
[[nodiscard]] constexpr int qv_redirection_result(t_redirected outcome) {
    switch (outcome) {
        case t_redirected::kApplied:
            return 0;
        case t_redirected::kDropped:
            return 1;
        case t_redirected::kBroken:
            return 2;
        case t_redirected::kCancelled:
            return 3;
    }
    return 2;
}

// Sets the four slots of cmd to kNoFd, performs the segment's redirections from left to right
// and cuts every operator and its word out of cmd_str (in place). The qv_redirection_result of
// the outcome; the here-document bodies of the segment are read to their end in any case but
// Ctrl-C, an ending signal or a cancelled open.
[[nodiscard]] int qv_redirection(t_data *data, t_cmd *cmd, char *cmd_str);
// Reads the bodies of the here-documents of a segment that will not run, and throws them away,
// so that their lines are never taken for commands; no file is opened. 1 when Ctrl-C or an
// ending signal abandoned one of them, else 0.
int qv_drain_heredocs(t_data *data, const char *cmd_str);
// Cuts the unquoted redirections (operator, spaces, word) out of cmd_str in place.
void qv_remove_redirection(char *cmd_str);
// Applies the redirections named in the words tab (taken before the cut): the
// qv_redirection_result of the outcome, where kBroken means only that a here-document could
// not be given. After a failure the later here-documents of tab are still read (and thrown
// away) so their bodies never run as commands, but no other file is touched. Ctrl-C in a
// here-document, or a cancelled open, gives up the rest at once.
[[nodiscard]] int qv_set_redirection(t_data *data, t_cmd *cmd, char **tab);
// Probes: 1 when the file can be opened as the operator needs; 0 after the message and
// exit_code 1, or 0 with *fd -5 when Ctrl-C, Ctrl-\ or an ending signal gave up an open that
// waited for a peer (a newline written, exit_code unchanged). On success *fd receives the open
// descriptor, owned by the caller.
[[nodiscard]] int qv_file_is_readable(t_data *data, const char *path, int *fd);
[[nodiscard]] int qv_file_is_writable(t_data *data, const char *path, int *fd);
[[nodiscard]] int qv_file_is_appendable(t_data *data, const char *path, int *fd);

// Reads a here-document body up to the line equal to stop, each line expanded, and returns the
// read end of a pipe that delivers the body (owned by the caller). -2 when Ctrl-C or an ending
// signal abandoned it (nothing written, exit_code unchanged); -4 when memory, the input, a
// duplicate of it, or the pipe failed, after the message and with exit_code 1: the body is then
// still read to its delimiter.
[[nodiscard]] int qv_heredoc(t_data *data, const char *stop);
// Reads a body to its delimiter and throws it away. 0, or -2 after Ctrl-C or an ending signal.
[[nodiscard]] int qv_skip_heredoc(t_data *data, const char *stop);

// How body lines are read when standard input is a terminal: one line without its newline,
// owned by the caller, or null at end of input or once the cell is set idle. The line editor
// sets it when it starts, so this folder needs no line editor of its own. Until then, bodies
// at a terminal are read like any other input.
using t_body_line_reader = char *(*)();
void qv_set_body_line_reader(t_body_line_reader reader);

#endif
