#include "env/env.h"

#include <cstdlib>

#include "libqvx/libqvx.h"

static t_env *qv_entry(t_list *node) {
    return static_cast<t_env *>(node->content);
}

// The node where key is stored, or where it would be inserted: the first node whose entry
// does not sort before key, or the trailing empty node. In a sorted list this is also the first
// entry equal to key, when there is one.
static t_list *qv_slot_for(t_list **head, const char *key) {
    t_list *current = *head;
    while (current->next != nullptr && qv_strcmp(key, qv_entry(current)->key) > 0) {
        current = current->next;
    }
    return current;
}

static bool qv_holds(t_list *slot, const char *key) {
    return slot->next != nullptr && qv_strcmp(key, qv_entry(slot)->key) == 0;
}

// Puts var into slot, moving every entry from there one node toward the end. 1 when the new
// trailing node cannot be allocated, and then nothing has changed and var is still the
// caller's. The node is allocated before any entry moves, so a failure cannot leave an entry
// in the trailing node.
static int qv_insert_at(t_list *slot, t_env *var) {
    t_list *tail = static_cast<t_list *>(qv_calloc(1, sizeof(t_list)));
    if (tail == nullptr) {
        return 1;
    }
    t_list *current = slot;
    if (current->next != nullptr) {
        void *carried = var;
        void *last = nullptr;
        swap_env_3(&last, &current->content, &carried);
        while (current->next != nullptr) {
            current = current->next;
            swap_env(&last, &current->content);
        }
    } else {
        current->content = var;
    }
    current->next = tail;
    return 0;
}

// add_sort with a result: 1, with nothing changed, when the trailing node cannot be had.
static int qv_insert_entry(t_list **head, t_env *var) {
    return qv_insert_at(qv_slot_for(head, var->key), var);
}

void add_sort(t_list **head, t_env *var) {
    if (var == nullptr) {
        return;
    }
    if (head == nullptr || *head == nullptr || qv_insert_entry(head, var) != 0) {
        env_del(var);
    }
}

int set_value_by_key(const char *key, char *value, t_list **head) {
    for (t_list *node = *head; node->next != nullptr; node = node->next) {
        t_env *entry = qv_entry(node);
        if (qv_strcmp(key, entry->key) == 0) {
            free(entry->value);
            entry->value = value;
            return 0;
        }
    }
    return 1;
}

int create_value_by_key(char *key, char *value, t_list **head) {
    t_list *slot = qv_slot_for(head, key);
    if (qv_holds(slot, key)) {
        t_env *entry = qv_entry(slot);
        free(entry->value);
        entry->value = value;
        free(key);
        return 0;
    }
    t_env *entry = static_cast<t_env *>(qv_calloc(1, sizeof(t_env)));
    if (entry == nullptr) {
        return 1;
    }
    entry->key = key;
    entry->value = value;
    entry->original = false;
    if (qv_insert_at(slot, entry) != 0) {
        free(entry);  // key and value stay the caller's
        return 1;
    }
    return 0;
}

// One environment string as a new entry; null on allocation failure (nothing left).
static t_env *qv_import_entry(const char *str) {
    t_env *entry = static_cast<t_env *>(qv_calloc(1, sizeof(t_env)));
    if (entry == nullptr) {
        return nullptr;
    }
    entry->key = get_key(str);
    entry->value = get_value(str);
    entry->original = true;
    if (entry->key == nullptr || entry->value == nullptr) {
        env_del(entry);
        return nullptr;
    }
    return entry;
}

// Releases a chain of entry nodes and the head cell; always null, for the failure paths.
static t_list **qv_release_env(t_list **head, t_list *chain) {
    qv_lstclear(&chain, env_del);
    free(head);
    return nullptr;
}

// Two sorted chains as one, in place. On equal keys the node of `first` goes first, which
// makes the sort stable.
static t_list *qv_merge_chains(t_list *first, t_list *second) {
    t_list *merged = nullptr;
    t_list **end = &merged;
    while (first != nullptr && second != nullptr) {
        t_list **from =
            qv_strcmp(qv_entry(second)->key, qv_entry(first)->key) < 0 ? &second : &first;
        *end = *from;
        end = &(*from)->next;
        *from = *end;
    }
    *end = first != nullptr ? first : second;
    return merged;
}

// Stable merge sort of the first count (>= 1) nodes from *chain, by key; *chain is left at
// the node after them. Recursion depth is log2(count), and no node is allocated.
static t_list *qv_sort_chain(t_list **chain, size_t count) {
    if (count == 1) {
        t_list *node = *chain;
        *chain = node->next;
        node->next = nullptr;
        return node;
    }
    t_list *first = qv_sort_chain(chain, count / 2);
    t_list *second = qv_sort_chain(chain, count - count / 2);
    return qv_merge_chains(first, second);
}

// The list must be exactly what inserting the strings one by one with add_sort makes: key
// order, and among equal keys the later import first. Prepending gives the reversed import
// order, which a stable sort keeps among equal keys; that costs O(n log n), not the O(n^2)
// of shifting every later entry at each insertion.
t_list **init_env(char **env) {
    t_list **head = static_cast<t_list **>(qv_calloc(1, sizeof(t_list *)));
    if (head == nullptr) {
        return nullptr;
    }
    t_list *chain = nullptr;  // the imported entries, latest first
    size_t count = 0;
    for (size_t i = 0; env != nullptr && env[i] != nullptr; ++i) {
        // A string without '=' names no variable; it is not imported.
        if (get_index(env[i], '=') < 0) {
            continue;
        }
        t_env *entry = qv_import_entry(env[i]);
        if (entry == nullptr) {
            return qv_release_env(head, chain);
        }
        t_list *node = qv_lstnew(entry);
        if (node == nullptr) {
            env_del(entry);
            return qv_release_env(head, chain);
        }
        node->next = chain;
        chain = node;
        ++count;
    }
    t_list *trailing = static_cast<t_list *>(qv_calloc(1, sizeof(t_list)));
    if (trailing == nullptr) {
        return qv_release_env(head, chain);
    }
    if (count == 0) {
        *head = trailing;
        return head;
    }
    *head = qv_sort_chain(&chain, count);
    qv_lstlast(*head)->next = trailing;
    return head;
}
