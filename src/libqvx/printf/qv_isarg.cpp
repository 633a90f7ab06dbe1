/*
 * Tells whether c is a conversion letter; '\0' is not, since the view excludes the terminator.
 */
#include "libqvx/libqvx.h"

#include <string_view>

int qv_isarg(int c) {
    constexpr std::string_view kConversions = "cspdiuxX%S";

    for (const char letter : kConversions) {
        if (c == letter) {
            return 1;
        }
    }
    return 0;
}
