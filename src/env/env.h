// Environment store: the interpreter's own copy of its variables, and every routine that makes
// or changes it; its entries, its shape and its lookup (get_value_by_key) are in
// data/env_store.h. Also the expansion of `$` references, which reads it.
#ifndef OSTREL_ENV_ENV_H
#define OSTREL_ENV_ENV_H

#include <sys/types.h>  // ssize_t

#include "data/data.h"
#include "data/env_store.h"
#include "libqvx/libqvx.h"

// A new head cell holding every string of env (strings without '=' are skipped), each entry
// with original set, in the order add_sort of each in turn would give: among equal keys the
// later string first. Null when an allocation fails (nothing is left allocated).
[[nodiscard]] t_list **init_env(char **env);
// Inserts var in key order, before any entry with an equal key; the list owns var from then
// on. When the new trailing node cannot be allocated, var is dropped (released) and the list
// stays ordered and ended by its trailing empty node.
void add_sort(t_list **head, t_env *var);
// 0: the first entry with that key now owns value (its old value released; key stays the
// caller's). 1: no such entry, nothing changes and value stays the caller's.
[[nodiscard]] int set_value_by_key(const char *key, char *value, t_list **head);
// Stores value under key, found in one walk: the first entry with that key gets value (its
// old value released), or a new entry with original cleared is inserted in key order. 0: the
// store has taken both key and value (a key already stored is released). 1: the entry or its
// list node could not be allocated; nothing was taken and nothing changed.
[[nodiscard]] int create_value_by_key(char *key, char *value, t_list **head);
// 0 when the first entry with that key was unlinked and released; 1 when none has that key.
int delete_by_key(const char *key, t_list **head);
// New string table "key=value" of every entry that has a value, in list order; valueless
// entries are left out. Null when an allocation fails. Release with qv_freer_tab_ultimate.
[[nodiscard]] char **env_to_strs(t_list **head);
// Releases one entry; the release callback of the list.
void env_del(void *ptr);
// New strings holding the text before, and after, the first '=' of an environment string
// (without '=': the whole text, and an empty string). Null on allocation failure.
[[nodiscard]] char *get_key(const char *str);
[[nodiscard]] char *get_value(const char *str);
// Index of the first c in s, or -1; the terminator is never matched.
[[nodiscard]] ssize_t get_index(const char *s, char c);
void swap_env(void **a, void **b);
// a gets b's pointer, b gets c's, c gets a's former one.
void swap_env_3(void **a, void **b, void **c);
// What possible_key finds a word to be.
constexpr int kNotAKey = 0;
constexpr int kKey = 1;
constexpr int kKeyToAppend = 2;  // a name followed by one final '+'
[[nodiscard]] int possible_key(const char *key);

// ---- expansion of `$` references ---------------------------------------------------------
// A new heap string: str with every reference outside single quotes replaced by its value
// ($? the last status, $$ the letters PID, $NAME the stored value or nothing, a lone $ stays).
// Values are inserted as plain text and never expanded again. Null on failure, after "ostrel:
// malloc failed".
[[nodiscard]] char *qv_env_filler(t_data *data, const char *str);
// A byte that may stand in a name: ASCII letters, digits and '_'. Everything else, '$', '?',
// quotes, '/', '.', spaces and bytes from 0x80 up included, ends the name.
[[nodiscard]] bool qv_is_name_byte(char c);

#endif
