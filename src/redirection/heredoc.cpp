#include "redirection/redirection.h"

#include <unistd.h>  // dup, read, write, lseek, isatty

#include <cerrno>
#include <cstdlib>  // free
#include <cstring>  // memcpy

#include "env/env.h"
#include "libqvx/libqvx.h"
#include "utils/utils.h"

volatile int *qv_get_heredoc() {
    static volatile int cell = -1;
    return &cell;
}

namespace {
constexpr size_t kFirstLineSize = 128;

bool write_all(int fd, const char *text, size_t len) {
    while (len > 0) {
        const ssize_t n = write(fd, text, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        text += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Doubles the block behind *line; false (and *line untouched) when that cannot be allocated.
bool grow(char **line, size_t *size, size_t len) {
    char *bigger = static_cast<char *>(malloc(*size * 2));
    if (bigger == nullptr) {
        return false;
    }
    memcpy(bigger, *line, len);
    free(*line);
    *line = bigger;
    *size *= 2;
    return true;
}

// A line read one byte at a time, so that nothing after its newline leaves the shared input:
// the interpreter reads its next command lines from the same descriptor. The descriptor is
// taken from the cell for every read. Null at end of input with nothing gathered, on
// allocation failure, and whenever Ctrl-C abandoned the body.
char *read_line_bytewise() {
    volatile int *cell = qv_get_heredoc();
    size_t size = kFirstLineSize;
    size_t len = 0;
    char *line = static_cast<char *>(malloc(size));
    if (line == nullptr) {
        return nullptr;
    }
    for (;;) {
        char byte = '\0';
        const ssize_t n = read(*cell, &byte, 1);
        if (n < 0 && errno == EINTR && *cell != -1) {
            continue;
        }
        if (n <= 0 || *cell == -1) {
            break;
        }
        if (len + 1 == size && !grow(&line, &size, len)) {
            free(line);
            return nullptr;
        }
        line[len++] = byte;
        if (byte == '\n') {
            break;
        }
    }
    if (len == 0 || *cell == -1) {
        free(line);
        return nullptr;
    }
    line[len] = '\0';
    return line;
}

// With a terminal each read gives at most one line, so the chunked reader takes nothing
// beyond it.
char *read_body_line(bool terminal) {
    if (terminal) {
        return get_next_line(*qv_get_heredoc());
    }
    return read_line_bytewise();
}

// Expands one raw line into the body; a line whose expansion fails is left out. False when
// the body file refused the write.
bool add_line(t_data *data, int body, const char *raw) {
    char *expanded = qv_env_filler(data, raw);
    if (expanded == nullptr) {
        return true;
    }
    const bool written = write_all(body, expanded, qv_strlen(expanded)) && write_all(body, "\n", 1);
    free(expanded);
    return written;
}

// Ends the reading: the duplicate goes unless Ctrl-C already closed it.
void release_input() {
    volatile int *cell = qv_get_heredoc();
    const int dup_fd = *cell;
    *cell = -1;
    if (dup_fd != -1) {
        close(dup_fd);
    }
}
}  // namespace

int qv_heredoc(t_data *data, char *stop) {
    // An unnamed file rather than a pipe: nothing reads the body until the command starts, and
    // a pipe would block the interpreter once full. Without one the body is still read to its
    // delimiter and thrown away, so that none of its lines is ever run as a command.
    const int body = qv_tmpfile();
    bool kept = body != -1;
    const bool terminal = isatty(0) == 1;
    volatile int *cell = qv_get_heredoc();
    *cell = dup(0);
    for (;;) {
        qv_printf("> ");
        char *line = read_body_line(terminal);
        if (line == nullptr) {
            if (*cell == -1) {  // Ctrl-C: the handler closed the duplicate
                if (body != -1) {
                    close(body);
                }
                return kHeredocAbandoned;
            }
            break;  // end of input: the body is what came so far
        }
        const size_t len = qv_strlen(line);
        if (len > 0 && line[len - 1] == '\n') {
            line[len - 1] = '\0';
        }
        if (qv_strcmp(line, stop) == 0) {
            free(line);
            break;
        }
        kept = kept && add_line(data, body, line);
        free(line);
    }
    release_input();
    if (kept && lseek(body, 0, SEEK_SET) == 0) {
        return body;
    }
    if (body != -1) {
        close(body);
    }
    return kHeredocAbandoned;
}
