#include "libqvx/libqvx.h"

#include <cstdlib>

char *qv_strfjoin(char *s1, char *s2) {
    const size_t len1 = qv_strlen(s1);
    const size_t len2 = qv_strlen(s2);
    char *joined = static_cast<char *>(malloc(len1 + len2 + 1));

    // On failure the inputs stay the caller's: the line reader keeps its stash that way.
    if (joined == nullptr) {
        return nullptr;
    }
    for (size_t i = 0; i < len1; ++i) {
        joined[i] = s1[i];
    }
    for (size_t i = 0; i < len2; ++i) {
        joined[len1 + i] = s2[i];
    }
    joined[len1 + len2] = '\0';
    free(s1);
    free(s2);
    return joined;
}
