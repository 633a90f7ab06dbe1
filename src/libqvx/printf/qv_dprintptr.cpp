/*
 * Writes (nil) for a null pointer, otherwise 0x and the address through qv_dprintx, counting both.
 */
#include "libqvx/libqvx.h"

#include <cstdint>  // uintptr_t

int qv_dprintptr(int fd, void *ptr) {
    if (ptr == nullptr) {
        return qv_putstr_fd_p(fd, "(nil)");
    }
    const int prefix = qv_putstr_fd_p(fd, "0x");
    return prefix + qv_dprintx(fd, reinterpret_cast<uintptr_t>(ptr));
}
