#include "env/env.h"

#include <cstdlib>
#include <cstring>  // memcpy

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

// "key=value" as a new string: one allocation of the exact size, each byte copied once.
static char *qv_entry_text(const t_env *entry) {
    const size_t key_len = qv_strlen(entry->key);
    const size_t value_len = qv_strlen(entry->value);
    char *text = static_cast<char *>(malloc(key_len + 1 + value_len + 1));
    if (text == nullptr) {
        return nullptr;
    }
    memcpy(text, entry->key, key_len);
    text[key_len] = '=';
    memcpy(text + key_len + 1, entry->value, value_len + 1);  // with its terminator
    return text;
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
        tab[slot] = qv_entry_text(entry);
        if (tab[slot] == nullptr) {
            qv_freer_tab(tab);  // the slots after the failing one are still null
            return nullptr;
        }
        ++slot;
    }
    return tab;
}
