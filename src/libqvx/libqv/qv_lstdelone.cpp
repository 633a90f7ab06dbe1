#include "libqvx/libqvx.h"

#include <cstdlib>

// A node with a null content (the environment list's trailing node) skips the callback.
void qv_lstdelone(t_list *lst, t_del del) {
    if (lst == nullptr || del == nullptr) {
        return;
    }
    if (lst->content != nullptr) {
        del(lst->content);
    }
    free(lst);
}
