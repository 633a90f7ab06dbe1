#include "utils/utils.h"

#include <cstring>  // memchr, memmove, memset, strlen

static bool qv_is_quote_char(char c) {
    return c == '\'' || c == '"';
}

// One pass that compacts the text towards its front: every byte moves at most once, where
// taking the two quotes of each pair out one shift at a time would move the whole rest of the
// text per pair. The bytes freed at the end are cleared, as the shifts leave them.
char *qv_quote_remover(char *str) {
    const size_t len = strlen(str);
    size_t from = 0;  // next byte to read
    size_t to = 0;    // next place to write; never past from
    while (from < len) {
        if (!qv_is_quote_char(str[from])) {
            str[to++] = str[from++];
            continue;
        }
        // The stretch ends at the next quote of its own kind; the other kind is content.
        const void *closer = memchr(str + from + 1, str[from], len - from - 1);
        if (closer == nullptr) {
            // An opener without partner stays, with everything after it.
            memmove(str + to, str + from, len - from);
            to += len - from;
            break;
        }
        const size_t inside =
            static_cast<size_t>(static_cast<const char *>(closer) - str) - from - 1;
        memmove(str + to, str + from + 1, inside);
        to += inside;
        from += inside + 2;
    }
    memset(str + to, '\0', len + 1 - to);
    return str;
}
