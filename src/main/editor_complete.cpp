#include <cstdio>  // readline's headers need FILE
#include <cstdlib>
#include <readline/readline.h>

#include "data/data.h"
#include "env/env.h"
#include "libqvx/libqvx.h"
#include "main/complete.h"
#include "main/editor_parts.h"

// Tab: the names of one completion are made at once and handed to the editor one at a time
// (it frees each).

namespace editor {
namespace {
char **completion_names = nullptr;
size_t next_completion = 0;

char *hand_out_name(bool first, char **(*make)(const char *), const char *text) {
    if (first) {
        qv_freer_tab(completion_names);
        completion_names = make(text);
        next_completion = 0;
    }
    if (completion_names == nullptr || completion_names[next_completion] == nullptr) {
        free(completion_names);  // every name left has been handed out
        completion_names = nullptr;
        return nullptr;
    }
    return completion_names[next_completion++];
}

char **command_names(const char *prefix) {
    return qv_command_names(prefix, get_value_by_key("PATH", qv_get_data()->env));
}

char **variable_names(const char *prefix) {
    return qv_variable_names(prefix, qv_get_data()->env);
}

char *next_command(const char *text, int state) {
    return hand_out_name(state == 0, command_names, text);
}

char *next_variable(const char *text, int state) {
    return hand_out_name(state == 0, variable_names, text);
}

// Commands in a segment's first word, store names after a `$`, file names elsewhere (the
// editor's own completion, which it falls back on when this gives nothing and leaves it to it).
char **complete(const char *text, int start, int end) {
    static_cast<void>(end);
    switch (qv_completion_kind(rl_line_buffer, start, text)) {
        case t_completion::kCommand:
            rl_attempted_completion_over = 1;
            return rl_completion_matches(text, next_command);
        case t_completion::kVariable:
            rl_attempted_completion_over = 1;
            return rl_completion_matches(text, next_variable);
        case t_completion::kNothing:
            rl_attempted_completion_over = 1;
            return nullptr;
        case t_completion::kFile:
            break;
    }
    return nullptr;
}
}  // namespace

void set_up_completion() {
    rl_attempted_completion_function = complete;
}

}  // namespace editor
