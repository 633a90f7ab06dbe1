#include "builtins/builtins.h"

#include "libqvx/libqvx.h"

namespace {
bool is_space(char c) {
    return c == ' ' || c == '\f' || c == '\v' || c == '\t' || c == '\r' || c == '\n';
}

// An option word is made only of '-' and 'n', with at least one 'n'.
bool check_argument(const char *word) {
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
    bool check_backslash_n = false;
    bool check_start_write = false;
    for (size_t i = 0; strs[i] != nullptr; ++i) {
        char *word = strs[i];
        while (is_space(*word)) {
            ++word;
        }
        if (!check_start_write && check_argument(word)) {
            check_backslash_n = true;
            continue;
        }
        check_start_write = true;
        qv_putstr_fd(word, fd);
        if (strs[i + 1] != nullptr) {
            qv_putstr_fd(const_cast<char *>(" "), fd);
        }
    }
    if (!check_backslash_n) {
        qv_putstr_fd(const_cast<char *>("\n"), fd);
    }
    return 0;
}
