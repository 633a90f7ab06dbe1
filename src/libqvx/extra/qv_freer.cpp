/*
 * Releases string tables and plain pointers in bulk; the variadic forms read exactly len
 * arguments, so len must match the call.
 */
#include "libqvx/libqvx.h"

#include <cstdlib>

void qv_freer_tab(char **tab) {
    if (tab == nullptr) {
        return;
    }
    // The first null ends the walk, so strings stored behind a gap would leak.
    for (size_t i = 0; tab[i] != nullptr; ++i) {
        free(tab[i]);
    }
    free(tab);
}

void qv_freer_tab_ultimate(size_t len, ...) {
    va_list args;

    va_start(args, len);
    for (size_t i = 0; i < len; ++i) {
        qv_freer_tab(va_arg(args, char **));
    }
    va_end(args);
}

void qv_freer_ultimate(size_t len, ...) {
    va_list args;

    va_start(args, len);
    for (size_t i = 0; i < len; ++i) {
        free(va_arg(args, void *));
    }
    va_end(args);
}
