// The line reader fed from a pipe: every line but the last ends with its newline, no line is
// empty, and together they never hold more than what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "libqvx/libqvx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size > 60000) {  // written whole before reading: stay within a pipe's capacity
        return 0;
    }
    int ends[2];
    if (pipe(ends) != 0) {
        return 0;
    }
    if (write(ends[1], bytes, size) != static_cast<ssize_t>(size)) {
        abort();
    }
    close(ends[1]);
    size_t total = 0;
    char *line = nullptr;
    bool last = false;
    while ((line = get_next_line(ends[0])) != nullptr) {
        const size_t len = strlen(line);
        if (len == 0 || last) {
            abort();  // an empty line, or a line after one without newline
        }
        last = line[len - 1] != '\n';
        total += len;
        free(line);
    }
    close(ends[0]);
    if (total > size) {
        abort();
    }
    return 0;
}
