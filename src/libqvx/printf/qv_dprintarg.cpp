/*
 * Takes the argument that a conversion letter calls for off the shared list and passes it to the
 * matching printer, whose count becomes the result.
 */
#include "libqvx/libqvx.h"

int qv_dprintarg(int fd, int arg, va_list *args) {
    switch (arg) {
        case 'c':
            // The low byte of the int argument.
            return qv_putchar_fd_p(fd, static_cast<char>(va_arg(*args, int)));
        case 's':
            return qv_putstr_fd_p(fd, va_arg(*args, char *));
        case 'p':
            return qv_dprintptr(fd, va_arg(*args, void *));
        case 'd':
        case 'i':
            // Widened first, so the smallest int has a magnitude.
            return qv_dprintl_base(fd, va_arg(*args, int), "0123456789");
        case 'u':
            return qv_dprintul(fd, va_arg(*args, unsigned int));
        case 'x':
            return qv_dprintx(fd, va_arg(*args, unsigned int));
        case 'X':
            return qv_dprint_upperx(fd, va_arg(*args, unsigned int));
        // Takes nothing from the list, so the next directive still finds its own argument.
        case '%':
            return qv_putchar_fd_p(fd, '%');
        case 'S':
            return qv_dprintstrtab(fd, va_arg(*args, char **));
        // A negative result makes qv_vdprintf give up the whole call.
        default:
            return -1;
    }
}
