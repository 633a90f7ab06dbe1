#include "utils/utils.h"

#include <cstdlib>

#include "libqvx/libqvx.h"

// One field starts at i (not a separator); returns the position just past it. A separator
// inside a quoted stretch is field content.
static size_t qv_field_end(const char *s, size_t i, char c) {
    while (s[i] != '\0' && (s[i] != c || qv_is_in_quote(s, i) != 0)) {
        ++i;
    }
    return i;
}

size_t qv_seglen_quoted(const char *str, char c) {
    size_t count = 0;
    size_t i = 0;
    while (str[i] != '\0') {
        while (str[i] == c) {
            ++i;
        }
        if (str[i] != '\0') {
            ++count;
            i = qv_field_end(str, i, c);
        }
    }
    return count;
}

// Fills tab[0..len-1]; on a failed copy, frees the copies and tab and returns null.
static char **qv_segsplitter(char **tab, size_t len, const char *s, char c) {
    if (tab == nullptr || s == nullptr) {
        return nullptr;
    }
    size_t i = 0;
    for (size_t field = 0; field < len; ++field) {
        while (s[i] == c) {
            ++i;
        }
        const size_t start = i;
        i = qv_field_end(s, i, c);
        tab[field] = qv_substr(s + start, 0, i - start);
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
