#include "builtins/builtins.h"

#include <unistd.h>  // chdir

#include <cstdlib>

#include "libqvx/libqvx.h"

namespace {
int no_such_directory() {
    qv_putstr_fd("No such file or directory\n", 2);
    return 1;
}
}  // namespace

int make_move(const char *path, int fd) {
    char *slashed = qv_strjoin("/", path);
    if (slashed == nullptr) {
        return no_such_directory();
    }
    char *pwd = get_pwd(fd);
    if (pwd == nullptr) {
        // Joining onto nothing would move below the root; the system resolves the relative
        // name against the real working directory instead.
        free(slashed);
        return chdir(path) == 0 ? 0 : no_such_directory();
    }
    char *full = qv_strfjoin(pwd, slashed);
    if (full == nullptr) {
        free(pwd);
        free(slashed);
        return no_such_directory();
    }
    const int moved = chdir(full);
    free(full);
    return moved == 0 ? 0 : no_such_directory();
}

int move_folder(char **args, int fd) {
    if (args[0] == nullptr) {
        return no_such_directory();
    }
    if (args[1] != nullptr) {
        qv_putstr_fd("cd: too many argument\n", 2);
        return 1;
    }
    const char *path = args[0];
    // "/...", and ".", ".." and "" (leading parts of "..") go to chdir as they are.
    if (path[0] == '/' || qv_strncmp(path, "..", qv_strlen(path)) == 0) {
        return chdir(path) == 0 ? 0 : no_such_directory();
    }
    return make_move(path, fd);
}
