// Execution: runs the command list from first record to last, joining neighbours with pipes,
// running built-ins inside the interpreter and every other program in a child.
#ifndef OSTREL_EXECUTION_EXECUTION_H
#define OSTREL_EXECUTION_EXECUTION_H

#include "cmd/cmd.h"
#include "data/data.h"

// 0 when every record was run, started or skipped; 1, the stop result, when the interpreter
// must end (exit ran; pipe, fork or an environment table failed; or, in a child, execve
// failed).
[[nodiscard]] int qv_cmds_executor(t_data *data);
// Runs or starts one record. fd is the read end of the pipe made for the next record, or kNoFd;
// the child closes it. 0, or 1 for stop.
[[nodiscard]] int qv_cmd_executor(t_data *data, t_cmd *cmd, int fd);
// Starts an external record in a child with the environment table env. False when it was
// started or skipped (no descriptor or no program); true when fork failed, or in the child
// when execve failed.
[[nodiscard]] bool qv_executor(t_cmd *cmd, char **env, int fd);
// Runs a built-in record: its own result (0 or 1), or kOwnCmdStop when the interpreter must
// stop.
[[nodiscard]] int qv_own_cmd(t_data *data, t_cmd *cmd);
constexpr int kOwnCmdStop = -1;
// True when word names one of the seven built-ins, which run inside the interpreter.
[[nodiscard]] bool qv_is_builtin(const char *word);

#endif
