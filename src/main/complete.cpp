/*
 * Finds the word that ends at the cursor, gathers the names that could complete it and spells a
 * name so the line reads it back unchanged. The kind found by qv_completion_word or qv_body_word
 * tells which of the three name builders applies, and qv_unquoted gives the bytes behind quoted
 * text. The builders collect owned copies in a t_names, and its take hands out the sorted table.
 * Reading and unquoting share one quote walk, and the rules in fits mirror it for writing.
 */
#include "main/complete.h"

#include <dirent.h>    // opendir, readdir
#include <sys/stat.h>  // fstatat
#include <unistd.h>    // faccessat

#include <cstdlib>
#include <cstring>  // memcpy
#include <string_view>

#include "env/env.h"
#include "execution/execution.h"
#include "utils/quote_state.h"
#include "utils/utils.h"

namespace {
bool is_dot_or_dot_dot(const char *name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// A growing table of owned names; released on every failure path unless handed out.
struct t_names {
    // The first len slots own their strings; cap counts slots, not bytes.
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
    // A copy would free the same strings and table a second time.
    t_names(const t_names &) = delete;
    t_names &operator=(const t_names &) = delete;

    [[nodiscard]] bool add(const char *name) { return add_joined("", name); }

    // head followed by name, as one name.
    [[nodiscard]] bool add_joined(std::string_view head, std::string_view name) {
        // Room comes before the copy, so whichever allocation fails, the names already held stay
        // intact for the destructor.
        if (!make_room()) {
            return false;
        }
        char *copy = static_cast<char *>(malloc(head.size() + name.size() + 1));
        if (copy == nullptr) {
            return false;
        }
        memcpy(copy, head.data(), head.size());
        memcpy(copy + head.size(), name.data(), name.size());
        copy[head.size() + name.size()] = '\0';
        items[len++] = copy;
        return true;
    }

    // Sorted, each name once, null-ended; the caller owns it from then on.
    [[nodiscard]] char **take() {
        // Needed even with no names: it allocates the table, so no match gives an empty table and
        // null is left to mean a failed allocation.
        if (!make_room()) {
            return nullptr;
        }
        qsort(items, len, sizeof(char *), [](const void *a, const void *b) {
            return qv_strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
        });
        size_t kept = 0;
        for (size_t i = 0; i < len; ++i) {
            // Equal names are neighbours after the sort, so comparing with the last kept one is
            // enough: cat, ls, ls keeps two and frees the third.
            if (kept > 0 && qv_strcmp(items[kept - 1], items[i]) == 0) {
                free(items[i]);
            } else {
                items[kept++] = items[i];
            }
        }
        items[kept] = nullptr;
        char **table = items;
        // Ownership has moved to the caller; emptied so the destructor frees neither the table nor
        // its strings.
        items = nullptr;
        len = 0;
        return table;
    }

  private:
    // Room for one more name and the ending null.
    bool make_room() {
        // Counts the new name and the ending null: with cap 64, the table grows once len is 63.
        if (len + 2 <= cap) {
            return true;
        }
        const size_t bigger = cap == 0 ? 64 : cap * 2;
        // With items still null this acts as malloc; on failure the old block stays valid and
        // owned.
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
        if (is_dot_or_dot_dot(name) || !starts_with(name, prefix, prefix_len)) {
            continue;
        }
        struct stat st {};
        // The name is looked up in the open directory, not the working one, and links are
        // followed, so a link to a program counts as a regular file.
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

// One pass from the left keeps the state of the current word; a separator outside quotes ends it,
// and the state left at the cursor decides the kind.
t_completion_word qv_completion_word(const char *line, size_t len) {
    t_quote_walk walk{};
    size_t word_start = 0;
    bool in_word = false;
    bool plain = true;
    bool has_command = false;    // the segment's command word has ended
    bool wants_operand = false;  // a redirection's operand comes next
    size_t dollars = 0;          // the run of `$` that may open a reference, just before...
    size_t name_len = 0;         // ...the name bytes that follow it up to here
    for (size_t i = 0; i < len; ++i) {
        const char c = line[i];
        const bool outside = walk.open == '\0';
        qv_quote_step(&walk, c);
        if (outside && (c == ' ' || c == '|' || c == '<' || c == '>')) {
            if (in_word) {
                // An operand uses up its redirection, not the command's place: in `> out ls`, ls
                // is still completed as a command.
                if (wants_operand) {
                    wants_operand = false;
                } else {
                    has_command = true;
                }
                in_word = false;
            }
            // A pipe starts a new segment, whose first word is a command again.
            if (c == '|') {
                has_command = false;
                wants_operand = false;
            } else if (c != ' ') {
                wants_operand = true;
            }
            dollars = 0;
            name_len = 0;
            continue;
        }
        if (!in_word) {
            in_word = true;
            word_start = i;
            plain = true;
        }
        plain = plain && c != '\'' && c != '"' && c != '$';
        // Inside single quotes a `$` is text, so it falls through to the last branch and clears
        // the run; in double quotes it still counts.
        if (c == '$' && walk.open != '\'') {
            // The run grows only when the byte just before is a `$` too: `$$` gives 2, while `$a$`
            // starts again at 1.
            dollars = name_len == 0 && i > 0 && line[i - 1] == '$' ? dollars + 1 : 1;
            name_len = 0;
        } else if (dollars > 0 && qv_is_name_byte(c)) {
            ++name_len;
        } else {
            dollars = 0;
            name_len = 0;
        }
    }
    // The line is empty or the cursor follows a separator, so the word is empty and starts at the
    // cursor.
    if (!in_word) {
        word_start = len;
    }
    t_completion_word word{t_completion::kFile, word_start, walk.open, plain};
    if (dollars % 2 == 1) {  // `$$` pairs come first: an odd run's last `$` opens a reference
        word.kind = t_completion::kVariable;
        // In `echo $$$HO` len is 10, dollars 3 and name_len 2, so the replaced text starts at 8,
        // with HO.
        word.start = len - name_len;
    } else if (dollars > 0 && name_len == 0) {
        word.kind = t_completion::kNothing;
        // This is for a bare even run; `$$HO` goes on to the tests for an ordinary word, as its HO
        // belongs to no reference.
        word.start = len;
    } else if (!has_command && !wants_operand &&
               std::string_view(line + word_start, len - word_start).find('/') ==
                   std::string_view::npos) {
        word.kind = t_completion::kCommand;
    }
    return word;
}

t_completion_word qv_body_word(const char *line, size_t len) {
    size_t start = len;
    while (start > 0 && line[start - 1] != ' ' && line[start - 1] != '\t') {
        --start;
    }
    return t_completion_word{t_completion::kFile, start, '\0', true};
}

char *qv_unquoted(const char *text) {
    const size_t len = qv_strlen(text);
    // Taking quotes out can only shorten the text, so its own length and a terminator are enough.
    char *out = static_cast<char *>(malloc(len + 1));
    if (out == nullptr) {
        return nullptr;
    }
    t_quote_walk walk{};
    size_t kept = 0;
    for (size_t i = 0; i < len; ++i) {
        const char was = walk.open;
        qv_quote_step(&walk, text[i]);
        if (walk.open == was) {  // a quote that opens or closes changes the walk; content does not
            out[kept++] = text[i];
        }
    }
    out[kept] = '\0';
    return out;
}

namespace {
// Whether c stands for itself where the quote q is open ('\0': outside quotes).
constexpr bool fits(char q, char c) {
    if (q == '\'') {
        return c != '\'';
    }
    // A `$` still opens a reference in double quotes, so only single quotes can hold it.
    if (q == '"') {
        return c != '"' && c != '$';
    }
    return c != ' ' && c != '\t' && c != '\'' && c != '"' && c != '$' && c != '|' && c != '<' &&
           c != '>';
}

// Index of the first byte, counting from from, that q cannot hold, or the size of name when it
// holds the rest.
size_t reach(std::string_view name, size_t from, char q) {
    size_t to = from;
    while (to < name.size() && fits(q, name[to])) {
        ++to;
    }
    return to;
}

// The quote that keeps the longest stretch of name from from on; single quotes on a tie.
char best_quote(std::string_view name, size_t from) {
    return reach(name, from, '\'') >= reach(name, from, '"') ? '\'' : '"';
}
}  // namespace

// For the name it's $5 outside quotes, double quotes reach further and open first; at the `$` they
// close and single quotes open, giving "it's "'$5 with the single quote left open for the caller.
char *qv_quoted_name(const char *name, char open, char *open_after) {
    const std::string_view text(name);
    t_bytes out{};
    bool ok = true;
    char cur = open;
    if (cur == '\0' && reach(text, 0, '\0') < text.size()) {
        cur = best_quote(text, 0);
        ok = qv_bytes_append(&out, &cur, 1);
    }
    for (size_t i = 0; i < text.size() && ok; ++i) {
        if (!fits(cur, text[i])) {  // cur is a quote: outside, every byte fits or it was opened
            // Each byte fits at least one kind of quote, so the chosen one holds text[i] and the
            // loop moves on.
            const char next = best_quote(text, i);
            // Closing one quote right against the next opening keeps both pieces in one word.
            const char pair[2] = {cur, next};
            ok = qv_bytes_append(&out, pair, 2);
            cur = next;
        }
        ok = ok && qv_bytes_append(&out, &text[i], 1);
    }
    // An empty name has appended nothing, so there is no buffer yet for the terminator written
    // below.
    if (ok && out.text == nullptr) {
        ok = qv_bytes_append(&out, "", 0);
    }
    if (!ok) {
        qv_bytes_release(&out);
        return nullptr;
    }
    out.text[out.len] = '\0';
    *open_after = cur;
    return out.text;
}

char **qv_command_names(const char *prefix, const char *path_value) {
    const size_t prefix_len = qv_strlen(prefix);
    t_names names;
    for (const char *name : kBuiltinNames) {
        if (starts_with(name, prefix, prefix_len) && !names.add(name)) {
            // The destructor of names releases what was gathered, on this and the later early
            // returns.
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
        // Released before ok is looked at, so success and failure both free it.
        qv_freer_tab(dirs);
        if (!ok) {
            return nullptr;
        }
    }
    return names.take();
}

namespace {
bool spelled_by_a_reference(const char *key) {
    // The loop below would accept an empty key, having no byte to refuse.
    if (key[0] == '\0') {
        return false;
    }
    for (const char *at = key; *at != '\0'; ++at) {
        if (!qv_is_name_byte(*at)) {
            return false;
        }
    }
    return true;
}

}  // namespace

char **qv_variable_names(const char *prefix, t_list **env) {
    const size_t prefix_len = qv_strlen(prefix);
    t_names names;
    // env itself must not be null, though the list it points to may be empty; nodes without
    // content are passed over.
    for (const t_list *node = *env; node != nullptr; node = node->next) {
        const t_env *entry = static_cast<const t_env *>(node->content);
        if (entry != nullptr && spelled_by_a_reference(entry->key) &&
            starts_with(entry->key, prefix, prefix_len) && !names.add(entry->key)) {
            return nullptr;
        }
    }
    return names.take();
}

char **qv_file_names(const char *prefix, bool hidden) {
    const std::string_view whole(prefix);
    // For src/ma the slash is at 3, so dir_part is src/ and base is ma; an entry main comes out as
    // src/main.
    const size_t slash = whole.rfind('/');
    const std::string_view dir_part =
        slash == std::string_view::npos ? "" : whole.substr(0, slash + 1);
    const std::string_view base = whole.substr(dir_part.size());
    t_names names;
    // opendir needs a null-ended string, which a view into prefix is not, hence the copy.
    char *dir_path = dir_part.empty() ? qv_strdup(".") : qv_strndup(prefix, dir_part.size());
    if (dir_path == nullptr) {
        return nullptr;
    }
    DIR *dir = opendir(dir_path);
    free(dir_path);
    if (dir == nullptr) {
        return names.take();
    }
    bool ok = true;
    for (const dirent *entry = readdir(dir); entry != nullptr && ok; entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (base.empty() ? is_dot_or_dot_dot(name) || (name[0] == '.' && !hidden)
                         : !starts_with(name, base.data(), base.size())) {
            continue;
        }
        ok = names.add_joined(dir_part, name);
    }
    closedir(dir);
    // When a name could not be added, those already collected are freed as names goes out of
    // scope.
    return ok ? names.take() : nullptr;
}
