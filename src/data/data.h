// The shell state: one record for the whole process, reached through qv_get_data.
#ifndef OSTREL_DATA_DATA_H
#define OSTREL_DATA_DATA_H

#include <cstdint>

#include "libqvx/libqvx.h"

struct s_data {
    t_list **env;       // heap cell holding the environment list's head; start-up to teardown
    t_list **cmds;      // heap cell holding the command list's head; null head between lines
    int32_t exit_code;  // the value of $? and the final process status
    volatile int32_t child_pid;      // most recently started child, kNoChildPid when none;
                                     // shared with the signal handlers, read and written whole
    volatile int32_t ending_signal;  // SIGHUP or SIGTERM once received: nothing more runs and
                                     // the interpreter ends; 0 until then
};
using t_data = s_data;

constexpr int32_t kNoChildPid = 0;  // child_pid when no child is waited for
// The exit_code of a step that failed: a redirection, a here-document, a wait, a child that
// could not set up its descriptors. Other stages name their own statuses in their headers.
constexpr int32_t kStatusFailure = 1;

// The single instance, zero at load; never allocates, never fails.
[[nodiscard]] t_data *qv_get_data();

#endif
