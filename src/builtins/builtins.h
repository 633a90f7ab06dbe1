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

// ---- variables ------------------------------------------------------------------------
// Lists the store with no arguments; otherwise adds, changes or appends to (NAME+=text) each
// argument's variable. A refused argument is reported on standard error and the others still
// go on. 0, or 1 when at least one was refused.
int qv_export(t_list **env, char **args, int fd);
// One argument: 0 accepted, 1 refused or not stored for want of memory (reported).
int add_export(t_list **env, const char *args);
// For an argument holding '=': the name before the first '=' (its final '+' dropped for an
// append) and the new value, both new heap strings owned by the caller. Nothing allocated
// when it fails: 1 when no name precedes '=', kExportNoMemory when an allocation fails.
int set_key_value_export(t_list **env, const char *args, char **key, char **value);
constexpr int kExportNoMemory = 2;
// "declare -x KEY" and, with a value, ="VALUE", for every stored variable, in key order.
void print_export(t_list **env, int fd);
// Removes each named variable; an argument that names nothing and is no valid name is reported
// on fd, without a newline. 0, or 1 when one was reported.
int unset(t_list **env, char **args, int fd);

// ---- directory and leaving -------------------------------------------------------------
// Changes the working directory to the single argument; the messages go to standard error as
// plain text. 0 when it changed, 1 otherwise.
int move_folder(char **args, int fd);
// A relative path, joined to the working directory.
int make_move(const char *path, int fd);
// The status to leave with, 0 to 255, after "exit\n" on standard output or a message on
// standard error. Every outcome ends the interpreter.
[[nodiscard]] int qv_exit(char **args);

#endif
