/*
 * Plain range comparison, so a negative int, such as a sign-extended char, simply gives 0.
 */
#include "libqvx/libqvx.h"

int qv_isdigit(int c) {
    return c >= '0' && c <= '9';
}
