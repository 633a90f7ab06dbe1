/*
 * Appends after the tail found by qv_lstlast; an empty list has none, so the head is set instead.
 */
#include "libqvx/libqvx.h"

void qv_lstadd_back(t_list **lst, t_list *new_node) {
    if (lst == nullptr || new_node == nullptr) {
        return;
    }
    if (*lst == nullptr) {
        *lst = new_node;
        return;
    }
    qv_lstlast(*lst)->next = new_node;
}
