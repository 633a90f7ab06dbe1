#include "redirection/redirection.h"

volatile int *qv_get_heredoc() {
    static volatile int cell = -1;
    return &cell;
}
