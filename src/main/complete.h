// What Tab completes, apart from the line editor that asks: the word at the cursor, read by
// the language's own rules; the names that can stand there; and how a name is written so that
// the line reads it back as exactly those bytes. Only reads: the store, the working directory
// and the last status never change.
#ifndef OSTREL_MAIN_COMPLETE_H
#define OSTREL_MAIN_COMPLETE_H

#include <cstddef>

#include "libqvx/libqvx.h"

enum class t_completion {
    kFile,      // file names
    kCommand,   // the first word of a segment, without a '/'
    kVariable,  // a name right after a `$` that opens a reference
    kNothing,   // nothing at all: the `$` of `$$`
};

struct s_completion_word {
    t_completion kind;
    size_t start;  // where the text Tab replaces begins: the word, or the name after the `$`
    char open;     // the quote open at the cursor: '\0', '\'' or '"'
    bool plain;    // the word holds no quote and no `$`: it says just what it shows
};
using t_completion_word = s_completion_word;

// The word that ends at the cursor, len bytes into line (only those are read). Words end at
// spaces and at '|', '<' and '>' outside quotes; quotes may open and close anywhere in a word
// and nothing escapes a byte.
[[nodiscard]] t_completion_word qv_completion_word(const char *line, size_t len);

// The same in a here-document body, where quotes are text: the word starts after the last
// space or tab; always kFile, plain, outside quotes.
[[nodiscard]] t_completion_word qv_body_word(const char *line, size_t len);

// New string: text with its quote characters taken out by the language's rules, an opening
// quote that nothing closes included. Null when an allocation fails.
[[nodiscard]] char *qv_unquoted(const char *text);

// New string that, written where the quote open is open ('\0': outside quotes), adds exactly
// the bytes of name to a word: a byte the place reads differently (outside: a space, '\'', '"',
// '$', '|', '<', '>'; in double quotes: '"' and '$'; in single quotes: '\''), and outside
// quotes a tab too, for the eye, is put in a quote that keeps it. Outside quotes, a name that needs
// one is quoted from its first byte: in single quotes unless it holds a '\'', and in adjacent
// pieces when it needs both kinds. The quote left open at its end goes in *open_after. Null when an
// allocation fails.
[[nodiscard]] char *qv_quoted_name(const char *name, char open, char *open_after);

// New null-ended table, sorted and without repeats, of the built-in names and the names of
// the executable regular files along path_value (the directories program lookup searches, in
// its order; one that cannot be read is skipped) that start with prefix. path_value may be
// null. Null when an allocation fails. Release with qv_freer_tab.
[[nodiscard]] char **qv_command_names(const char *prefix, const char *path_value);

// New null-ended table, sorted and without repeats, of the names in the store env that start
// with prefix and that a `$` reference can spell (ASCII letters, digits and '_'). Null when an
// allocation fails. Release with qv_freer_tab.
[[nodiscard]] char **qv_variable_names(const char *prefix, t_list **env);

// New null-ended sorted table of the paths that complete prefix: its directory part (up to its
// last '/'; the working directory when it has none) followed by each entry of that directory
// whose name starts with the rest. "." and ".." come only when the rest begins with '.', other
// names beginning with '.' only then or when hidden is true. Nothing is expanded: a '~' is a
// name's own byte. A directory that cannot be read gives an empty table. Null when an
// allocation fails. Release with qv_freer_tab.
[[nodiscard]] char **qv_file_names(const char *prefix, bool hidden);

#endif
