/*
 * Counts by walking the whole list, so each call costs its length.
 */
#include "libqvx/libqvx.h"

int qv_lstsize(t_list *lst) {
    int size = 0;

    for (; lst != nullptr; lst = lst->next) {
        ++size;
    }
    return size;
}
