// Execution: runs the command list from first record to last, joining neighbours with pipes,
// running built-ins inside the interpreter and every other program in a child.
#ifndef OSTREL_EXECUTION_EXECUTION_H
#define OSTREL_EXECUTION_EXECUTION_H

#include "cmd/cmd.h"
#include "data/data.h"

// 0 when every record was run, started or skipped; 1, the stop result, when the interpreter
// must end (exit ran; a pipe, a process or an environment table could not be had).
[[nodiscard]] int qv_cmds_executor(t_data *data);
// Runs or starts one record. fd is the read end of the pipe made for the next record, or kNoFd;
// nothing needs it: every pipe end is close-on-exec, so the program never holds it. 0, or 1
// for stop.
[[nodiscard]] int qv_cmd_executor(t_data *data, t_cmd *cmd, int fd);
// Starts an external record in a child with the environment table env. False when it was
// started or skipped (no descriptor or no program); true when no process could be had. A
// program that cannot be executed is the child's to report, with its status (126 or 127).
[[nodiscard]] bool qv_executor(t_cmd *cmd, char **env, int fd);
// Runs a built-in record: its own result (0 or 1), or kOwnCmdStop when the interpreter must
// stop.
[[nodiscard]] int qv_own_cmd(t_data *data, t_cmd *cmd);
constexpr int kOwnCmdStop = -1;
// The seven built-ins, which run inside the interpreter.
constexpr const char *kBuiltinNames[] = {"env", "export", "echo", "unset", "exit", "pwd", "cd"};
// True when word names one of kBuiltinNames.
[[nodiscard]] bool qv_is_builtin(const char *word);

#endif
