#include "redirection/redirection.h"
#include "redirection/redirection_parts.h"

#include <unistd.h>  // close

#include "libqvx/libqvx.h"
#include "utils/quote_state.h"
#include "utils/utils.h"

using redirection::HeredocEnd;
using redirection::Probe;

namespace {
enum class Op { kNone, kHeredoc, kInput, kOutput, kAppend };

// Operators count only as written: a quoted '<' never equals "<" here.
Op op_of(const char *word) {
    if (qv_strcmp(word, "<<") == 0) {
        return Op::kHeredoc;
    }
    if (qv_strcmp(word, "<") == 0) {
        return Op::kInput;
    }
    if (qv_strcmp(word, ">") == 0) {
        return Op::kOutput;
    }
    if (qv_strcmp(word, ">>") == 0) {
        return Op::kAppend;
    }
    return Op::kNone;
}

bool is_redirection_char(char c) {
    return c == '<' || c == '>';
}

// Only the last redirection of a direction stays open.
void store(int32_t *slot, int fd) {
    if (*slot > 2) {
        close(*slot);
    }
    *slot = fd;
}

// kBroken: a here-document's body could not be given; the line cannot run as typed.
// kCancelled: Ctrl-C, Ctrl-\ or an ending signal gave up an open that waited; the whole line
// is given up.
enum class Applied { kYes, kFailed, kBroken, kAbandoned, kCancelled };

Applied apply(t_data *data, t_cmd *cmd, Op op, const char *operand) {
    int fd = kNoFd;
    Probe probe = Probe::kOpened;
    switch (op) {
        case Op::kHeredoc:
            switch (redirection::heredoc_pipe(data, operand, &fd)) {
                case HeredocEnd::kBody:
                    break;
                case HeredocEnd::kAbandoned:
                    return Applied::kAbandoned;
                case HeredocEnd::kFailed:
                    return Applied::kBroken;
            }
            break;
        case Op::kInput:
            probe = redirection::probe_readable(data, operand, &fd);
            break;
        case Op::kOutput:
            probe = redirection::probe_writable(data, operand, &fd);
            break;
        case Op::kAppend:
            probe = redirection::probe_appendable(data, operand, &fd);
            break;
        case Op::kNone:
            return Applied::kYes;
    }
    if (probe != Probe::kOpened) {
        return probe == Probe::kCancelled ? Applied::kCancelled : Applied::kFailed;
    }
    const bool input = op == Op::kHeredoc || op == Op::kInput;
    store(input ? &cmd->fd_in[0] : &cmd->fd_out[0], fd);
    return Applied::kYes;
}

// kDrain touches no file: it only takes the bodies of here-documents off the input.
enum class Mode { kApply, kDrain };
enum class WalkEnd { kDone, kFailed, kBroken, kAbandoned, kCancelled };

// The one walk over a segment's words, for applying its redirections and for draining the
// here-documents of a segment that will not run. After a failure it goes on draining, so a
// body line never runs as a command; Ctrl-C in a body ends it at once.
WalkEnd walk(t_data *data, t_cmd *cmd, char **tab, Mode mode) {
    if (tab[0] == nullptr) {
        return WalkEnd::kDone;
    }
    WalkEnd end = WalkEnd::kDone;
    Op op = op_of(tab[0]);
    for (size_t i = 0; tab[i + 1] != nullptr; ++i) {
        // Judged before the operand loses its quotes: '>' as an operand stays a plain word.
        const Op next = op_of(tab[i + 1]);
        if (op != Op::kNone) {
            const char *operand = qv_quote_remover(tab[i + 1]);
            if (mode == Mode::kDrain) {
                if (op == Op::kHeredoc &&
                    redirection::skip_heredoc(data, operand) == HeredocEnd::kAbandoned) {
                    return WalkEnd::kAbandoned;
                }
            } else {
                const Applied applied = apply(data, cmd, op, operand);
                if (applied == Applied::kAbandoned) {
                    return WalkEnd::kAbandoned;
                }
                if (applied == Applied::kCancelled) {
                    return WalkEnd::kCancelled;
                }
                if (applied == Applied::kFailed || applied == Applied::kBroken) {
                    end = applied == Applied::kFailed ? WalkEnd::kFailed : WalkEnd::kBroken;
                    mode = Mode::kDrain;
                }
            }
        }
        op = next;
    }
    return end;
}

[[nodiscard]] t_redirected set_redirection(t_data *data, t_cmd *cmd, char **tab) {
    switch (walk(data, cmd, tab, Mode::kApply)) {
        case WalkEnd::kDone:
            return t_redirected::kApplied;
        case WalkEnd::kBroken:
            return t_redirected::kBroken;
        case WalkEnd::kCancelled:
            return t_redirected::kCancelled;
        case WalkEnd::kFailed:
        case WalkEnd::kAbandoned:
            break;
    }
    return t_redirected::kDropped;
}

[[nodiscard]] t_redirected redirect(t_data *data, t_cmd *cmd, char *cmd_str) {
    cmd->fd_in[0] = kNoFd;
    cmd->fd_in[1] = kNoFd;
    cmd->fd_out[0] = kNoFd;
    cmd->fd_out[1] = kNoFd;
    // Taken before the cut, so it still holds the operators and their words.
    char **tab = qv_split_quoted(cmd_str, ' ');
    if (tab == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
        qv_drain_heredocs(data, cmd_str);
        return t_redirected::kBroken;
    }
    qv_remove_redirection(cmd_str);
    const t_redirected outcome = set_redirection(data, cmd, tab);
    qv_freer_tab(tab);
    return outcome;
}
}  // namespace

int qv_drain_heredocs(t_data *data, const char *cmd_str) {
    char **tab = qv_split_quoted(cmd_str, ' ');
    if (tab == nullptr) {
        return 0;  // reported by the failure that led here
    }
    const WalkEnd end = walk(data, nullptr, tab, Mode::kDrain);
    qv_freer_tab(tab);
    return end == WalkEnd::kAbandoned ? 1 : 0;
}

int qv_redirection(t_data *data, t_cmd *cmd, char *cmd_str) {
    return qv_redirection_result(redirect(data, cmd, cmd_str));
}

// One walk with a read and a write index: the bytes of each redirection are passed over and
// the rest moves to the front, so the text is read once and every byte moves at most once.
// A cut always ends outside quotes (on an unquoted space or the terminator) and starts on an
// unquoted operator, so the quote state carried past it is the one of the text after the cut.
void qv_remove_redirection(char *cmd_str) {
    t_quote_walk walk{};
    size_t from = 0;
    size_t to = 0;
    while (cmd_str[from] != '\0') {
        const char c = cmd_str[from];
        if (qv_quote_state(walk, c) != 0 || !is_redirection_char(c)) {
            qv_quote_step(&walk, c);
            cmd_str[to++] = c;
            ++from;
            continue;
        }
        // The operator, one or two of the same character; operators leave the walk outside.
        ++from;
        if (cmd_str[from] == c) {
            ++from;
        }
        while (cmd_str[from] == ' ') {
            ++from;
        }
        // The word ends at the first space outside quotes: a quoted name goes whole.
        while (cmd_str[from] != '\0' &&
               (cmd_str[from] != ' ' || qv_quote_state(walk, cmd_str[from]) != 0)) {
            qv_quote_step(&walk, cmd_str[from++]);
        }
    }
    cmd_str[to] = '\0';
}

int qv_set_redirection(t_data *data, t_cmd *cmd, char **tab) {
    return qv_redirection_result(set_redirection(data, cmd, tab));
}
