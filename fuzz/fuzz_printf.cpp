// The formatted writer's scanner over plain text formats: any text whose directives take no
// argument ("%%", "%7%", and every '%' that begins no directive). What it writes must be the
// text with each such directive turned into one '%', and the count must match.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "libqvx/libqvx.h"

// The writer's own cases pass formats as data, and formats printf would refuse (%S, digits it
// ignores, directives at the very end): the compile-time check is for the interpreter's calls.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

namespace {

// The text the writer must produce, or false when a directive would take an argument.
bool expected_output(const char *format, std::string *out) {
    for (size_t i = 0; format[i] != '\0';) {
        const int len = qv_skipflag(format + i);
        if (len > 0) {
            if (format[i + static_cast<size_t>(len) - 1] != '%') {
                return false;
            }
            out->push_back('%');
            i += static_cast<size_t>(len);
        } else {
            out->push_back(format[i]);
            ++i;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    if (size > 4096) {  // the output goes through a pipe that must not fill up
        return 0;
    }
    std::string format(reinterpret_cast<const char *>(bytes), size);
    format.resize(strlen(format.c_str()));
    std::string expected;
    if (!expected_output(format.c_str(), &expected)) {
        return 0;
    }
    int ends[2];
    if (pipe(ends) != 0) {
        return 0;
    }
    const int count = qv_dprintf(ends[1], format.c_str());
    close(ends[1]);
    std::string written;
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(ends[0], buf, sizeof buf)) > 0) {
        written.append(buf, static_cast<size_t>(n));
    }
    close(ends[0]);
    if (written != expected || count != static_cast<int>(expected.size())) {
        abort();
    }
    return 0;
}
