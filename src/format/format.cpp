#include "format/format.h"

#include <climits>
#include <cstdlib>

#include "env/env.h"
#include "libqvx/libqvx.h"
#include "utils/utils.h"

// The bytes that make up operator runs; a run is one of them repeated, outside quotes.
static int qv_is_operator(char c) {
    return qv_is_in("<>|", c);
}

// Index just past the run of equal operator bytes that starts at i. An operator byte is never
// a quote, so the whole run shares the quote state of its first byte.
static size_t qv_run_end(const char *str, size_t i) {
    const char op = str[i];
    while (str[i] == op) {
        ++i;
    }
    return i;
}

// Replaces *out by a copy with one space inserted at pos; the old copy is released either
// way. False when the new copy cannot be allocated (then *out is null).
static bool qv_insert_space(char **out, size_t pos) {
    char *spaced = qv_strreplace(*out, " ", pos, pos);
    free(*out);
    *out = spaced;
    return spaced != nullptr;
}

// A new heap string with one space after every operator run outside quotes, even where a
// space already follows or the run ends the text; null on allocation failure.
static char *qv_spacer_after(const char *str) {
    char *out = qv_strdup(str);
    if (out == nullptr) {
        return nullptr;
    }
    size_t i = 0;
    while (out[i] != '\0') {
        while (qv_is_in_quote(out, i) != 0) {
            ++i;
        }
        if (out[i] == '\0') {
            break;
        }
        if (!qv_is_operator(out[i])) {
            ++i;
            continue;
        }
        i = qv_run_end(out, i);
        if (!qv_insert_space(&out, i)) {
            return nullptr;
        }
        ++i;  // past the inserted space
    }
    return out;
}

// A new heap string with one space before every operator run outside quotes that does not
// begin the text; null on allocation failure.
static char *qv_spacer_before(const char *str) {
    char *out = qv_strdup(str);
    if (out == nullptr) {
        return nullptr;
    }
    size_t i = 0;
    while (out[i] != '\0') {
        while (qv_is_in_quote(out, i) != 0) {
            ++i;
        }
        if (out[i] == '\0') {
            break;
        }
        if (!qv_is_operator(out[i])) {
            ++i;
            continue;
        }
        if (i > 0) {
            if (!qv_insert_space(&out, i)) {
                return nullptr;
            }
            ++i;  // the run now starts after the inserted space
        }
        i = qv_run_end(out, i);
    }
    return out;
}

// In place: every run of two or more spaces outside quotes becomes one space. A leading run
// keeps one space; the end of the text is left to the caller.
static void qv_space_simplifier(char *str) {
    size_t i = 0;
    while (str[i] != '\0') {
        while (qv_is_in_quote(str, i) != 0) {
            ++i;
        }
        if (str[i] == '\0') {
            return;
        }
        size_t y = 0;
        while (str[i + y] == ' ') {
            ++y;
        }
        // qv_strshift takes an int; a run longer than that range is removed in slices.
        while (y >= 2) {
            const size_t cut = y - 1 < static_cast<size_t>(INT_MAX) ? y - 1 : INT_MAX;
            qv_strshift(str + i, -static_cast<int>(cut));
            y -= cut;
        }
        ++i;
    }
}

char *qv_formater(t_data *data, const char *str) {
    if (qv_str_is_empty(str)) {
        return qv_strdup(" ");
    }
    char *temp = qv_spacer_after(str);
    if (temp == nullptr) {
        return nullptr;
    }
    char *out = qv_spacer_before(temp);
    free(temp);
    if (out == nullptr) {
        return nullptr;
    }
    qv_space_simplifier(out);
    // After the simplifier at most one space can end the text: cut that one byte only.
    const size_t len = qv_strlen(out);
    if (len > 0 && out[len - 1] == ' ') {
        out[len - 1] = '\0';
    }
    char *result = qv_env_filler(data, out);
    free(out);
    return result;
}
