#include "libqvx/libqvx.h"

#include <cstdlib>

void *qv_cancel(void **tab, size_t len) {
    if (tab == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < len; ++i) {
        free(tab[i]);
    }
    free(tab);
    return nullptr;
}

// Number of fields: maximal runs of bytes other than c.
static size_t qv_seglen(const char *s, char c) {
    size_t count = 0;

    while (*s != '\0') {
        while (*s != '\0' && *s == c) {
            ++s;
        }
        if (*s != '\0') {
            ++count;
            while (*s != '\0' && *s != c) {
                ++s;
            }
        }
    }
    return count;
}

// Copies the count fields into table; on a failed copy releases what was built.
static char **qv_segsplitter(char **table, const char *s, char c, size_t count) {
    size_t pos = 0;

    for (size_t field = 0; field < count; ++field) {
        while (s[pos] != '\0' && s[pos] == c) {
            ++pos;
        }
        const size_t start = pos;
        while (s[pos] != '\0' && s[pos] != c) {
            ++pos;
        }
        // Offset the pointer rather than pass start: the index type of qv_substr is narrower.
        table[field] = qv_substr(s + start, 0, pos - start);
        if (table[field] == nullptr) {
            return static_cast<char **>(qv_cancel(reinterpret_cast<void **>(table), field));
        }
    }
    return table;
}

char **qv_split(const char *s, char c) {
    if (s == nullptr) {
        return nullptr;
    }
    const size_t count = qv_seglen(s, c);
    // Zeroed, so the entry after the last field is already the terminating null.
    char **table = static_cast<char **>(qv_calloc(count + 1, sizeof(char *)));
    if (table == nullptr) {
        return nullptr;
    }
    return qv_segsplitter(table, s, c, count);
}
