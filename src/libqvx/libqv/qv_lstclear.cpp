/*
 * Frees a list from its head, saving next before qv_lstdelone frees the node holding it.
 */
#include "libqvx/libqvx.h"

void qv_lstclear(t_list **lst, t_del del) {
    if (lst == nullptr || del == nullptr) {
        return;
    }
    while (*lst != nullptr) {
        t_list *next = (*lst)->next;
        qv_lstdelone(*lst, del);
        *lst = next;
    }
}
