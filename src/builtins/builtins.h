// Built-in commands, run inside the interpreter's own process. Each writes to the descriptor
// it is given (the command's output), never to standard error unless it says so.
#ifndef OSTREL_BUILTINS_BUILTINS_H
#define OSTREL_BUILTINS_BUILTINS_H

#include "libqvx/libqvx.h"

// Writes the words of strs (the arguments after the command name) separated by spaces, then
// '\n' unless an option word made only of '-' and 'n' (at least one 'n') came before the first
// word printed. Leading white space of every argument is skipped. Always 0.
int echo(int fd, char **strs);
// Lists "key=value" for every variable that came from the process environment. Always 0.
int print_env(t_list **env, int fd);
// Prints the working directory and '\n' to fd; 0, or 1 after "Error getcwd\n" on fd.
int pwd(int fd);
// The absolute working directory as a new heap string (at least 4096 bytes, getcwd limited to
// 4096), owned by the caller; null after "Error getcwd\n" on fd.
[[nodiscard]] char *get_pwd(int fd);

#endif
