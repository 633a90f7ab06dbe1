#include "utils/utils.h"

int qv_is_in_quote(const char *str, size_t n) {
    size_t i = 0;
    while (str[i] != '\0' && i < n) {
        const char quote = str[i];
        if (quote == '\'' || quote == '"') {
            ++i;
            while (str[i] != quote && str[i] != '\0') {
                if (i == n) {
                    return quote == '\'' ? 1 : 2;
                }
                ++i;
            }
            // An unclosed stretch ends at the terminator: never step past it.
            if (str[i] == '\0') {
                return 0;
            }
        }
        ++i;
    }
    return 0;
}
