#include "libqvx/libqvx.h"

#include <cstdlib>
#include <unistd.h>  // read

namespace {
constexpr size_t kReadSize = 42;
// One more than a read, zero-filled, so every chunk ends in a NUL.
constexpr size_t kChunkSize = kReadSize + 1;
}  // namespace

// One chunk of at most 42 bytes; null at end of input, on a failed read or allocation.
static char *qv_getstash(int fd) {
    char *chunk = static_cast<char *>(qv_calloc(kChunkSize, 1));

    if (chunk == nullptr) {
        return nullptr;
    }
    if (read(fd, chunk, kReadSize) <= 0) {
        free(chunk);
        return nullptr;
    }
    return chunk;
}

// Reads chunks until the gathered text holds a '\n' or input ends. A NUL in a chunk ends
// that chunk's text: everything is handled as C strings.
static char *qv_getline(int fd) {
    char *gathered = nullptr;

    while (qv_strchri(gathered, '\n') < 0) {
        char *chunk = qv_getstash(fd);
        if (chunk == nullptr) {
            return gathered;
        }
        char *joined = qv_strfjoin(gathered, chunk);
        if (joined == nullptr) {
            free(gathered);
            free(chunk);
            return nullptr;
        }
        gathered = joined;
    }
    return gathered;
}

// The text up to and including its first '\n', or all of it; null for null or empty.
static char *qv_getreturn(char *str) {
    if (str == nullptr || str[0] == '\0') {
        return nullptr;
    }
    const ssize_t newline = qv_strchri(str, '\n');
    const size_t len = newline < 0 ? qv_strlen(str) : static_cast<size_t>(newline) + 1;
    return qv_strndup(str, len);
}

// What follows the first '\n'; null when there is none or nothing follows it, so the stash
// never holds an empty string.
static char *qv_getextra(char *str) {
    const ssize_t newline = qv_strchri(str, '\n');

    if (newline < 0) {
        return nullptr;
    }
    const char *rest = str + newline + 1;
    return qv_strndup(rest, qv_strlen(rest));
}

char *get_next_line(int fd) {
    // One stash for every descriptor: text left by one fd is what the next call returns.
    static char *stash = nullptr;
    char *work = stash;

    // Read only when the stash holds no complete line.
    if (qv_strchri(stash, '\n') < 0) {
        char *gathered = qv_getline(fd);
        work = qv_strfjoin(stash, gathered);
        if (work == nullptr) {
            free(gathered);
            return nullptr;
        }
    }
    stash = nullptr;
    char *line = qv_getreturn(work);
    char *extra = qv_getextra(work);
    free(work);
    if (line == nullptr) {
        free(extra);
        return nullptr;
    }
    stash = extra;
    return line;
}
