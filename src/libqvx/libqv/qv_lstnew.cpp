/*
 * Makes one unlinked node holding the content pointer itself, not a copy; on failure content is
 * not freed.
 */
#include "libqvx/libqvx.h"

#include <cstdlib>

t_list *qv_lstnew(void *content) {
    t_list *node = static_cast<t_list *>(malloc(sizeof(t_list)));

    if (node == nullptr) {
        return nullptr;
    }
    node->content = content;
    node->next = nullptr;
    return node;
}
