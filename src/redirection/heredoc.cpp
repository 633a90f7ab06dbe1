#include "redirection/redirection.h"
#include "redirection/redirection_parts.h"

#include <sys/stat.h>  // fstat
#include <unistd.h>    // dup, read, close, isatty

#include <cerrno>
#include <csignal>
#include <cstdlib>  // malloc, free
#include <cstring>  // memcpy, strerror

#include "data/signals.h"
#include "env/env.h"
#include "libqvx/libqvx.h"
#include "process/process.h"
#include "utils/utils.h"

volatile int *qv_get_heredoc() {
    static volatile int cell = qv_heredoc_cell(t_heredoc_state::kIdle);
    return &cell;
}

using redirection::HeredocEnd;

namespace {
t_body_line_reader terminal_line_reader = nullptr;
constexpr int kReadErrorsToGiveUp = 2;  // in a row: the input is gone, not just hiccuping

// What qv_heredoc returns besides a descriptor, and qv_skip_heredoc besides 0.
constexpr int kAbandonedResult = -2;
constexpr int kFailedResult = -4;

// One body being read. The delimiter is matched byte by byte as the line arrives, so the
// reading can go on to the delimiter after a failure, with nothing stored.
struct t_reader {
    t_data *data;
    const char *stop;
    size_t stop_len;
    bool keep;          // false: the body is only taken off the input
    bool failed;        // reported: the rest is read, nothing more is kept
    t_bytes line;       // raw bytes of the current line, while kept
    size_t line_bytes;  // bytes of the current line seen, kept or not
    size_t matched;     // leading bytes of the current line equal to stop
    bool matching;
    t_bytes body;  // the expanded lines so far
};

void give_up_keeping(t_reader *r) {
    r->failed = true;
    qv_bytes_release(&r->line);
    qv_bytes_release(&r->body);
}

void fail_alloc(t_reader *r) {
    qv_eprintf("ostrel: malloc failed\n");
    give_up_keeping(r);
}

// Expands the finished line into the body.
void keep_line(t_reader *r) {
    const char end = '\0';
    if (!qv_bytes_append(&r->line, &end, 1)) {
        fail_alloc(r);
        return;
    }
    char *expanded = qv_env_filler(r->data, r->line.text);
    if (expanded == nullptr) {
        give_up_keeping(r);  // expansion has reported
        return;
    }
    if (!qv_bytes_append(&r->body, expanded, qv_strlen(expanded)) ||
        !qv_bytes_append(&r->body, "\n", 1)) {
        fail_alloc(r);
    }
    free(expanded);
}

// True when the line that just ended is the delimiter.
bool end_line(t_reader *r) {
    const bool delimiter = r->matching && r->matched == r->stop_len;
    if (!delimiter && r->keep && !r->failed) {
        keep_line(r);
    }
    r->line.len = 0;
    r->line_bytes = 0;
    r->matched = 0;
    r->matching = true;
    return delimiter;
}

void take_byte(t_reader *r, char c) {
    ++r->line_bytes;
    if (r->matching && r->matched < r->stop_len && r->stop[r->matched] == c) {
        ++r->matched;
    } else {
        r->matching = false;
    }
    if (r->keep && !r->failed && !qv_bytes_append(&r->line, &c, 1)) {
        fail_alloc(r);
    }
}

// Ends the reading, or gives up the body: the duplicate it reads goes (never descriptor 0
// itself), unless Ctrl-C already closed it.
void close_input() {
    const int input = *qv_get_heredoc();
    qv_set_heredoc(t_heredoc_state::kIdle);
    if (input >= 0) {
        close(input);
    }
}

// What the input held unread at the last look, less the bytes read since: those are read
// without a wait. Each body starts afresh (a program may have read from the same input).
t_unread unread;
bool input_is_file = false;  // a regular file never makes a read wait

// The descriptor is taken from the cell for every read: after Ctrl-C it is gone. A read is
// made only while the input holds bytes, or once a wait, with the handled signals let in, saw
// it readable, so neither a key nor an ending signal can come unseen between the look at the
// cells and the wait. Ctrl-C or an ending signal abandons the body; Ctrl-\ does nothing here.
// A descriptor left non-blocking is waited on, never taken for the end.
ssize_t read_input(t_data *data, char *buf, size_t n) {
    for (;;) {
        const int key = qv_take_key();
        if (key == SIGINT || data->ending_signal != 0) {
            close_input();
        }
        const int cell = *qv_get_heredoc();
        if (cell == qv_heredoc_cell(t_heredoc_state::kIdle)) {
            return -1;
        }
        const int fd = cell == qv_heredoc_cell(t_heredoc_state::kOnStdin) ? 0 : cell;
        short revents = 0;
        if (!input_is_file && !unread.any(fd)) {
            const t_wait waited = qv_wait_readable(fd, nullptr, &revents);
            if (waited == t_wait::kSignalled) {
                continue;
            }
            if (waited == t_wait::kWaitFailed) {
                return -1;
            }
        }
        const ssize_t got = read(fd, buf, n);
        if (got > 0) {
            unread.took(got);
            return got;
        }
        unread.forget();
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
            return got;
        }
    }
}

