#include "utils/utils.h"

static bool qv_is_quote_char(char c) {
    return c == '\'' || c == '"';
}

char *qv_quote_remover(char *str) {
    constexpr size_t kNoOpener = static_cast<size_t>(-1);
    size_t opener = kNoOpener;
    size_t i = 0;
    while (str[i] != '\0') {
        if (qv_is_quote_char(str[i]) && opener == kNoOpener) {
            opener = i;
            ++i;
        } else if (opener != kNoOpener && str[i] == str[opener]) {
            qv_strshift(str + opener, -1);
            qv_strshift(str + i - 1, -1);  // the closer moved one place left
            opener = kNoOpener;
            i -= 1;  // the byte that followed the closer now stands here
        } else {
            ++i;
        }
    }
    return str;
}
