/*
 * Every call lends the address of the same static record.
 */
#include "data/data.h"

t_data *qv_get_data() {
    static t_data data;
    return &data;
}
