// Redirections of one command, and here-documents.
#ifndef OSTREL_REDIRECTION_REDIRECTION_H
#define OSTREL_REDIRECTION_REDIRECTION_H

// The here-document cell: -1 when no here-document is being read, else the descriptor (a
// duplicate of standard input) the reader reads from. Shared with the SIGINT handler, which
// closes that descriptor and sets the cell to -1 to abandon the body.
[[nodiscard]] volatile int *qv_get_heredoc();

#endif
