#include "env/env.h"

#include <cstdlib>

#include "libqvx/libqvx.h"

ssize_t get_index(const char *s, char c) {
    for (ssize_t i = 0; s[i] != '\0'; ++i) {
        if (s[i] == c) {
            return i;
        }
    }
    return -1;
}

void swap_env(void **a, void **b) {
    void *tmp = *a;
    *a = *b;
    *b = tmp;
}

void swap_env_3(void **a, void **b, void **c) {
    void *former_a = *a;
    *a = *b;
    *b = *c;
    *c = former_a;
}

void env_del(void *ptr) {
    if (ptr == nullptr) {
        return;
    }
    t_env *entry = static_cast<t_env *>(ptr);
    free(entry->key);
    free(entry->value);
    free(entry);
}

char **env_to_strs(t_list **head) {
    // Entries plus one: room for every entry and the terminating null, even though valueless
    // entries take no slot.
    const int nodes = qv_lstsize(*head);
    char **tab = static_cast<char **>(qv_calloc(static_cast<size_t>(nodes), sizeof(char *)));
    if (tab == nullptr) {
        return nullptr;
    }
    size_t slot = 0;
    for (t_list *node = *head; node->content != nullptr; node = node->next) {
        const t_env *entry = static_cast<const t_env *>(node->content);
        if (entry->value == nullptr) {
            continue;
        }
        tab[slot] = qv_strmerger(3, entry->key, "=", entry->value);
        if (tab[slot] == nullptr) {
            qv_freer_tab(tab);  // the slots after the failing one are still null
            return nullptr;
        }
        ++slot;
    }
    return tab;
}
