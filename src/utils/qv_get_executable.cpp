/*
 * Turns a command word into a heap path that passed an execute check. The first character picks
 * the branch: '.' or '/' tests the word itself, anything else is tried in the PATH directories in
 * order. Each failure prints a message and gives null; lookup failures also set exit_code, while
 * running out of memory leaves it as it was.
 */
#include "utils/utils.h"

#include <unistd.h>  // access

#include <cstdlib>

#include "data/env_store.h"
#include "libqvx/libqvx.h"

namespace {
// Returns null so that a caller can report and leave in one statement.
char *not_found(t_data *data, const char *name) {
    data->exit_code = kStatusNotFound;
    qv_eprintf("ostrel: %s: command not found\n", name);
    return nullptr;
}
}  // namespace

char *qv_get_executable(t_data *data, const char *name) {
    if (name[0] == '.' || name[0] == '/') {
        return qv_get_executable_with_path(data, name);
    }
    return qv_get_executable_without_path(data, name);
}

char *qv_get_executable_with_path(t_data *data, const char *name) {
    // Whether the file is there at all is asked only when it cannot be executed.
    if (access(name, X_OK) != 0) {
        if (access(name, F_OK) != 0) {
            data->exit_code = kStatusNotFound;
            qv_eprintf("ostrel: %s bash: No such file or directery\n", name);
            return nullptr;
        }
        data->exit_code = kStatusNotExecutable;
        qv_eprintf("ostrel: %s: permission denied\n", name);
        return nullptr;
    }
    char *path = qv_strdup(name);
    if (path == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
    }
    return path;
}

char *qv_get_executable_without_path(t_data *data, const char *name) {
    const char *path_value = get_value_by_key("PATH", data->env);
    // Without PATH there is nothing to search, so the word counts as not found.
    if (path_value == nullptr) {
        return not_found(data, name);
    }
    char **dirs = qv_split(path_value, ':');
    if (dirs == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
        return nullptr;
    }
    char *found = nullptr;
    for (size_t i = 0; dirs[i] != nullptr; ++i) {
        char *candidate = qv_strmerger(3, dirs[i], "/", name);
        if (candidate == nullptr) {
            // Not a missing program: the line fails on memory, with its own message only.
            qv_eprintf("ostrel: malloc failed\n");
            qv_freer_tab_ultimate(1, dirs);
            return nullptr;
        }
        // The first match wins: with PATH=/a:/b and both holding x, the result is /a/x. Leaving
        // the loop here skips the free below, and ownership passes to the caller through found.
        if (access(candidate, X_OK) == 0) {
            found = candidate;
            break;
        }
        free(candidate);
    }
    qv_freer_tab_ultimate(1, dirs);
    if (found == nullptr) {
        return not_found(data, name);
    }
    return found;
}
