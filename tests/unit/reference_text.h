// Plain references for normalisation and expansion, written the slow, obvious way: every
// position asks qv_is_in_quote afresh, every insertion builds a new copy with qv_strreplace,
// every removal goes through qv_strshift. The interpreter's own stages must give the same
// bytes; the differential tests and the text fuzzer compare the two.
#ifndef OSTREL_TESTS_UNIT_REFERENCE_TEXT_H
#define OSTREL_TESTS_UNIT_REFERENCE_TEXT_H

#include <cstdlib>

#include "data/data.h"
#include "env/env.h"
#include "libqvx/libqvx.h"
#include "utils/utils.h"

namespace reference_text {

inline bool is_operator(char c) {
    return c == '<' || c == '>' || c == '|';
}

// ASCII letters, digits and '_'; any other byte ends a name.
inline bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Replaces *out by a copy with fill put in the place of [start, stop); the old copy is
// released. False when the copy fails (*out is null then).
inline bool replace(char **out, const char *fill, size_t start, size_t stop) {
    char *next = qv_strreplace(*out, fill, start, stop);
    free(*out);
    *out = next;
    return next != nullptr;
}

// A space after every operator run outside quotes. New heap string, null on failure.
inline char *spacer_after(const char *str) {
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
        if (!is_operator(out[i])) {
            ++i;
            continue;
        }
        const char op = out[i];
        while (out[i] == op) {
            ++i;
        }
        if (!replace(&out, " ", i, i)) {
            return nullptr;
        }
        ++i;
    }
    return out;
}

// A space before every operator run outside quotes that does not begin the text.
inline char *spacer_before(const char *str) {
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
        if (!is_operator(out[i])) {
            ++i;
            continue;
        }
        if (i > 0) {
            if (!replace(&out, " ", i, i)) {
                return nullptr;
            }
            ++i;
        }
        const char op = out[i];
        while (out[i] == op) {
            ++i;
        }
    }
    return out;
}

// In place: each run of spaces outside quotes shrinks to one space.
inline void space_simplifier(char *str) {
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
        if (y >= 2) {
            qv_strshift(str + i, static_cast<int>(1 - static_cast<long long>(y)));
        }
        ++i;
    }
}

inline char *getkey(const char *str) {
    if (qv_strncmp(str, "$$", 2) == 0) {
        return qv_strdup("$");
    }
    if (qv_strncmp(str, "$?", 2) == 0) {
        return qv_strdup("?");
    }
    size_t len = 0;
    while (is_name_byte(str[1 + len])) {
        ++len;
    }
    return qv_substr(str, 1, len);
}

inline char *getvalue(t_data *data, char *key) {
    if (qv_strcmp(key, "?") == 0) {
        return qv_itoa(data->exit_code);
    }
    if (qv_strcmp(key, "$") == 0) {
        return qv_strdup("PID");
    }
    if (key[0] == '\0') {
        return qv_strdup("$");
    }
    const char *stored = get_value_by_key(key, data->env);
    return qv_strdup(stored != nullptr ? stored : "");
}

inline char *getvalue_by_str(t_data *data, const char *str, size_t *key_len) {
    char *key = getkey(str);
    if (key == nullptr) {
        return nullptr;
    }
    *key_len = qv_strlen(key) + 1;
    char *value = getvalue(data, key);
    free(key);
    return value;
}

// Every reference outside single quotes replaced by its value. New heap string, null on
// failure.
inline char *env_filler(t_data *data, const char *str) {
    char *out = qv_strdup(str);
    if (out == nullptr) {
        return nullptr;
    }
    size_t i = 0;
    while (out[i] != '\0') {
        while (qv_is_in_quote(out, i) == 1) {
            ++i;
        }
        while (out[i] == '$') {
            size_t key_len = 0;
            char *value = getvalue_by_str(data, out + i, &key_len);
            if (value == nullptr) {
                free(out);
                return nullptr;
            }
            const bool ok = replace(&out, value, i, i + key_len);
            i += qv_strlen(value);
            free(value);
            if (!ok) {
                return nullptr;
            }
        }
        if (out[i] == '\0') {
            break;
        }
        ++i;
    }
    return out;
}

// Spacing, then expansion.
inline char *formater(t_data *data, const char *str) {
    if (qv_str_is_empty(str)) {
        return qv_strdup(" ");
    }
    char *temp = spacer_after(str);
    if (temp == nullptr) {
        return nullptr;
    }
    char *out = spacer_before(temp);
    free(temp);
    if (out == nullptr) {
        return nullptr;
    }
    space_simplifier(out);
    const size_t len = qv_strlen(out);
    if (out[len - 1] == ' ') {
        out[len - 1] = '\0';
    }
    char *result = env_filler(data, out);
    free(out);
    return result;
}

}  // namespace reference_text

#endif
