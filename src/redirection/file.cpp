#include "redirection/redirection.h"

#include <fcntl.h>   // open, O_CLOEXEC
#include <unistd.h>  // read, write, close

#include "libqvx/libqvx.h"

// Each probe keeps the descriptor it opened: opening the file a second time could meet a file
// that changed in between. Close-on-exec keeps it out of every program of the pipeline but the
// one whose standard input or output it becomes.

namespace {
constexpr mode_t kNewFileMode = 0644;  // reduced by the umask

int refuse(t_data *data, const char *message, const char *path) {
    data->exit_code = 1;
    qv_eprintf(message, path);
    return 0;
}

// The message names the step that failed, not its cause: every failed open or write of an
// output file reads "Permission denied".
int probe_output(t_data *data, const char *path, int flags, int *fd) {
    *fd = kNoFd;
    const int opened = open(path, flags | O_WRONLY | O_CREAT | O_CLOEXEC, kNewFileMode);
    if (opened == -1) {
        return refuse(data, "ostrel: %s: Permission denied\n", path);
    }
    if (write(opened, "", 0) == -1) {
        close(opened);
        return refuse(data, "ostrel: %s: Permission denied\n", path);
    }
    *fd = opened;
    return 1;
}
}  // namespace

int qv_file_is_readable(t_data *data, const char *path, int *fd) {
    *fd = kNoFd;
    const int opened = open(path, O_RDONLY | O_CLOEXEC);
    if (opened == -1) {
        return refuse(data, "ostrel: %s: No such file or directory\n", path);
    }
    // A directory opens, but reading it fails even for zero bytes.
    char byte = '\0';
    if (read(opened, &byte, 0) == -1) {
        close(opened);
        return refuse(data, "ostrel: %s: Permission denied\n", path);
    }
    *fd = opened;
    return 1;
}

int qv_file_is_writable(t_data *data, const char *path, int *fd) {
    return probe_output(data, path, O_TRUNC, fd);
}

int qv_file_is_appendable(t_data *data, const char *path, int *fd) {
    return probe_output(data, path, O_APPEND, fd);
}
