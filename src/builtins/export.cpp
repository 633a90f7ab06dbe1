/*
 * Turns each argument into a stored variable, or prints the store when there are none. An argument
 * with '=' is split into a new name and value; one without it keeps the value already stored, or
 * gets none. The final name check comes after that, and then both strings pass to the store, which
 * owns them from there.
 */
#include "builtins/builtins.h"

#include <cstdlib>

#include "env/env.h"
#include "libqvx/libqvx.h"
#include "utils/utils.h"

namespace {
// Three writes on standard error; always 1.
int error(const char *str) {
    qv_putstr_fd("bash: export: `", 2);
    qv_putstr_fd(str, 2);
    qv_putstr_fd("': not a valid identifier\n", 2);
    return 1;
}

// A variable that cannot be stored is no invalid name: it says what failed. Always 1.
int no_memory() {
    qv_eprintf("ostrel: malloc failed\n");
    return 1;
}

// Stores value under name; the store takes both. 1 when the entry cannot be made (reported).
int store(t_list **env, char *name, char *value) {
    if (create_value_by_key(name, value, env) != 0) {
        free(name);
        free(value);
        return no_memory();
    }
    return 0;
}
}  // namespace

// On 0 the caller owns two new strings; on any other result it has nothing to release. For A+=b
// with A holding a, the key A+ is cut to A and the value becomes ab.
int set_key_value_export(t_list **env, const char *args, char **key, char **value) {
    const ssize_t eq = qv_strnchr(args, '=');
    *value = nullptr;
    if (eq == 0) {  // no name before '='
        return 1;
    }
    *key = qv_strndup(args, static_cast<size_t>(eq));
    if (*key == nullptr) {
        return kExportNoMemory;
    }
    const char *text = args + eq + 1;
    if (possible_key(*key) == kKeyToAppend) {
        (*key)[qv_strlen(*key) - 1] = '\0';  // NAME+=text appends to the stored value
        const char *old = get_value_by_key(*key, env);
        *value = old == nullptr ? qv_strdup(text) : qv_strjoin(old, text);
    } else {
        *value = qv_strdup(text);
    }
    if (*value == nullptr) {
        free(*key);
        *key = nullptr;
        return kExportNoMemory;
    }
    return 0;
}

int add_export(t_list **env, const char *args) {
    char *name = nullptr;
    char *value = nullptr;
    if (qv_strnchr(args, '=') >= 0) {
        const int split = set_key_value_export(env, args, &name, &value);
        if (split != 0) {
            return split == kExportNoMemory ? no_memory() : error(args);
        }
    } else {
        name = qv_strdup(args);
        if (name == nullptr) {
            return no_memory();
        }
        // The check further down refuses only kNotAKey, so NAME+ without '=' has to be caught
        // here.
        if (possible_key(name) == kKeyToAppend) {
            error(name);
            free(name);
            return 1;
        }
        const char *stored = get_value_by_key(name, env);
        if (stored != nullptr) {
            // A copy is needed because storing releases the entry's old value, the very string
            // stored points to.
            value = qv_strdup(stored);
            if (value == nullptr) {
                free(name);
                return no_memory();
            }
        }
    }
    // An argument such as +=x gets here with an empty name, its '+' already cut off, and is
    // refused.
    if (possible_key(name) == kNotAKey) {
        free(name);
        free(value);
        return error(args);
    }
    return store(env, name, value);
}

void print_export(t_list **env, int fd) {
    // The walk stops at the trailing empty node, whose content is null.
    for (t_list *node = *env; node->next != nullptr; node = node->next) {
        const t_env *var = static_cast<const t_env *>(node->content);
        qv_putstr_fd("declare -x ", fd);
        qv_putstr_fd(var->key, fd);
        if (var->value != nullptr) {
            qv_putstr_fd("=\"", fd);
            qv_putstr_fd(var->value, fd);
            qv_putstr_fd("\"", fd);
        }
        qv_putstr_fd("\n", fd);
    }
}

int qv_export(t_list **env, char **args, int fd) {
    if (args[0] == nullptr) {
        print_export(env, fd);
        return 0;
    }
    int result = 0;
    // A refused argument does not stop the ones after it; one failure makes the result 1.
    for (size_t i = 0; args[i] != nullptr; ++i) {
        if (add_export(env, args[i]) != 0) {
            result = 1;
        }
    }
    return result;
}
