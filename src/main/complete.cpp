#include "main/complete.h"

#include <dirent.h>    // opendir, readdir
#include <sys/stat.h>  // fstatat
#include <unistd.h>    // faccessat

#include <cstdlib>

#include "env/env.h"
#include "execution/execution.h"

namespace {
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// A growing table of owned names; released on every failure path unless handed out.
struct t_names {
    char **items = nullptr;
    size_t len = 0;
    size_t cap = 0;

    t_names() = default;
    ~t_names() {
        for (size_t i = 0; i < len; ++i) {
            free(items[i]);
        }
        free(items);
    }
    t_names(const t_names &) = delete;
    t_names &operator=(const t_names &) = delete;

    [[nodiscard]] bool add(const char *name) {
        if (!make_room()) {
            return false;
        }
        char *copy = qv_strdup(name);
        if (copy == nullptr) {
            return false;
        }
        items[len++] = copy;
        return true;
    }

    // Sorted, each name once, null-ended; the caller owns it from then on.
    [[nodiscard]] char **take() {
        if (!make_room()) {
            return nullptr;
        }
        qsort(items, len, sizeof(char *), [](const void *a, const void *b) {
            return qv_strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
        });
        size_t kept = 0;
        for (size_t i = 0; i < len; ++i) {
            if (kept > 0 && qv_strcmp(items[kept - 1], items[i]) == 0) {
                free(items[i]);
            } else {
                items[kept++] = items[i];
            }
        }
        items[kept] = nullptr;
        char **table = items;
        items = nullptr;
        len = 0;
        return table;
    }

  private:
    // Room for one more name and the ending null.
    bool make_room() {
        if (len + 2 <= cap) {
            return true;
        }
        const size_t bigger = cap == 0 ? 64 : cap * 2;
        void *grown = realloc(items, bigger * sizeof(char *));
        if (grown == nullptr) {
            return false;
        }
        items = static_cast<char **>(grown);
        cap = bigger;
        return true;
    }
};

bool starts_with(const char *name, const char *prefix, size_t prefix_len) {
    return qv_strncmp(name, prefix, prefix_len) == 0;
}

// The executable regular files of one directory whose names start with prefix. False only when
// an allocation failed; a directory that cannot be read adds nothing.
bool add_programs_of(const char *dir_path, const char *prefix, size_t prefix_len, t_names *names) {
    DIR *dir = opendir(dir_path);
    if (dir == nullptr) {
        return true;
    }
    const int fd = dirfd(dir);
    bool ok = true;
    for (const dirent *entry = readdir(dir); entry != nullptr && ok; entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            continue;
        }
        if (!starts_with(name, prefix, prefix_len)) {
            continue;
        }
        struct stat st {};
        if (fstatat(fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode) ||
            faccessat(fd, name, X_OK, 0) != 0) {
            continue;
        }
        ok = names->add(name);
    }
    closedir(dir);
    return ok;
}
}  // namespace

t_completion qv_completion_kind(const char *line, int start, const char *word) {
    bool in_single = false;
    bool in_double = false;
    bool in_word = false;
    bool has_command = false;     // the segment's command word has ended
    bool wants_operand = false;   // a redirection's operand comes next
    bool dollar_opens = false;    // the last byte is a `$` that opens a reference
    bool dollar_of_pair = false;  // the last byte is the second `$` of `$$`
    for (int i = 0; i < start; ++i) {
        const char c = line[i];
        const bool was_opening = dollar_opens;
        dollar_opens = false;
        dollar_of_pair = false;
        if (in_single) {
            in_single = c != '\'';
            continue;
        }
        if (c == '$') {
            dollar_opens = !was_opening;
            dollar_of_pair = was_opening;
            in_word = true;
            continue;
        }
        if (in_double) {
            in_double = c != '"';
            continue;
        }
        const bool ends_word = is_blank(c) || c == '|' || c == '<' || c == '>';
        if (ends_word && in_word) {
            if (wants_operand) {
                wants_operand = false;
            } else {
                has_command = true;
            }
            in_word = false;
        }
        if (c == '|') {
            has_command = false;
            wants_operand = false;
        } else if (c == '<' || c == '>') {
            wants_operand = true;
        } else if (!is_blank(c)) {
            in_word = true;
            in_single = c == '\'';
            in_double = c == '"';
        }
    }
    if (dollar_of_pair) {
        return t_completion::kNothing;
    }
    if (dollar_opens) {
        return t_completion::kVariable;
    }
    if (in_single || has_command || wants_operand || qv_strchr(word, '/') != nullptr) {
        return t_completion::kFile;
    }
    return t_completion::kCommand;
}

char **qv_command_names(const char *prefix, const char *path_value) {
    const size_t prefix_len = qv_strlen(prefix);
    t_names names;
    for (const char *name : kBuiltinNames) {
        if (starts_with(name, prefix, prefix_len) && !names.add(name)) {
            return nullptr;
        }
    }
    if (path_value != nullptr) {
        char **dirs = qv_split(path_value, ':');
        if (dirs == nullptr) {
            return nullptr;
        }
        bool ok = true;
        for (size_t i = 0; dirs[i] != nullptr && ok; ++i) {
            ok = add_programs_of(dirs[i], prefix, prefix_len, &names);
        }
        qv_freer_tab(dirs);
        if (!ok) {
            return nullptr;
        }
    }
    return names.take();
}

char **qv_variable_names(const char *prefix, t_list **env) {
    const size_t prefix_len = qv_strlen(prefix);
    t_names names;
    for (const t_list *node = *env; node != nullptr; node = node->next) {
        const t_env *entry = static_cast<const t_env *>(node->content);
        if (entry != nullptr && starts_with(entry->key, prefix, prefix_len) &&
            !names.add(entry->key)) {
            return nullptr;
        }
    }
    return names.take();
}
