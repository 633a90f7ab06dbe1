// One line through the text stages, as the interpreter takes it before anything runs: the
// syntax checks and, when they accept it, spacing with expansion against a small store, the
// split at '|', the redirection cut and the word split with quote removal. Nothing is opened
// and nothing is run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>  // std::size
#include <unistd.h>

#include "data/data.h"
#include "env/env.h"
#include "format/format.h"
#include "libqvx/libqvx.h"
#include "redirection/redirection.h"
#include "syntax/syntax.h"
#include "utils/utils.h"

namespace {

t_data *fuzz_state() {
    static t_data data = [] {
        t_data d{};
        static char strings[][32] = {"HOME=/home/u", "USER=u",  "Q='x'", "D=say \"hi",
                                     "O=a|b>c<<d",   "S=a   b", "E=",    "A=$USER"};
        char *table[std::size(strings) + 1] = {};
        for (size_t i = 0; i < std::size(strings); ++i) {
            table[i] = strings[i];
        }
        d.env = init_env(table);
        d.exit_code = 2;
        return d;
    }();
    return &data;
}

// Messages of refused lines go nowhere while the stages run; the fuzzer's own reports still
// reach standard error between inputs.
class QuietStderr {
  public:
    QuietStderr() {
        static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        saved_ = dup(2);
        dup2(null_fd, 2);
    }
    ~QuietStderr() {
        dup2(saved_, 2);
        close(saved_);
    }
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

  private:
    int saved_;
};

void split_words(char *segment) {
    char *cut = qv_strdup(segment);
    if (cut == nullptr) {
        return;
    }
    qv_remove_redirection(cut);
    char **words = qv_split_quoted(cut, ' ');
    if (words != nullptr) {
        for (size_t i = 0; words[i] != nullptr; ++i) {
            qv_quote_remover(words[i]);
        }
        qv_freer_tab(words);
    }
    free(cut);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size) {
    t_data *data = fuzz_state();
    // An exact-size copy that ends at the first NUL, as readline would hand the line over.
    const size_t len = strnlen(reinterpret_cast<const char *>(bytes), size);
    char *line = static_cast<char *>(malloc(len + 1));
    if (line == nullptr) {
        return 0;
    }
    memcpy(line, bytes, len);
    line[len] = '\0';
    const QuietStderr quiet;
    if (qv_syntax_verif(data, line) == 0) {
        char *clean = qv_formater(data, line);
        if (clean != nullptr) {
            char **segments = qv_split_quoted(clean, '|');
            if (segments != nullptr) {
                for (size_t i = 0; segments[i] != nullptr; ++i) {
                    split_words(segments[i]);
                }
                qv_freer_tab(segments);
            }
            free(clean);
        }
    }
    data->exit_code = 2;
    free(line);
    return 0;
}
