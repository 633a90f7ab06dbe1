#include <sys/stat.h>  // stat

#include <cstdio>  // readline's headers need FILE
#include <cstdlib>
#include <cstring>
#include <readline/readline.h>
#include <string_view>

#include "data/data.h"
#include "env/env.h"
#include "libqvx/libqvx.h"
#include "main/complete.h"
#include "main/editor_parts.h"
#include "utils/utils.h"

// Tab. The editor's own completion takes a backslash for an escape, starts a word after its
// last opening quote and quotes with backslashes, none of which the language does. So the word
// is found, its names made and written here, by the language's rules; the editor only lists
// them, through its own listing (which also asks before a long list and pages it).

namespace editor {
namespace {

// A new copy of len bytes of text (the empty text included).
char *copy_of(const char *text, size_t len) {
    char *copy = static_cast<char *>(malloc(len + 1));
    if (copy != nullptr) {
        memcpy(copy, text, len);
        copy[len] = '\0';
    }
    return copy;
}

// The word Tab works on, and the names that can stand there.
struct Candidates {
    t_completion_word word{};
    char *said = nullptr;    // what the word says up to the cursor: every name starts with it
    char **names = nullptr;  // sorted, each once
    size_t count = 0;
    bool failed = false;    // an allocation failed
    bool reported = false;  // and its message is written already

