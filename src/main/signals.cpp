#include "main/main.h"

#include <unistd.h>  // close

#include <cerrno>
#include <csignal>
#include <cstdio>  // readline's headers need FILE
#include <readline/readline.h>

#include "libqvx/libqvx.h"
#include "redirection/redirection.h"

// Signal safety is best effort here: rl_replace_line and rl_redisplay are not async-signal-safe,
// but the handler only calls them while readline waits for a key, where its state is
// consistent; everything else is a plain write, kill or close.

void qv_ctrlc(int num) {
    const int saved_errno = errno;
    volatile int *heredoc = qv_get_heredoc();
    t_data *data = qv_get_data();
    if (*heredoc != -1) {
        close(*heredoc);
        *heredoc = -1;
    } else if (data->child_pid > 1) {
        kill(data->child_pid, num);
        data->child_pid = 0;
        qv_putchar_fd('\n', 1);
    } else {
        rl_replace_line("", 0);
        rl_on_new_line();
        qv_putchar_fd('\n', 1);
        rl_redisplay();
    }
    errno = saved_errno;
}

void qv_quit(int num) {
    const int saved_errno = errno;
    t_data *data = qv_get_data();
    if (data->child_pid > 1) {
        kill(data->child_pid, num);
        qv_printf("Quit (core dumped)\n");
        data->child_pid = 0;
    } else {
        rl_replace_line("", 0);
        rl_redisplay();
    }
    errno = saved_errno;
}

void qv_install_signals() {
    // glibc's signal keeps the handler installed and restarts interrupted calls.
    signal(SIGINT, qv_ctrlc);
    signal(SIGQUIT, qv_quit);
}
