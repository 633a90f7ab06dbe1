// The environment store's entries and its lookup. The store is part of the shell state
// (t_data::env), and the layer below the stages only ever reads it (utils/ looks up PATH), so
// these sit with the state; env/ builds the store's changes and the expansion on them. The
// store is a list of t_env entries in ascending qv_strcmp order of their keys, always ended
// by one trailing empty node (null content).
#ifndef OSTREL_DATA_ENV_STORE_H
#define OSTREL_DATA_ENV_STORE_H

#include "libqvx/libqvx.h"

// One variable.
struct s_env {
    char *key;      // owned; the name, without '='
    char *value;    // owned; null for a name exported without a value
    bool original;  // imported from the process environment at start
};
using t_env = s_env;

// The stored value of the first entry with that key, lent; null when absent or valueless.
[[nodiscard]] char *get_value_by_key(const char *key, t_list **head);

#endif
