// One line through the routines the interpreter runs on it before anything runs: the syntax
// checks and, when they accept it, spacing with expansion against a small store, then the
// parser's own walk: the split at '|', and per segment a command record, the redirection cut
// in place and the word table with quotes removed, released as the parser releases them. The
// steps that open files (the redirections themselves) or look programs up are left out. Each
// record's words must be what the plain references make of the cut segment.
#include <fcntl.h>   // open
#include <unistd.h>  // dup, dup2, close

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>  // std::size
#include <string>
#include <vector>

#include "cmd/cmd.h"
#include "data/data.h"
#include "env/env.h"
#include "format/format.h"
#include "libqvx/libqvx.h"
#include "parse/parse.h"
#include "redirection/redirection.h"
#include "reference_stages.h"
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

// Messages of refused lines go nowhere while the syntax checks run. The later stages write
// only when memory runs out, and a difference must be seen, so they run with standard error
// back in place.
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

// Stops the run, showing the segment, when the words differ from the references'.
void expect_words(const char *cut, char **words) {
    std::vector<std::string> want;
    char **tab = ref_stages::split_quoted(cut, ' ');
    if (tab == nullptr) {
        return;  // no memory for the reference: nothing to compare with
    }
    for (size_t i = 0; tab[i] != nullptr; ++i) {
        want.emplace_back(ref_stages::quote_remover(tab[i]));
    }
    qv_freer_tab(tab);
    std::vector<std::string> got;
    for (size_t i = 0; words[i] != nullptr; ++i) {
        got.emplace_back(words[i]);
    }
    if (got != want) {
        fprintf(stderr, "words of %s: %s != %s\n", ref_stages::shown(cut).c_str(),
                ref_stages::joined(got).c_str(), ref_stages::joined(want).c_str());
        abort();
    }
}

// One segment as the parser takes it, changed in place, up to the point where the record
// would get its program. The record starts as the parser's does, with every descriptor slot
// empty, no child and no program, so that qv_cmddel releases only what the stages made.
void parse_segment(char *segment) {
    t_cmd *cmd = static_cast<t_cmd *>(qv_calloc(1, sizeof(t_cmd)));
    if (cmd == nullptr) {
        return;
    }
    cmd->fd_in[0] = kNoFd;
    cmd->fd_in[1] = kNoFd;
    cmd->fd_out[0] = kNoFd;
    cmd->fd_out[1] = kNoFd;
    cmd->pid = -1;
    cmd->executable = nullptr;
    qv_remove_redirection(segment);
    if (qv_args_parse(segment, cmd) == 0) {
        expect_words(segment, cmd->args);
    }
    qv_cmddel(cmd);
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
    int refused = 0;
    {
        const QuietStderr quiet;
        refused = qv_syntax_verif(data, line);
    }
    if (refused == 0) {
        char *clean = qv_formater(data, line);
        if (clean != nullptr) {
            // The parser's segment split, and its release of the table.
            char **segments = qv_split_quoted(clean, '|');
            if (segments != nullptr) {
                for (size_t i = 0; segments[i] != nullptr; ++i) {
                    parse_segment(segments[i]);
                }
                qv_freer_tab_ultimate(1, segments);
            }
            free(clean);
        }
    }
    data->exit_code = 2;
    free(line);
    return 0;
}
