// A running quote state for stages that walk a text from left to right, one byte at a time:
// it gives, position after position, the answers qv_is_in_quote gives, without the scan from
// the start, so a walk over a line costs time in proportion to its length.
#ifndef OSTREL_UTILS_QUOTE_STATE_H
#define OSTREL_UTILS_QUOTE_STATE_H

// The walk must see every byte it passes, in order, from position 0, and the text must not
// change behind it (a stage that cuts or inserts text either restarts a walk or shows that
// the state where it resumes is unchanged). Start with t_quote_walk{}.
struct s_quote_walk {
    char open = '\0';  // quote character of the stretch the walk is in; '\0' outside
};
using t_quote_walk = s_quote_walk;

// Quote state of the position holding c, the walk's next byte: 0 outside, on an opening or
// closing quote and on the terminator; 1 inside a single-quoted stretch; 2 inside a double one.
[[nodiscard]] constexpr int qv_quote_state(const t_quote_walk &walk, char c) {
    if (walk.open == '\0' || c == walk.open || c == '\0') {
        return 0;
    }
    return walk.open == '\'' ? 1 : 2;
}

// Moves the walk past c: an opening quote enters a stretch, its partner leaves it.
constexpr void qv_quote_step(t_quote_walk *walk, char c) {
    if (walk->open == '\0') {
        if (c == '\'' || c == '"') {
            walk->open = c;
        }
    } else if (c == walk->open) {
        walk->open = '\0';
    }
}

#endif
