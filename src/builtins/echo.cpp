#include "builtins/builtins.h"

#include "libqvx/libqvx.h"
#include "utils/utils.h"

namespace {
// An option word is made only of '-' and 'n', with at least one 'n'.
bool is_no_newline_option(const char *word) {
    bool has_n = false;
    for (; *word != '\0'; ++word) {
        if (*word == 'n') {
            has_n = true;
        } else if (*word != '-') {
            return false;
        }
    }
    return has_n;
}
}  // namespace

int echo(int fd, char **strs) {
    bool no_newline = false;
    bool printed_word = false;  // options count only before the first word printed
    for (size_t i = 0; strs[i] != nullptr; ++i) {
        const char *word = strs[i];
        while (qv_isspace(*word) != 0) {
            ++word;
        }
        if (!printed_word && is_no_newline_option(word)) {
            no_newline = true;
            continue;
        }
        printed_word = true;
        qv_putstr_fd(word, fd);
        if (strs[i + 1] != nullptr) {
            qv_putstr_fd(" ", fd);
        }
    }
    if (!no_newline) {
        qv_putstr_fd("\n", fd);
    }
    return 0;
}