// Input that is no terminal is read a byte at a time, since the interpreter reads its next
// command lines from the same descriptor.
[[nodiscard]] HeredocEnd read_body(t_reader *r) {
    int errors = 0;
    qv_printf("> ");
    for (;;) {
        char c = 0;
        const ssize_t n = read_input(r->data, &c, 1);
        if (n <= 0 && qv_heredoc_is(t_heredoc_state::kIdle)) {
            return HeredocEnd::kAbandoned;  // Ctrl-C or an ending signal gave up the input
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            qv_eprintf("ostrel: read: %s\n", strerror(errno));
            give_up_keeping(r);
            if (++errors < kReadErrorsToGiveUp) {
                continue;
            }
        }
        if (n <= 0) {
            // End of input: a last line without its newline is taken whole.
            if (r->line_bytes > 0) {
                end_line(r);
            }
            return r->failed ? HeredocEnd::kFailed : HeredocEnd::kBody;
        }
        errors = 0;
        if (c != '\n') {
            take_byte(r, c);
        } else if (end_line(r)) {
            return r->failed ? HeredocEnd::kFailed : HeredocEnd::kBody;
        } else {
            qv_printf("> ");
        }
    }
}

// At a terminal the body is read through the line editor: its lines can be edited, a line
// may be longer than the terminal's own line buffer, and the lines of a paste come in turn.
[[nodiscard]] HeredocEnd read_body_in_editor(t_reader *r) {
    qv_set_heredoc(t_heredoc_state::kInEditor);
    HeredocEnd end = HeredocEnd::kBody;
    for (;;) {
        char *line = terminal_line_reader();
        if (line == nullptr) {
            if (qv_heredoc_is(t_heredoc_state::kIdle)) {
                end = HeredocEnd::kAbandoned;
            }
            break;  // else end of input: the lines so far are the body
        }
        for (const char *at = line; *at != '\0'; ++at) {
            take_byte(r, *at);
        }
        free(line);
        if (end_line(r)) {
            break;
        }
    }
    qv_set_heredoc(t_heredoc_state::kIdle);
    if (end == HeredocEnd::kBody && r->failed) {
        end = HeredocEnd::kFailed;
    }
    return end;
}

// Starts the reading: the input is a duplicate of descriptor 0 that Ctrl-C closes, or, when
// no duplicate can be had, descriptor 0 itself (the body is then only read and reported).
void open_input(t_reader *r) {
    struct stat st {};
    input_is_file = fstat(0, &st) == 0 && S_ISREG(st.st_mode);
    unread.forget();
    const int input = dup(0);
    if (input == -1) {
        qv_eprintf("ostrel: dup: %s\n", strerror(errno));
        give_up_keeping(r);
        qv_set_heredoc(t_heredoc_state::kOnStdin);
        return;
    }
    *qv_get_heredoc() = input;
}

[[nodiscard]] HeredocEnd read_heredoc(t_reader *r) {
    if (r->data->ending_signal != 0) {
        return HeredocEnd::kAbandoned;  // the interpreter is ending: no body is asked for
    }
    HeredocEnd end = HeredocEnd::kBody;
    if (terminal_line_reader != nullptr && isatty(0) == 1) {
        end = read_body_in_editor(r);
    } else {
        open_input(r);
        end = read_body(r);
        close_input();
    }
    qv_bytes_release(&r->line);
    return end;
}

t_reader reader_for(t_data *data, const char *stop, bool keep) {
    t_reader r{};
    r.data = data;
    r.stop = stop;
    r.stop_len = qv_strlen(stop);
    r.keep = keep;
    r.matching = true;
    return r;
}
}  // namespace

void qv_set_body_line_reader(t_body_line_reader reader) {
    terminal_line_reader = reader;
}

HeredocEnd redirection::heredoc_pipe(t_data *data, const char *stop, int *fd) {
    *fd = kNoFd;
    t_reader r = reader_for(data, stop, true);
    const HeredocEnd end = read_heredoc(&r);
    if (end == HeredocEnd::kAbandoned) {
        qv_bytes_release(&r.body);
        return HeredocEnd::kAbandoned;
    }
    int piped = kNoHelperFd;
    if (end == HeredocEnd::kBody) {
        piped = qv_feed_pipe(r.body.text, r.body.len);
    }
    qv_bytes_release(&r.body);
    if (piped == kNoHelperFd) {
        data->exit_code = kStatusFailure;
        return HeredocEnd::kFailed;
    }
    *fd = piped;
    return HeredocEnd::kBody;
}

HeredocEnd redirection::skip_heredoc(t_data *data, const char *stop) {
    t_reader r = reader_for(data, stop, false);
    return read_heredoc(&r);
}

int qv_heredoc(t_data *data, const char *stop) {
    int fd = kNoFd;
    switch (redirection::heredoc_pipe(data, stop, &fd)) {
        case HeredocEnd::kBody:
            return fd;
        case HeredocEnd::kAbandoned:
            return kAbandonedResult;
        case HeredocEnd::kFailed:
            break;
    }
    return kFailedResult;
}

int qv_skip_heredoc(t_data *data, const char *stop) {
    return redirection::skip_heredoc(data, stop) == HeredocEnd::kAbandoned ? kAbandonedResult : 0;
}
