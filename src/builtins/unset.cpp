#include "builtins/builtins.h"

#include "env/env.h"
#include "libqvx/libqvx.h"

namespace {
// Three writes on the command's output, without a final newline; always 1.
int error(const char *str, int fd) {
    qv_putstr_fd("bash: unset: `", fd);
    qv_putstr_fd(str, fd);
    qv_putstr_fd("': not a valid identifier", fd);
    return 1;
}
}  // namespace

int unset(t_list **env, char **args, int fd) {
    int result = 0;
    for (size_t i = 0; args[i] != nullptr; ++i) {
        if (delete_by_key(args[i], env) != 0 && possible_key(args[i]) == kNotAKey) {
            result = error(args[i], fd);
        }
    }
    return result;
}
