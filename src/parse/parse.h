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
// One segment, changed in place. 0 when its record was appended, or when the segment was
// dropped after a failed redirection; 1 on failure.
[[nodiscard]] int qv_cmd_parser(t_data *data, char *cmd_str);
// The word table of what remains of the segment, quotes removed; 1 when it cannot be built.
[[nodiscard]] int qv_args_parse(char *cmd_str, t_cmd *cmd);
// Marks a built-in or resolves the program; 1 when the program cannot be resolved.
[[nodiscard]] int qv_executable_parse(t_data *data, t_cmd *cmd);

#endif