    Candidates() = default;
    ~Candidates() {
        free(said);
        qv_freer_tab(names);
    }
    Candidates(const Candidates &) = delete;
    Candidates &operator=(const Candidates &) = delete;
};

bool names_are_raw(const Candidates &c) {
    return reading_body() || c.word.kind == t_completion::kVariable;
}

// What the word says, as the line will read it: its references expanded and its quotes taken
// out. A plain word, a body's word and a name after `$` say what they show.
char *what_the_word_says(Candidates *c) {
    const size_t point = static_cast<size_t>(rl_point);
    char *typed = copy_of(rl_line_buffer + c->word.start, point - c->word.start);
    if (typed == nullptr || c->word.plain || names_are_raw(*c)) {
        return typed;
    }
    char *expanded = qv_env_filler(qv_get_data(), typed);
    free(typed);
    if (expanded == nullptr) {
        c->reported = true;  // the expansion says so itself
        return nullptr;
    }
    char *said = qv_unquoted(expanded);
    free(expanded);
    return said;
}

bool setting_is_on(const char *name, bool by_default) {
    const char *value = rl_variable_value(name);
    return value == nullptr ? by_default : strcmp(value, "on") == 0;
}

// An allocation failed: the message, once, and at a terminal the line drawn again below it.
void report_failure(bool reported) {
    const bool terminal = input_kind() == Input::kTerminal;
    if (terminal) {
        rl_crlf();
        fflush(rl_outstream);
    }
    if (!reported) {
        qv_eprintf("ostrel: malloc failed\n");
    }
    if (terminal) {
        rl_on_new_line();
        rl_redisplay();
    }
}

// False when nothing can complete the word, or the names cannot be had (failed then says so).
bool gather(Candidates *c) {
    const size_t point = static_cast<size_t>(rl_point);
    c->word = reading_body() ? qv_body_word(rl_line_buffer, point)
                             : qv_completion_word(rl_line_buffer, point);
    if (c->word.kind == t_completion::kNothing) {
        return false;
    }
    c->said = what_the_word_says(c);
    if (c->said == nullptr) {
        c->failed = true;
        return false;
    }
    t_data *data = qv_get_data();
    switch (c->word.kind) {
        case t_completion::kCommand:
            c->names = qv_command_names(c->said, get_value_by_key("PATH", data->env));
            break;
        case t_completion::kVariable:
            c->names = qv_variable_names(c->said, data->env);
            break;
        default:
            c->names = qv_file_names(c->said, setting_is_on("match-hidden-files", true));
            break;
    }
    if (c->names == nullptr) {
        c->failed = true;
        return false;
    }
    while (c->names[c->count] != nullptr) {
        ++c->count;
    }
    return c->count > 0;
}

// gather, and when it gives no names the bell, or the message of the failure.
bool gather_or_say(Candidates *c) {
    if (gather(c)) {
        return true;
    }
    if (c->failed) {
        report_failure(c->reported);
    } else {
        rl_ding();
    }
    return false;
}

size_t common_length(const Candidates &c) {
    const std::string_view first(c.names[0]);
    size_t len = first.size();
    for (size_t i = 1; i < c.count; ++i) {
        size_t k = 0;
        while (k < len && c.names[i][k] == first[k]) {
            ++k;
        }
        len = k;
    }
    return len;
}

bool is_directory(const char *path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Text being made for the line, with the quote open at its end.
struct Writing {
    t_bytes text{};
    char open = '\0';
    bool ok = true;

    Writing() = default;
    ~Writing() { qv_bytes_release(&text); }
    Writing(const Writing &) = delete;
    Writing &operator=(const Writing &) = delete;

    void raw(std::string_view bytes) {
        ok = ok && qv_bytes_append(&text, bytes.data(), bytes.size());
    }
    // name, written to read back as its own bytes where the text has got to.
    void name(std::string_view bytes) {
        char *part = ok ? copy_of(bytes.data(), bytes.size()) : nullptr;
        char *quoted = part != nullptr ? qv_quoted_name(part, open, &open) : nullptr;
        free(part);
        ok = quoted != nullptr;
        raw(quoted != nullptr ? quoted : "");
        free(quoted);
    }
    void close() {
        if (open != '\0') {
            raw(std::string_view(&open, 1));
            open = '\0';
        }
    }
    // Back to the quote the rest of the line was written in.
    void reopen(char quote) {
        if (open != quote) {
            close();
            if (quote != '\0') {
                raw(std::string_view(&quote, 1));
                open = quote;
            }
        }
    }
    [[nodiscard]] std::string_view view() const {
        return ok && text.text != nullptr ? std::string_view(text.text, text.len) : "";
    }
};

// Replaces the line's bytes from start to the cursor with what out wrote, as one change to
// undo. False when that would change nothing, or when the text could not be had (then failed
// is set, and the line is as it was).
bool put_in_line(size_t start, const Writing &out, bool *failed) {
    if (!out.ok) {
        *failed = true;
        return false;
    }
    const std::string_view text = out.view();
    const size_t point = static_cast<size_t>(rl_point);
    if (std::string_view(rl_line_buffer + start, point - start) == text) {
        return false;
    }
    char *copy = copy_of(text.data(), text.size());
    if (copy == nullptr) {
        *failed = true;
        return false;
    }
    rl_begin_undo_group();
    if (start < point) {
        rl_delete_text(static_cast<int>(start), static_cast<int>(point));
        rl_point = static_cast<int>(start);
    }
    rl_insert_text(copy);
    rl_end_undo_group();
    free(copy);
    return true;
}

// The names' common part goes in: in place of a plain word, quoted from its start as a name
// needs; after any other word, in the quote open at the cursor, so what was typed stays. A
// single name is finished at the end of the line: its quote closed and a space after it, or a
// '/' after a directory, so that the next Tab goes on inside it. Elsewhere in the line the text
// after the cursor is left in the quote it was in. True when the line changed.
bool complete_in_place(Candidates &c) {
    const size_t said_len = qv_strlen(c.said);
    const size_t common = common_length(c);
    const std::string_view name(c.names[0]);
    const bool rewrite = c.word.plain && !names_are_raw(c);
    const size_t start = rewrite ? c.word.start : static_cast<size_t>(rl_point);
    Writing out;
    out.open = rewrite ? '\0' : c.word.open;
    if (names_are_raw(c)) {
        out.raw(name.substr(said_len, common - said_len));
    } else {
        out.name(name.substr(rewrite ? 0 : said_len, common - (rewrite ? 0 : said_len)));
    }
    const bool unique = c.count == 1;
    const bool directory = unique && c.word.kind == t_completion::kFile && is_directory(c.names[0]);
    if (rl_point == rl_end) {
        if (unique) {
            out.close();
            out.raw(directory ? "/" : " ");
        }
    } else {
        if (directory && rl_line_buffer[rl_point] != '/') {
            out.raw("/");
        }
        out.reopen(c.word.open);
    }
    return put_in_line(start, out, &c.failed);
}

// The names the editor's listing asks for while it runs, null otherwise: its other completion
// commands would put them in the wrong place, so they get none.
Candidates *listed = nullptr;
const char *listed_directory = nullptr;  // the names' directory part, while they are listed

// The listing expands a leading '~' in the directory of the names it marks; the language has
// none, so the names' own directory is put back.
int own_directory(char **dir) {
    if (listed_directory == nullptr) {
        return 0;
    }
    char *mine = qv_strdup(listed_directory);
    if (mine == nullptr) {
        return 0;
    }
    free(*dir);
    *dir = mine;
    return 1;
}

// The names in the editor's form: their common part first, then each name; a single name
// alone.
char **names_for_listing(const char *text, int start, int end) {
    static_cast<void>(text);
    static_cast<void>(start);
    static_cast<void>(end);
    rl_attempted_completion_over = 1;
    if (listed == nullptr || listed->names == nullptr) {
        return nullptr;
    }
    Candidates &c = *listed;
    char **table = static_cast<char **>(malloc((c.count + 2) * sizeof(char *)));
    if (table == nullptr) {
        report_failure(false);
        return nullptr;
    }
    size_t at = 0;
    if (c.count > 1) {
        table[at] = copy_of(c.names[0], common_length(c));
        if (table[at++] == nullptr) {
            free(table);
            report_failure(false);
            return nullptr;
        }
    }
    for (size_t i = 0; i < c.count; ++i) {
        table[at++] = c.names[i];
    }
    table[at] = nullptr;
    free(c.names);  // the names are the table's now
    c.names = nullptr;
    c.count = 0;
    rl_filename_completion_desired = c.word.kind == t_completion::kFile ? 1 : 0;
    return table;
}

// Lists the names c gathered, through the editor's listing, which takes them.
void list(Candidates *c) {
    char *directory = nullptr;
    const char *slash = strrchr(c->said, '/');
    if (c->word.kind == t_completion::kFile && slash != nullptr) {
        directory = copy_of(c->said, static_cast<size_t>(slash - c->said) + 1);
        if (directory == nullptr) {
            report_failure(false);
            return;
        }
    }
    listed = c;
    listed_directory = directory;
    rl_icppfunc_t *saved_hook = rl_directory_completion_hook;
    rl_directory_completion_hook = own_directory;
    rl_possible_completions(0, '?');
    rl_directory_completion_hook = saved_hook;
    listed_directory = nullptr;
    listed = nullptr;
    free(directory);
}

int list_names() {
    Candidates c;
    if (gather_or_say(&c)) {
        list(&c);
    }
    return 0;
}

bool last_tab_changed_line = false;

// One Tab, without looking at the one before.
void tab_once() {
    last_tab_changed_line = false;
    Candidates c;
    if (!gather_or_say(&c)) {
        return;
    }
    last_tab_changed_line = complete_in_place(c);
    if (c.failed) {
        report_failure(false);
        return;
    }
    if (c.count == 1) {
        return;
    }
    if (setting_is_on("show-all-if-ambiguous", false) ||
        (!last_tab_changed_line && setting_is_on("show-all-if-unmodified", false))) {
        list(&c);
    } else if (rl_editing_mode != 0) {  // vi mode rings no bell for several names
        rl_ding();
    }
}

// Tab: the word is completed as far as its names agree; a second Tab that could add nothing
// lists them.
int complete_word(int count, int key) {
    if (rl_inhibit_completion != 0) {
        return rl_insert(count, key);
    }
    if (rl_last_func == complete_word && !last_tab_changed_line) {
        return list_names();
    }
    tab_once();
    return 0;
}

int possible_names(int count, int key) {
    static_cast<void>(count);
    static_cast<void>(key);
    return list_names();
}

// Every name in place of the word, each finished as a single one would be.
int insert_names(int count, int key) {
    static_cast<void>(count);
    static_cast<void>(key);
    Candidates c;
    if (!gather_or_say(&c)) {
        return 0;
    }
    const bool variable = c.word.kind == t_completion::kVariable;
    Writing out;
    out.open = variable ? c.word.open : '\0';  // the text goes from the word's start, or its `$`
    for (size_t i = 0; i < c.count; ++i) {
        if (variable) {
            out.raw("$");
        }
        if (names_are_raw(c)) {
            out.raw(c.names[i]);
        } else {
            out.name(c.names[i]);
            out.close();
        }
        out.raw(" ");
    }
    if (rl_point != rl_end) {
        out.reopen(c.word.open);
    }
    // A name after `$` goes with its `$`: each one is a reference of its own.
    const size_t start = variable ? c.word.start - 1 : c.word.start;
    static_cast<void>(put_in_line(start, out, &c.failed));
    if (c.failed) {
        report_failure(false);
    }
    return 0;
}

// vi's command-mode completion keys: '\' completes, '*' puts every name in, '=' lists; the
// first two go on in insert mode. From the end of the word under the cursor.
int vi_complete(int count, int key) {
    if (rl_point < rl_end && whitespace(rl_line_buffer[rl_point]) == 0) {
        if (whitespace(rl_line_buffer[rl_point + 1]) == 0) {
            static_cast<void>(rl_vi_end_word(1, 'E'));
        }
        ++rl_point;
    }
    if (key == '*') {
        static_cast<void>(insert_names(count, key));
    } else if (key == '=') {
        static_cast<void>(list_names());
    } else {
        tab_once();
    }
    if (key == '*' || key == '\\') {
        rl_vi_start_inserting(key, 1, 1);
    }
    return 0;
}
}  // namespace

void set_up_completion() {
    rl_attempted_completion_function = names_for_listing;
    rebind_everywhere(rl_complete, complete_word);
    rebind_everywhere(rl_possible_completions, possible_names);
    rebind_everywhere(rl_insert_completions, insert_names);
    rebind_everywhere(rl_vi_complete, vi_complete);
}

}  // namespace editor
