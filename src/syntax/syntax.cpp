#include "syntax/syntax.h"

#include "libqvx/libqvx.h"
#include "utils/quote_state.h"

// A quoted stretch still open at the end of the line: the walk over the whole line ends
// inside one.
static int qv_quote_verif(const char *str) {
    t_quote_walk walk{};
    for (size_t i = 0; str[i] != '\0'; ++i) {
        qv_quote_step(&walk, str[i]);
    }
    if (walk.open != '\0') {
        qv_eprintf("ostrel: Quote is not closed\n");
        return 1;
    }
    return 0;
}

// Nothing but spaces: refused without a word.
static int qv_empty_verif(const char *str) {
    size_t i = 0;
    while (str[i] == ' ') {
        ++i;
    }
    return str[i] == '\0' ? 1 : 0;
}

static int qv_pipe_message() {
    qv_eprintf("ostrel: Pipe must be followed and ");
    qv_eprintf("preced by a command or redirection\n");
    return 1;
}

// Every '|' outside quotes needs command text since the start or the previous '|', and the
// last one needs some after it. Quote characters count as command text. The quote state is
// carried along the walk, so the line is read once.
static int qv_pipe_is_alone(const char *str) {
    bool seen_text = false;
    t_quote_walk walk{};
    size_t i = 0;
    while (true) {
        while (str[i] == ' ') {
            qv_quote_step(&walk, str[i++]);
        }
        while (qv_quote_state(walk, str[i]) != 0) {
            qv_quote_step(&walk, str[i++]);
        }
        if (str[i] == '\0') {
            break;
        }
        if (str[i] != '|') {
            seen_text = true;
        } else if (seen_text) {
            seen_text = false;
        } else {
            return qv_pipe_message();
        }
        qv_quote_step(&walk, str[i++]);
    }
    return seen_text ? 0 : qv_pipe_message();
}

static bool qv_is_operator(char c) {
    return c == '<' || c == '>' || c == '|';
}

// Runs of one operator character outside quotes: three '<' or '>', or two '|', are too many.
static int qv_special_char_dub(const char *str) {
    t_quote_walk walk{};
    size_t i = 0;
    while (str[i] != '\0') {
        while (qv_quote_state(walk, str[i]) != 0) {
            qv_quote_step(&walk, str[i++]);
        }
        const char c = str[i];
        if (qv_is_operator(c)) {
            size_t run = 0;
            while (str[i + run] == c) {
                ++run;
            }
            if ((c != '|' && run >= 3) || (c == '|' && run >= 2)) {
                // The message quotes the whole line, as read.
                qv_eprintf("ostrel: too many %s in a row\n", str);
                return 1;
            }
            // Operators are no quote characters: the walk stays outside over the run.
            i += run;
        } else if (c != '\0') {
            qv_quote_step(&walk, str[i++]);
        }
    }
    return 0;
}

int qv_syntax_verif(t_data *data, const char *str) {
    if (qv_quote_verif(str) != 0 || qv_empty_verif(str) != 0 || qv_pipe_is_alone(str) != 0 ||
        qv_special_char_dub(str) != 0) {
        data->exit_code = kStatusSyntax;
        return 1;
    }
    return 0;
}
