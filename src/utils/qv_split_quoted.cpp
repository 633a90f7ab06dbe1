#include "utils/utils.h"

#include <cstdlib>
#include <cstring>  // memcpy

#include "libqvx/libqvx.h"
#include "utils/quote_state.h"

// Both passes walk the text once, from its start, carrying the quote state along: asking
// qv_is_in_quote at every position would rescan the line each time.

// Moves i past the separators before a field.
static size_t qv_skip_separators(const char *s, size_t i, char c, t_quote_walk *walk) {
    while (s[i] == c) {
        qv_quote_step(walk, s[i++]);
    }
    return i;
}

// One field starts at i (not a separator); returns the position just past it. A separator
// inside a quoted stretch is field content.
static size_t qv_field_end(const char *s, size_t i, char c, t_quote_walk *walk) {
    while (s[i] != '\0' && (s[i] != c || qv_quote_state(*walk, s[i]) != 0)) {
        qv_quote_step(walk, s[i++]);
    }
    return i;
}

// A new string of the len bytes at s, which lie before its terminator; null on allocation
// failure. Unlike qv_substr it does not measure the whole rest of the text for every field.
static char *qv_field_copy(const char *s, size_t len) {
    char *field = static_cast<char *>(malloc(len + 1));
    if (field == nullptr) {
        return nullptr;
    }
    memcpy(field, s, len);
    field[len] = '\0';
    return field;
}

size_t qv_seglen_quoted(const char *str, char c) {
    t_quote_walk walk{};
    size_t count = 0;
    size_t i = 0;
    while (str[i] != '\0') {
        i = qv_skip_separators(str, i, c, &walk);
        if (str[i] != '\0') {
            ++count;
            i = qv_field_end(str, i, c, &walk);
        }
    }
    return count;
}

// Fills tab[0..len-1]; on a failed copy, frees the copies and tab and returns null.
static char **qv_segsplitter(char **tab, size_t len, const char *s, char c) {
    if (tab == nullptr || s == nullptr) {
        return nullptr;
    }
    t_quote_walk walk{};
    size_t i = 0;
    for (size_t field = 0; field < len; ++field) {
        i = qv_skip_separators(s, i, c, &walk);
        const size_t start = i;
        i = qv_field_end(s, i, c, &walk);
        tab[field] = qv_field_copy(s + start, i - start);
        if (tab[field] == nullptr) {
            return static_cast<char **>(qv_cancel(reinterpret_cast<void **>(tab), field));
        }
    }
    return tab;
}

char **qv_split_quoted(const char *s, char c) {
    if (s == nullptr) {
        return nullptr;
    }
    const size_t count = qv_seglen_quoted(s, c);
    char **tab = static_cast<char **>(malloc((count + 1) * sizeof(char *)));
    if (tab == nullptr) {
        return nullptr;
    }
    tab[count] = nullptr;
    return qv_segsplitter(tab, count, s, c);
}
