/*
 * Works out the status the interpreter leaves with from the words after the command name,
 * reporting refused arguments on standard error.
 */
#include "builtins/builtins.h"

#include "libqvx/libqvx.h"
#include "utils/utils.h"

namespace {
// "ostrel: exit ", the problem and ": " when there is one, then the reason, with no newline.
int error(int err, const char *reason, const char *problem) {
    qv_putstr_fd("ostrel: exit ", 2);
    if (problem != nullptr) {
        qv_putstr_fd(problem, 2);
        qv_putstr_fd(": ", 2);
    }
    qv_putstr_fd(reason, 2);
    return err;
}
}  // namespace

int qv_exit(char **args) {
    if (args[0] == nullptr) {
        qv_printf("exit\n");
        return 0;
    }
    // A non-number is reported before extra arguments are counted, but a number too large only
    // after, so two words starting with an oversized number give "too many arguments" and 1, not
    // 2.
    const int checked = qv_atoi_check(args[0]);
    if (checked == kNotANumber) {
        return error(1, "numeric argument required", args[0]);
    }
    if (args[1] != nullptr) {
        return error(1, "too many arguments", nullptr);
    }
    if (checked == kNumberTooLarge) {
        return error(2, "numeric argument required", args[0]);
    }
    qv_printf("exit\n");
    // The remainder keeps the sign: 300 gives 44, and -1 stays -1 until 256 is added, giving 255.
    const int status = qv_atoi(args[0]) % 256;
    return status < 0 ? status + 256 : status;
}
