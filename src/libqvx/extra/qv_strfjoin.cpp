#include "libqvx/libqvx.h"

#include <cstdlib>

char *qv_strfjoin(char *s1, char *s2) {
    char *joined = qv_strjoin(s1 != nullptr ? s1 : "", s2 != nullptr ? s2 : "");
    // On failure the inputs stay the caller's: the line reader keeps its stash that way.
    if (joined == nullptr) {
        return nullptr;
    }
    free(s1);
    free(s2);
    return joined;
}
