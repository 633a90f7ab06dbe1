#include "libqvx/libqvx.h"

// Plain ASCII ranges: the interpreter's names must not depend on the locale.
int qv_isalnum(int c) {
    return qv_isdigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
