/*
 * Writes a string byte by byte, with (null) standing in for a null pointer, and returns its
 * length.
 */
#include "libqvx/libqvx.h"

int qv_putstr_fd_p(int fd, const char *str) {
    const char *text = str == nullptr ? "(null)" : str;
    int count = 0;

    for (; text[count] != '\0'; ++count) {
        qv_putchar_fd_p(fd, text[count]);
    }
    return count;
}
