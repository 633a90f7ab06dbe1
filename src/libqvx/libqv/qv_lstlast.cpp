/*
 * Follows next links to the tail, so a circular list would never return.
 */
#include "libqvx/libqvx.h"

t_list *qv_lstlast(t_list *lst) {
    if (lst == nullptr) {
        return nullptr;
    }
    while (lst->next != nullptr) {
        lst = lst->next;
    }
    return lst;
}
