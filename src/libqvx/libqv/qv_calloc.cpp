#include "libqvx/libqvx.h"

#include <cstdlib>

void *qv_calloc(size_t nmemb, size_t size) {
    const size_t total = nmemb * size;

    if (nmemb != 0 && total / nmemb != size) {
        return nullptr;
    }
    // A zero-sized request still gets a real block, so that null always means failure.
    const size_t bytes = total == 0 ? 1 : total;
    void *block = malloc(bytes);
    if (block == nullptr) {
        return nullptr;
    }
    return qv_memset(block, 0, bytes);
}
