// What Tab completes, apart from the line editor that asks: the kind of word at the cursor,
// and the names a command word or a `$` reference can take. Only reads: the store, the
// working directory and the last status never change.
#ifndef OSTREL_MAIN_COMPLETE_H
#define OSTREL_MAIN_COMPLETE_H

#include "libqvx/libqvx.h"

enum class t_completion {
    kFile,      // file names, the line editor's own completion
    kCommand,   // the first word of a segment, without a '/'
    kVariable,  // a name right after a `$` that opens a reference
    kNothing,   // nothing at all: the `$` of `$$`
};

// The kind of the word that starts at start in line (start bytes of line are read). word is
// that word up to the cursor, to tell a command name from a path.
[[nodiscard]] t_completion qv_completion_kind(const char *line, int start, const char *word);

// New null-ended table, sorted and without repeats, of the built-in names and the names of
// the executable regular files along path_value (the directories program lookup searches, in
// its order; one that cannot be read is skipped) that start with prefix. path_value may be
// null. Null when an allocation fails. Release with qv_freer_tab.
[[nodiscard]] char **qv_command_names(const char *prefix, const char *path_value);

// New null-ended table, sorted and without repeats, of the names in the store env that start
// with prefix. Null when an allocation fails. Release with qv_freer_tab.
[[nodiscard]] char **qv_variable_names(const char *prefix, t_list **env);

#endif
