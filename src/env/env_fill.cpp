#include "env/env.h"

#include <cstdlib>

#include "libqvx/libqvx.h"
#include "utils/utils.h"

// A byte that may stand in a name: ASCII letters, digits and '_'. Everything else, '$', '?',
// quotes, '/', '.', spaces and bytes from 0x80 up included, ends the name.
static bool qv_is_name_byte(char c) {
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
        // qv_substr, not qv_strndup: an empty name must give an empty string, not null.
        key = qv_substr(str, 1, len);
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

char *qv_env_filler(t_data *data, const char *str) {
    char *out = qv_strdup(str);
    if (out == nullptr) {
        return nullptr;
    }
    size_t i = 0;
    while (out[i] != '\0') {
        // Single-quoted content is passed over; double-quoted content is expanded.
        while (qv_is_in_quote(out, i) == 1) {
            ++i;
        }
        while (out[i] == '$') {
            size_t key_len = 0;
            char *value = qv_getvalue_by_str(data, out + i, &key_len);
            if (value == nullptr) {
                free(out);
                return nullptr;
            }
            char *filled = qv_strreplace(out, value, i, i + key_len);
            // Past the value: what was inserted is never scanned again.
            i += qv_strlen(value);
            free(out);
            free(value);
            if (filled == nullptr) {
                return nullptr;
            }
            out = filled;
        }
        if (out[i] == '\0') {
            break;
        }
        ++i;
    }
    return out;
}
