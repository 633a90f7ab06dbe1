// The pipeline parser: one normalised, expanded line into the command list of the shell state,
// one record per segment between unquoted '|', with redirections performed and programs
// resolved while it parses.
#ifndef OSTREL_PARSE_PARSE_H
#define OSTREL_PARSE_PARSE_H

#include "cmd/cmd.h"
#include "data/data.h"

// 0 when every segment was handled (the list may then be empty); 1 on failure, after the
// failing step wrote its message. Records appended before a failure stay in the list for the
// caller to release.
[[nodiscard]] int qv_cmds_parser(t_data *data, const char *line);
// Takes the here-document bodies of a normalised line that will not run off the input and
// throws them away, so that none of their lines is read as a command.
void qv_drain_line(t_data *data, const char *line);
// One segment, changed in place, its record appended at end: the address of the list's last
// next cell (or of the head cell when the list is empty), so that a long pipeline is not
// walked once per command. 0 when the record was appended, or when the segment was dropped
// after a failed redirection; 1 on failure; kSegmentCancelled when Ctrl-C or Ctrl-\ gave up
// an open that waited, which gives up the line. Every failure is reported.
[[nodiscard]] int qv_cmd_parser(t_data *data, char *cmd_str, t_list **end);
constexpr int kSegmentCancelled = 2;
// The word table of what remains of the segment, quotes removed; 1 when it cannot be built.
[[nodiscard]] int qv_args_parse(char *cmd_str, t_cmd *cmd);
// Marks a built-in or resolves the program; 1 when the program cannot be resolved.
[[nodiscard]] int qv_executable_parse(t_data *data, t_cmd *cmd);

#endif
