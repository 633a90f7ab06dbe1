#include "builtins/builtins.h"

#include "env/env.h"
#include "libqvx/libqvx.h"

int print_env(t_list **env, int fd) {
    // Only variables that came from the process environment; the trailing node is empty.
    for (t_list *node = *env; node->next != nullptr; node = node->next) {
        const t_env *var = static_cast<const t_env *>(node->content);
        if (!var->original) {
            continue;
        }
        qv_putstr_fd(var->key, fd);
        qv_putstr_fd("=", fd);
        qv_putstr_fd(var->value, fd);
        qv_putstr_fd("\n", fd);
    }
    return 0;
}
