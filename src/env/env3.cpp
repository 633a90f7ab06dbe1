#include "env/env.h"

#include <cstdlib>

#include "libqvx/libqvx.h"

// Both halves are sized by their own length, so a string without '=' or an empty one is safe
// too: its key is the whole text and its value is empty.
char *get_key(const char *str) {
    const ssize_t eq = get_index(str, '=');
    const size_t len = eq < 0 ? qv_strlen(str) : static_cast<size_t>(eq);
    return qv_substr(str, 0, len);
}

char *get_value(const char *str) {
    const ssize_t eq = get_index(str, '=');
    if (eq < 0) {
        return qv_strdup("");
    }
    return qv_strdup(str + eq + 1);
}

int delete_by_key(const char *key, t_list **head) {
    t_list *prev = nullptr;
    for (t_list *node = *head; node->next != nullptr; prev = node, node = node->next) {
        if (qv_strcmp(key, static_cast<t_env *>(node->content)->key) != 0) {
            continue;
        }
        if (prev == nullptr) {
            *head = node->next;
        } else {
            prev->next = node->next;
        }
        qv_lstdelone(node, env_del);
        return 0;
    }
    return 1;
}

static bool qv_is_name_char(char c) {
    return qv_isalnum(c) != 0 || c == '_';
}

int possible_key(const char *key) {
    const size_t len = qv_strlen(key);
    if (len == 0 || qv_isdigit(key[0]) != 0) {
        return kNotAKey;
    }
    for (size_t i = 0; i + 1 < len; ++i) {
        if (!qv_is_name_char(key[i])) {
            return kNotAKey;
        }
    }
    const char last = key[len - 1];
    if (last == '+') {
        return kKeyToAppend;  // a lone '+' too: callers refuse the empty name that remains
    }
    return qv_is_name_char(last) ? kKey : kNotAKey;
}
