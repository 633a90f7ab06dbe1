#include "utils/utils.h"

#include "utils/quote_state.h"

// The running walk of the stages, taken from the start to n: one definition of the quote
// state for a single question and for a whole walk alike.
int qv_is_in_quote(const char *str, size_t n) {
    t_quote_walk walk{};
    for (size_t i = 0; i < n; ++i) {
        // n past the end: outside, and nothing beyond the terminator is read.
        if (str[i] == '\0') {
            return 0;
        }
        qv_quote_step(&walk, str[i]);
    }
    return qv_quote_state(walk, str[n]);
}
