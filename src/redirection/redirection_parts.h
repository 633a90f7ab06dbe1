// The layers of this folder, one concern a file: the probes that open a redirection's file
// (file.cpp) and here-document bodies (heredoc.cpp), which the walk over a segment
// (redirection.cpp) uses with typed outcomes. Each qv_ routine of redirection.h gives the int
// its declaration documents, converted in one place from these.
#ifndef OSTREL_REDIRECTION_REDIRECTION_PARTS_H
#define OSTREL_REDIRECTION_REDIRECTION_PARTS_H

#include "data/data.h"

namespace redirection {

// ---- file.cpp -------------------------------------------------------------------------------
enum class Probe {
    kOpened,     // *fd holds the open descriptor, owned by the caller
    kRefused,    // after the message and exit_code 1
    kCancelled,  // Ctrl-C, Ctrl-\ or an ending signal gave up an open that waited for a peer:
                 // a newline written, exit_code unchanged
};
// Whether the file can be opened as the operator needs; *fd is kNoFd unless it was opened.
[[nodiscard]] Probe probe_readable(t_data *data, const char *path, int *fd);
[[nodiscard]] Probe probe_writable(t_data *data, const char *path, int *fd);
[[nodiscard]] Probe probe_appendable(t_data *data, const char *path, int *fd);

// ---- heredoc.cpp ----------------------------------------------------------------------------
enum class HeredocEnd {
    kBody,       // the body was read to its delimiter or the end of input
    kAbandoned,  // Ctrl-C or an ending signal gave up the input; nothing written, exit_code
                 // unchanged
    kFailed,     // memory, the input, a duplicate of it, or the pipe failed; reported, and the
                 // body still read to its delimiter
};
// Reads a here-document body up to the line equal to stop, each line expanded. kBody with *fd
// the read end of a pipe that delivers the body (owned by the caller); else *fd is kNoFd, and
// kFailed sets exit_code 1.
[[nodiscard]] HeredocEnd heredoc_pipe(t_data *data, const char *stop, int *fd);
// Reads a body to its delimiter and throws it away.
[[nodiscard]] HeredocEnd skip_heredoc(t_data *data, const char *stop);

}  // namespace redirection

#endif
