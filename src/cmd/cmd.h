// Command records: one per command of a pipeline, owned by the command list of the shell state.
#ifndef OSTREL_CMD_CMD_H
#define OSTREL_CMD_CMD_H

#include <cstdint>

constexpr int kNoFd = -1;            // an empty descriptor slot
constexpr int32_t kNoChild = -1;     // pid of a record that started no child
constexpr int32_t kStatusLost = -1;  // status of a child whose wait failed

// Descriptor pair: [0] the descriptor the command uses, [1] a spare that is only ever closed.
struct s_cmd {
    int32_t fd_in[2];   // standard input of the command; kNoFd when none
    int32_t fd_out[2];  // standard output, also what a built-in writes to; kNoFd when none
    int32_t pid;        // the child started for the record; kNoChild while none was
    char *executable;   // resolved program path (owned), or args[0] itself for a built-in;
                        // null for a record without words
    char **args;        // owned string table of the words, quotes removed; may be empty
    bool own_cmd;       // args[0] names a built-in
    bool collected;     // the waiter has the child's status in status
    int32_t status;     // the child's wait status; kStatusLost when it could not be had
};
using t_cmd = s_cmd;

// Release callback of the command list: the words, an owned program path, then every
// descriptor above 2 still in the four slots, then the record.
void qv_cmddel(void *ptr);
// The operations on one descriptor pair, qv_add_fd and qv_closer, sit with the small helpers
// in utils/utils.h.

#endif
