// Quote-aware text primitives and small helpers shared by the stages of a line. Quote state of
// a position: 0 outside (and on the quote characters themselves and the terminator), 1 inside
// a single-quoted stretch, 2 inside a double-quoted one. There is no escape character.
#ifndef OSTREL_UTILS_UTILS_H
#define OSTREL_UTILS_UTILS_H

#include <cstddef>
#include <cstdint>
#include <sys/types.h>  // ssize_t

#include "data/data.h"

// Quote state of position n of str, by one scan from the start; n past the end gives 0.
[[nodiscard]] int qv_is_in_quote(const char *str, size_t n);
// New string table of the fields of s separated by c outside quotes; quotes and the spaces
// next to a separator stay in the fields; never an empty field. Null for a null s or on
// allocation failure (nothing left allocated).
[[nodiscard]] char **qv_split_quoted(const char *s, char c);
// Number of fields qv_split_quoted gives for the same arguments.
[[nodiscard]] size_t qv_seglen_quoted(const char *str, char c);
// Removes, in place, the opening and closing quote of every closed stretch; returns str.
char *qv_quote_remover(char *str);
// New string: str[0, start), then fill, then str from stop. Null on allocation failure.
// Requires start <= stop <= length of str.
[[nodiscard]] char *qv_strreplace(const char *str, const char *fill, size_t start, size_t stop);
// Copies exactly n bytes, NULs included, adds no terminator; returns n.
size_t qv_strncpy(char *dst, const char *src, size_t n);
// A negative shift removes the first -shift bytes in place; 0 or more changes nothing.
void qv_strshift(char *str, int shift);
// Index of the first c before the terminator, or -1.
[[nodiscard]] ssize_t qv_strnchr(const char *str, char c);
// 1 when str holds nothing but spaces (0x20), the empty text included.
[[nodiscard]] int qv_str_is_empty(const char *str);

// ---- descriptors: the pairs of a command record (fd_in, fd_out of t_cmd), whole writes ----
// Stores fd in slot 0 when it is empty, else in the spare slot 1, so a redirection made
// earlier always wins over a pipe end or the terminal default.
void qv_add_fd(int32_t *fds, int32_t fd);
// Closes each slot above 2 and empties it, so no descriptor is closed twice through a record.
void qv_closer(int32_t *fds);
// Writes all of text to fd, going on after interruptions. False when a write failed (errno
// says why).
[[nodiscard]] bool qv_write_all(int fd, const char *text, size_t len);

// ---- growing texts --------------------------------------------------------------------------
// Bytes written front to back into a block from malloc that doubles when it runs out, so every
// byte is copied a bounded number of times on average. After the first append there is always
// room for one byte past len (a terminator). Zeroed, it is empty and owns nothing.
struct t_bytes {
    char *text;  // owned; null until the first append
    size_t len;
    size_t cap;
};
// Appends n bytes. False, and buf unchanged, when the larger block cannot be had.
[[nodiscard]] bool qv_bytes_append(t_bytes *buf, const char *bytes, size_t n);
// Frees the block and leaves buf empty.
void qv_bytes_release(t_bytes *buf);

// ---- program lookup -----------------------------------------------------------------------
// The path to execute for a command word, as a new heap string owned by the caller; null after
// a reported failure (exit_code 127 when not found, 126 when not executable). A word beginning
// with '.' or '/' is a path; any other is searched along PATH of the interpreter's own store.
[[nodiscard]] char *qv_get_executable(t_data *data, const char *name);
constexpr int32_t kStatusNotExecutable = 126;
constexpr int32_t kStatusNotFound = 127;
[[nodiscard]] char *qv_get_executable_with_path(t_data *data, const char *name);
[[nodiscard]] char *qv_get_executable_without_path(t_data *data, const char *name);

// ---- numbers for exit -----------------------------------------------------------------------
// 1 for space, form feed, newline, carriage return, tab and vertical tab.
[[nodiscard]] int qv_isspace(char c);
// kNumber when nptr is a number (white space, one sign, digits; nothing at all counts as 0),
// kNotANumber when it is not, kNumberTooLarge when its magnitude exceeds 2147483647.
[[nodiscard]] int qv_atoi_check(const char *nptr);
constexpr int kNumber = 0;
constexpr int kNotANumber = 1;
constexpr int kNumberTooLarge = 2;

#endif
