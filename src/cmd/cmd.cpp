/*
 * Releases a command record and what it owns; the record itself goes last because its fields are
 * read until then.
 */
#include "cmd/cmd.h"

#include <unistd.h>  // close

#include <cstdlib>

#include "libqvx/libqvx.h"

namespace {
void close_above_std(int32_t fd) {
    // kNoFd is -1, so this test skips empty slots too.
    if (fd > 2) {
        close(fd);
    }
}
}  // namespace

void qv_cmddel(void *ptr) {
    t_cmd *cmd = static_cast<t_cmd *>(ptr);
    if (cmd->args != nullptr) {
        qv_freer_tab_ultimate(1, cmd->args);
    }
    // A built-in's executable is args[0], already gone with the table.
    if (!cmd->own_cmd && cmd->executable != nullptr) {
        free(cmd->executable);
    }
    close_above_std(cmd->fd_in[0]);
    close_above_std(cmd->fd_out[0]);
    close_above_std(cmd->fd_in[1]);
    close_above_std(cmd->fd_out[1]);
    free(cmd);
}
