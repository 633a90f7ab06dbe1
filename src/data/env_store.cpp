/*
 * Looks a variable up by a linear walk that stops before the trailing empty node, whose content is
 * null.
 */
#include "data/env_store.h"

char *get_value_by_key(const char *key, t_list **head) {
    for (t_list *node = *head; node->next != nullptr; node = node->next) {
        const t_env *entry = static_cast<const t_env *>(node->content);
        if (qv_strcmp(key, entry->key) == 0) {
            return entry->value;
        }
    }
    return nullptr;
}
