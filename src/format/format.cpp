#include "format/format.h"

#include <cstdint>  // SIZE_MAX
#include <cstdlib>

#include "env/env.h"
#include "libqvx/libqvx.h"
#include "utils/quote_state.h"
#include "utils/utils.h"

// The bytes that make up operator runs; a run is one of them repeated, outside quotes.
static int qv_is_operator(char c) {
    return qv_is_in("<>|", c);
}

// Index just past the run of equal operator bytes that starts at i. An operator byte is never
// a quote, so the whole run shares the quote state of its first byte and leaves the walk as it
// found it.
static size_t qv_run_end(const char *str, size_t i) {
    const char op = str[i];
    while (str[i] == op) {
        ++i;
    }
    return i;
}

// Where a spacer puts the space of one run [start, end); kNoSpace when the run gets none.
constexpr size_t kNoSpace = SIZE_MAX;

// Calls visit(start, end) for every operator run of str outside quotes, front to back, and
// returns the length of str.
template <typename Visit>
static size_t qv_for_each_run(const char *str, Visit visit) {
    t_quote_walk walk;
    size_t i = 0;
    while (str[i] != '\0') {
        if (qv_quote_state(walk, str[i]) == 0 && qv_is_operator(str[i])) {
            const size_t end = qv_run_end(str, i);
            visit(i, end);
            i = end;
            continue;
        }
        qv_quote_step(&walk, str[i]);
        ++i;
    }
    return i;
}

// A new heap string: str with one space inserted at place(start, end) for every operator run
// outside quotes (none where it gives kNoSpace); null on allocation failure. A space is never
// a quote, so the inserted ones leave the quote state of every later byte as it was, and the
// runs of str are those of the text as it grows. Sized by a first pass, written by a second.
template <typename Place>
static char *qv_space_runs(const char *str, Place place) {
    size_t spaces = 0;
    const size_t len = qv_for_each_run(
        str, [&](size_t start, size_t end) { spaces += place(start, end) != kNoSpace ? 1 : 0; });
    char *out = static_cast<char *>(malloc(len + spaces + 1));
    if (out == nullptr) {
        return nullptr;
    }
    size_t from = 0;
    size_t w = 0;
    qv_for_each_run(str, [&](size_t start, size_t end) {
        const size_t at = place(start, end);
        if (at != kNoSpace) {
            w += qv_strncpy(out + w, str + from, at - from);
            out[w++] = ' ';
            from = at;
        }
    });
    w += qv_strncpy(out + w, str + from, len - from);
    out[w] = '\0';
    return out;
}

// A new heap string with one space after every operator run outside quotes, even where a
// space already follows or the run ends the text; null on allocation failure.
static char *qv_spacer_after(const char *str) {
    return qv_space_runs(str, [](size_t, size_t end) { return end; });
}

// A new heap string with one space before every operator run outside quotes that does not
// begin the text; null on allocation failure.
static char *qv_spacer_before(const char *str) {
    return qv_space_runs(str, [](size_t start, size_t) { return start > 0 ? start : kNoSpace; });
}

// In place: every run of two or more spaces outside quotes becomes one space. A leading run
// keeps one space; the end of the text is left to the caller. Bytes are moved front to back
// once; removing spaces never changes the quote state of what follows them.
static void qv_space_simplifier(char *str) {
    t_quote_walk walk;
    size_t r = 0;
    size_t w = 0;
    while (str[r] != '\0') {
        const char c = str[r];
        if (c == ' ' && qv_quote_state(walk, c) == 0) {
            str[w++] = ' ';
            while (str[r] == ' ') {
                ++r;
            }
            continue;
        }
        qv_quote_step(&walk, c);
        str[w++] = c;
        ++r;
    }
    str[w] = '\0';
}

char *qv_formater(t_data *data, const char *str) {
    if (qv_str_is_empty(str)) {
        char *space = qv_strdup(" ");
        if (space == nullptr) {
            qv_eprintf("ostrel: malloc failed\n");
        }
        return space;
    }
    // A line dropped for want of memory says so, like every other stage.
    char *temp = qv_spacer_after(str);
    if (temp == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
        return nullptr;
    }
    char *out = qv_spacer_before(temp);
    free(temp);
    if (out == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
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
