// Runs the one-pass text stages and their literal references on arbitrary bytes and stops at
// the first difference in results, return values, messages or status.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reference_stages.h"

namespace {

void expect_same(const std::string &diff) {
    if (!diff.empty()) {
        fprintf(stderr, "%s\n", diff.c_str());
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    expect_same(ref_stages::check_syntax(text));
    expect_same(ref_stages::check_quote_remover(text));
    expect_same(ref_stages::check_remove_redirection(text));
    expect_same(ref_stages::check_split(text, ' '));
    expect_same(ref_stages::check_split(text, '|'));
    // Any other separator but a quote or the terminator is allowed too; the first byte picks it.
    if (size > 0 && data[0] != '\0' && data[0] != '\'' && data[0] != '"') {
        expect_same(ref_stages::check_split(text.substr(1), static_cast<char>(data[0])));
    }
    return 0;
}
