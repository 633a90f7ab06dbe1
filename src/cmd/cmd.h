// Command records: one per command of a pipeline, owned by the command list of the shell state.
#ifndef OSTREL_CMD_CMD_H
#define OSTREL_CMD_CMD_H

#include <cstdint>

constexpr int kNoFd = -1;  // an empty descriptor slot

// Descriptor pair: [0] the descriptor the command uses, [1] a spare that is only ever closed.
struct s_cmd {
    int32_t fd_in[2];   // standard input of the command; kNoFd when none
    int32_t fd_out[2];  // standard output, also what a built-in writes to; kNoFd when none
    int32_t pid;        // the child started for the record; -1 while none was started
    char *executable;   // resolved program path (owned), or args[0] itself for a built-in;
                        // null for a record without words
    char **args;        // owned string table of the words, quotes removed; may be empty
    bool own_cmd;       // args[0] names a built-in
};
using t_cmd = s_cmd;

// Release callback of the command list: the words, an owned program path, then every
// descriptor above 2 still in the four slots, then the record.
void qv_cmddel(void *ptr);
// Stores fd in slot 0 when it is empty, else in the spare slot 1, so a redirection made
// earlier always wins over a pipe end or the terminal default.
void qv_add_fd(int32_t *fds, int32_t fd);
// Closes each slot above 2 and empties it, so no descriptor is closed twice through a record.
void qv_closer(int32_t *fds);

#endif
