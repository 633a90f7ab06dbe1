// Support library: bytes, strings, string tables, numbers, unbuffered descriptor output,
// singly linked lists, a formatted writer and a line reader. Everything returned comes from
// malloc and goes back with free; nothing here keeps state (but the line reader's stash),
// prints a diagnostic or exits.
#ifndef OSTREL_LIBQVX_LIBQVX_H
#define OSTREL_LIBQVX_LIBQVX_H

#include <cstdarg>
#include <cstddef>
#include <sys/types.h>  // ssize_t

// One node of a singly linked list. A list is held as a head pointer; an empty list is null.
// A node may carry a null content, which the release routines free without the callback.
struct s_list {
    void *content;  // owned by the list, released through the owner's callback
    s_list *next;   // null at the end
};
using t_list = s_list;

// Release callback given to qv_lstdelone and qv_lstclear by the owner of a list.
using t_del = void (*)(void *);

// ---- characters -------------------------------------------------------------------------
[[nodiscard]] int qv_isdigit(int c);  // 1 for '0'..'9'
[[nodiscard]] int qv_isalnum(int c);  // 1 for ASCII digits and letters, no locale

// ---- lengths and search -----------------------------------------------------------------
[[nodiscard]] size_t qv_strlen(const char *s);  // null gives 0
// First byte equal to (char)c; c == 0 finds the terminator; null if absent. s not null.
[[nodiscard]] char *qv_strchr(const char *s, int c);
// Index of the first c; -1 for a null str, an absent c, and always for c == 0.
[[nodiscard]] ssize_t qv_strchri(const char *str, char c);
// 1 when c is one of the bytes of str before its NUL; c == 0 gives 0. str not null.
[[nodiscard]] int qv_is_in(const char *str, char c);
// First little wholly within the first len bytes of big; empty little gives big.
[[nodiscard]] char *qv_strnstr(const char *big, const char *little, size_t len);

// ---- comparison -------------------------------------------------------------------------
// Difference of the first differing bytes taken as SIGNED chars; stops where s1 ends.
[[nodiscard]] int qv_strcmp(const char *s1, const char *s2);
// Difference of the first differing bytes taken as UNSIGNED chars, within n bytes.
[[nodiscard]] int qv_strncmp(const char *s1, const char *s2, size_t n);

// ---- allocation and copying -------------------------------------------------------------
void *qv_memset(void *s, int c, size_t n);
void qv_bzero(void *s, size_t n);
// Zeroed block of nmemb * size bytes; null on overflow of the product or allocation failure.
[[nodiscard]] void *qv_calloc(size_t nmemb, size_t size);
// New copy of s; null on allocation failure. s not null.
[[nodiscard]] char *qv_strdup(const char *s);
// Null when src is EMPTY, whatever n; else a new string of at most n bytes of src.
[[nodiscard]] char *qv_strndup(const char *src, size_t n);
// Null for a null s; else a new string of at most len bytes of s from start (empty past end).
[[nodiscard]] char *qv_substr(const char *s, unsigned int start, size_t len);

// ---- joining ----------------------------------------------------------------------------
// New string s1 then s2; null if either is null. Frees neither.
[[nodiscard]] char *qv_strjoin(const char *s1, const char *s2);
// New string s1 then s2, a null counting as empty. Frees both on success only; on failure
// both stay the caller's.
[[nodiscard]] char *qv_strfjoin(char *s1, char *s2);
// New string of arg_len (>= 2) strings joined in order. Frees none of them. Null if any is
// null or an allocation fails, and then nothing intermediate stays allocated.
[[nodiscard]] char *qv_strmerger(size_t arg_len, ...);

// ---- splitting --------------------------------------------------------------------------
// String table of the maximal runs of bytes other than c; never an empty field. An empty s
// gives a table holding only its null. Null for a null s or on allocation failure (nothing
// left allocated). Release with qv_freer_tab.
[[nodiscard]] char **qv_split(const char *s, char c);
// Frees the first len entries of tab, then tab; always returns null.
void *qv_cancel(void **tab, size_t len);

// ---- numbers ----------------------------------------------------------------------------
// Leading white space, one sign, digits; wraps modulo 2^32, no overflow detection.
[[nodiscard]] int qv_atoi(const char *nptr);
// New decimal text of n; the smallest int is written whole. Null on allocation failure.
[[nodiscard]] char *qv_itoa(int n);

// ---- descriptor output: value first, descriptor second; one write per byte -------------
void qv_putchar_fd(char c, int fd);
void qv_putstr_fd(const char *s, int fd);   // null writes nothing
void qv_putendl_fd(const char *s, int fd);  // s then '\n'; null writes nothing at all

// ---- lists ------------------------------------------------------------------------------
[[nodiscard]] t_list *qv_lstnew(void *content);  // null on allocation failure
[[nodiscard]] int qv_lstsize(t_list *lst);       // nodes to the end, empty ones included
[[nodiscard]] t_list *qv_lstlast(t_list *lst);   // null for an empty list
void qv_lstadd_back(t_list **lst, t_list *new_node);
// del on a non-null content, then frees the node; does not unlink it.
void qv_lstdelone(t_list *lst, t_del del);
// Releases every node from the head on and leaves the head null.
void qv_lstclear(t_list **lst, t_del del);

// ---- bulk release -----------------------------------------------------------------------
void qv_freer_tab(char **tab);                // strings, then the table; null does nothing
void qv_freer_tab_ultimate(size_t len, ...);  // qv_freer_tab on each of len tables
void qv_freer_ultimate(size_t len, ...);      // free on each of len pointers

// ---- formatted output: descriptor first; no buffer, no allocation, signal safe ---------
// Directives: '%', any decimal digits (ignored), one of "cspdiuxX%S". Result: bytes
// emitted, or -1 for a null format. The compiler checks every format against its arguments as
// it would for printf; %S (a string table, one line per string) is the writer's own, so a
// caller using it checks that by hand.
[[gnu::format(printf, 1, 2)]] int qv_printf(const char *format, ...);
[[gnu::format(printf, 2, 3)]] int qv_dprintf(int fd, const char *format, ...);
[[gnu::format(printf, 1, 2)]] int qv_eprintf(const char *format, ...);
[[gnu::format(printf, 2, 0)]] int qv_vdprintf(int fd, const char *format, va_list va);

// Internal steps of the writer, visible for the tests.
[[nodiscard]] int qv_skipflag(const char *str);
[[nodiscard]] int qv_isarg(int c);
int qv_dprintflag(int fd, const char *flag, va_list *va);
int qv_dprintarg(int fd, int arg, va_list *args);
int qv_putchar_fd_p(int fd, char c);
int qv_putstr_fd_p(int fd, const char *str);
int qv_dprintul_base(int fd, unsigned long long n, const char *base);
int qv_dprintl_base(int fd, long long n, const char *base);
int qv_dprintul(int fd, unsigned long long n);
int qv_dprintx(int fd, unsigned long long n);
int qv_dprint_upperx(int fd, unsigned long long n);
int qv_dprintptr(int fd, void *ptr);
int qv_dprintstrtab(int fd, char **tab);

// ---- line reader ------------------------------------------------------------------------
// Next line of fd, with its '\n' when it has one, as a new heap string; null at end of input,
// after a failed read with nothing gathered, or on allocation failure. Reads 42 bytes at a
// time; one stash is shared by every descriptor. Not reentrant.
[[nodiscard]] char *get_next_line(int fd);

#endif
