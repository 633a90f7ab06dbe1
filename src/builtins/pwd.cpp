/*
 * Both functions ask the system for the current directory: one prints it, the other returns it as
 * a heap string the caller must free.
 */
#include "builtins/builtins.h"

#include <unistd.h>  // getcwd

#include <cstdlib>

#include "libqvx/libqvx.h"

namespace {
constexpr size_t kPwdSize = 4096;

void report_getcwd(int fd) {
    qv_putstr_fd("Error getcwd", fd);
    qv_putstr_fd("\n", fd);
}
}  // namespace

int pwd(int fd) {
    char buf[kPwdSize];
    // Fails too when the path with its terminator exceeds kPwdSize.
    if (getcwd(buf, kPwdSize) == nullptr) {
        report_getcwd(fd);
        return 1;
    }
    qv_putendl_fd(buf, fd);
    return 0;
}

char *get_pwd(int fd) {
    char *buf = static_cast<char *>(malloc(kPwdSize));  // getcwd ends what it writes
    if (buf == nullptr || getcwd(buf, kPwdSize) == nullptr) {
        free(buf);
        report_getcwd(fd);
        return nullptr;
    }
    return buf;
}
