// Fuzzes normalisation and expansion: on any bytes, qv_formater and qv_env_filler must give
// exactly what their plain references (tests/unit/reference_text.h) give. The first byte picks
// the value of $?; the rest, up to a NUL, is the line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "data/data.h"
#include "env/env.h"
#include "format/format.h"
#include "libqvx/libqvx.h"
#include "reference_text.h"

namespace {

// Values with quotes of both kinds (unbalanced too), operators, spaces, '$' and nothing.
char kHome[] = "HOME=/home/u";
char kUser[] = "USER=u";
char kRef[] = "A=$USER";
char kQuoted[] = "Q='x'";
char kSingle[] = "SQ='";
char kDouble[] = "DQ=\"";
char kMixed[] = "MIX=it's \"a|b\" $";
char kOps[] = "OP=a|b>c<<d";
char kSpaces[] = "SP=  a   b  ";
char kDollars[] = "DD=$$?$A '$'";
char kEmpty[] = "E=";

// The shell state with its store, built on the first input and kept for the whole run.
t_data *fuzz_data() {
    static t_data data{};
    if (data.env == nullptr) {
        char *strings[] = {kHome,  kUser, kRef,    kQuoted,  kSingle, kDouble,
                           kMixed, kOps,  kSpaces, kDollars, kEmpty,  nullptr};
        data.env = init_env(strings);
        char *name = qv_strdup("NOVAL");
        if (data.env == nullptr || name == nullptr ||
            create_value_by_key(name, nullptr, data.env) != 0) {
            abort();
        }
    }
    return &data;
}

// Aborts, showing the line, when the stage and its reference disagree.
void compare(const char *what, const char *line, char *got, char *want) {
    const bool same = (got == nullptr && want == nullptr) ||
                      (got != nullptr && want != nullptr && strcmp(got, want) == 0);
    if (!same) {
        fprintf(stderr, "%s differs on [%s]:\n  got  [%s]\n  want [%s]\n", what, line,
                got != nullptr ? got : "(null)", want != nullptr ? want : "(null)");
        abort();
    }
    free(got);
    free(want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    static const int32_t kCodes[] = {0, 2, -1, 127, INT32_MIN};
    if (size == 0) {
        return 0;
    }
    t_data *data = fuzz_data();
    data->exit_code = kCodes[bytes[0] % (sizeof kCodes / sizeof kCodes[0])];
    // An exact-size copy, so a read past the terminator is caught.
    const size_t len = strnlen(reinterpret_cast<const char *>(bytes + 1), size - 1);
    char *line = static_cast<char *>(malloc(len + 1));
    if (line == nullptr) {
        return 0;
    }
    memcpy(line, bytes + 1, len);
    line[len] = '\0';
    compare("qv_formater", line, qv_formater(data, line), reference_text::formater(data, line));
    compare("qv_env_filler", line, qv_env_filler(data, line),
            reference_text::env_filler(data, line));
    free(line);
    return 0;
}
