#include "env/env.h"

#include <cstdlib>
#include <cstring>  // memcpy

#include "libqvx/libqvx.h"
#include "utils/quote_state.h"
#include "utils/utils.h"

bool qv_is_name_byte(char c) {
    return qv_isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A new heap string holding the name of the reference at the '$' that begins str: "$" for $$,
// "?" for $?, otherwise the name after the '$', possibly empty. Null on failure, after the
// message.
static char *qv_getkey(const char *str) {
    char *key = nullptr;
    if (qv_strncmp(str, "$$", 2) == 0) {
        key = qv_strdup("$");
    } else if (qv_strncmp(str, "$?", 2) == 0) {
        key = qv_strdup("?");
    } else {
        size_t len = 0;
        while (qv_is_name_byte(str[1 + len])) {
            ++len;
        }
        // Copied by its own length: an empty name gives an empty string (qv_strndup would give
        // null), and nothing measures the rest of the line (qv_substr would, at every
        // reference).
        key = static_cast<char *>(qv_calloc(len + 1, 1));
        for (size_t i = 0; key != nullptr && i < len; ++i) {
            key[i] = str[1 + i];
        }
    }
    if (key == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
    }
    return key;
}

// A new heap string holding the value for key. Null on failure, after the message.
static char *qv_getvalue(t_data *data, char *key) {
    char *value = nullptr;
    if (qv_strcmp(key, "?") == 0) {
        value = qv_itoa(data->exit_code);
    } else if (qv_strcmp(key, "$") == 0) {
        value = qv_strdup("PID");
    } else if (key[0] == '\0') {
        value = qv_strdup("$");
    } else {
        const char *stored = get_value_by_key(key, data->env);
        value = qv_strdup(stored != nullptr ? stored : "");
    }
    if (value == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
    }
    return value;
}

// A new heap string holding the value of the reference at the '$' that begins str, and in
// *key_len the number of bytes the reference takes (the '$' and the name). Null on failure.
static char *qv_getvalue_by_str(t_data *data, const char *str, size_t *key_len) {
    char *key = qv_getkey(str);
    if (key == nullptr) {
        return nullptr;
    }
    *key_len = qv_strlen(key) + 1;
    char *value = qv_getvalue(data, key);
    free(key);
    return value;
}

// Appends a value and moves the walk past its bytes: from here on they are part of the text,
// and a quote among them changes the state of everything after it. They are never expanded.
static bool qv_fill_value(t_bytes *out, t_quote_walk *walk, const char *value) {
    const size_t n = qv_strlen(value);
    for (size_t k = 0; k < n; ++k) {
        qv_quote_step(walk, value[k]);
    }
    return qv_bytes_append(out, value, n);
}

// The text as it is being expanded is out->text followed by str + r: every value goes in before
// r and every byte from r on is still the input's. So the input is read once, the reference at
// r is read from the input, and bytes of the input are copied in stretches up to each reference.
char *qv_env_filler(t_data *data, const char *str) {
    const size_t len = qv_strlen(str);
    t_bytes out{static_cast<char *>(malloc(len + 1)), 0, len + 1};
    if (out.text == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
        return nullptr;
    }
    t_quote_walk walk;
    size_t r = 0;
    size_t from = 0;  // input bytes [from, r) are read but not yet copied
    while (str[r] != '\0') {
        // Single-quoted content is passed over; double-quoted content is expanded.
        while (qv_quote_state(walk, str[r]) == 1) {
            qv_quote_step(&walk, str[r]);
            ++r;
        }
        // A reference right after another one is expanded without the state being asked again.
        while (str[r] == '$') {
            size_t key_len = 0;
            char *value = qv_getvalue_by_str(data, str + r, &key_len);
            if (value == nullptr) {
                free(out.text);
                return nullptr;
            }
            const bool ok =
                qv_bytes_append(&out, str + from, r - from) && qv_fill_value(&out, &walk, value);
            free(value);
            if (!ok) {
                qv_eprintf("ostrel: malloc failed\n");
                free(out.text);
                return nullptr;
            }
            r += key_len;
            from = r;
        }
        if (str[r] == '\0') {
            break;
        }
        qv_quote_step(&walk, str[r]);
        ++r;
    }
    if (!qv_bytes_append(&out, str + from, r - from)) {
        qv_eprintf("ostrel: malloc failed\n");
        free(out.text);
        return nullptr;
    }
    out.text[out.len] = '\0';
    return out.text;
}
