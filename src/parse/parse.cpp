#include "parse/parse.h"

#include <cstdlib>

#include "execution/execution.h"
#include "libqvx/libqvx.h"
#include "redirection/redirection.h"
#include "utils/utils.h"

namespace {
// Stops at Ctrl-C: the user gave up the whole line.
void drain_segments(t_data *data, char **segments) {
    for (size_t j = 0; segments[j] != nullptr; ++j) {
        if (qv_drain_heredocs(data, segments[j]) != 0) {
            break;
        }
    }
}

t_cmd *first_cmd(t_list *list) {
    return static_cast<t_cmd *>(list->content);
}

}  // namespace

int qv_cmd_parser(t_data *data, char *cmd_str, t_list **end) {
    t_cmd *cmd = static_cast<t_cmd *>(qv_calloc(1, sizeof(t_cmd)));
    if (cmd == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
        qv_drain_heredocs(data, cmd_str);
        return 1;
    }
    cmd->pid = kNoChild;
    // A file that fails drops only this segment; memory, a pipe or the input failing drops
    // the whole line. The stage has reported either.
    const int redirected = qv_redirection(data, cmd, cmd_str);
    if (redirected != 0) {
        qv_cmddel(cmd);
        if (redirected == qv_redirection_result(t_redirected::kCancelled)) {
            return kSegmentCancelled;
        }
        return redirected == qv_redirection_result(t_redirected::kBroken) ? 1 : 0;
    }
    if (qv_args_parse(cmd_str, cmd) == 1 || qv_executable_parse(data, cmd) == 1) {
        qv_cmddel(cmd);
        return 1;
    }
    t_list *node = qv_lstnew(cmd);
    if (node == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
        qv_cmddel(cmd);
        return 1;
    }
    qv_lstadd_back(end, node);
    return 0;
}

int qv_cmds_parser(t_data *data, const char *line) {
    char **segments = qv_split_quoted(line, '|');
    if (segments == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
        qv_drain_line(data, line);
        return 1;
    }
    t_list **end = data->cmds;
    for (size_t i = 0; segments[i] != nullptr; ++i) {
        while (*end != nullptr) {
            end = &(*end)->next;
        }
        const int parsed = qv_cmd_parser(data, segments[i], end);
        if (parsed == kSegmentCancelled) {
            qv_freer_tab_ultimate(1, segments);
            return 1;  // the user gave up the line: no more bodies are asked for
        }
        if (parsed == 1) {
            // Nothing of the line runs, but the here-document bodies typed for the later
            // commands are still taken off the input: they must never run as command lines.
            drain_segments(data, segments + i + 1);
            qv_freer_tab_ultimate(1, segments);
            return 1;
        }
    }
    if (*data->cmds != nullptr) {
        qv_add_fd(first_cmd(*data->cmds)->fd_in, 0);
        qv_add_fd(first_cmd(qv_lstlast(*data->cmds))->fd_out, 1);
    }
    qv_freer_tab_ultimate(1, segments);
    return 0;
}

void qv_drain_line(t_data *data, const char *line) {
    char **segments = qv_split_quoted(line, '|');
    if (segments == nullptr) {
        return;  // reported by the failure that led here
    }
    drain_segments(data, segments);
    qv_freer_tab_ultimate(1, segments);
}

int qv_args_parse(char *cmd_str, t_cmd *cmd) {
    char **words = qv_split_quoted(cmd_str, ' ');
    if (words == nullptr) {
        qv_eprintf("ostrel: malloc failed\n");
        return 1;
    }
    for (size_t i = 0; words[i] != nullptr; ++i) {
        qv_quote_remover(words[i]);
    }
    cmd->args = words;
    return 0;
}

int qv_executable_parse(t_data *data, t_cmd *cmd) {
    cmd->own_cmd = false;
    cmd->executable = nullptr;
    if (cmd->args[0] == nullptr) {
        // Only redirections: their files exist now, but nothing runs for this record.
        qv_closer(cmd->fd_in);
        qv_closer(cmd->fd_out);
        return 0;
    }
    if (qv_is_builtin(cmd->args[0])) {
        cmd->own_cmd = true;
        cmd->executable = cmd->args[0];
        return 0;
    }
    cmd->executable = qv_get_executable(data, cmd->args[0]);
    return cmd->executable == nullptr ? 1 : 0;
}
