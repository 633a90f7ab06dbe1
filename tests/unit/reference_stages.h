// Slow, literal versions of the quote-aware text stages, written step by step from their
// documented algorithms (qv_is_in_quote asked afresh at every position, one qv_strshift per
// cut; the quote and blank checks as searches over the line, not the stage's byte loop), and
// comparisons that run a stage and its reference on the same text and describe the first
// difference. Shared by the unit tests and the fuzz targets, so both judge alike.
#ifndef OSTREL_TESTS_UNIT_REFERENCE_STAGES_H
#define OSTREL_TESTS_UNIT_REFERENCE_STAGES_H

#include <algorithm>  // std::min
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/data.h"
#include "libqvx/libqvx.h"
#include "redirection/redirection.h"
#include "syntax/syntax.h"
#include "utils/utils.h"
#include "qvx_test_support.h"

namespace ref_stages {

// ---- references ----------------------------------------------------------------------------

// A stretch opens at a quote character and ends at the next quote of the same kind; the
// other kind inside it is plain text. So jump from each opener straight to its partner: the
// line is refused when some opener has none.
inline int quote_verif(const char *str) {
    static constexpr std::string_view kQuotes = "'\"";
    const std::string_view line(str);
    for (size_t open = line.find_first_of(kQuotes); open != std::string_view::npos;) {
        const size_t close = line.find(line[open], open + 1);
        if (close == std::string_view::npos) {
            qv_eprintf("ostrel: Quote is not closed\n");
            return 1;
        }
        open = line.find_first_of(kQuotes, close + 1);
    }
    return 0;
}

// Blank: no byte but the space (0x20), the empty line included.
inline int empty_verif(const char *str) {
    return std::string_view(str).find_first_not_of(' ') == std::string_view::npos ? 1 : 0;
}

inline int pipe_message() {
    qv_eprintf("ostrel: Pipe must be followed and ");
    qv_eprintf("preced by a command or redirection\n");
    return 1;
}

inline int pipe_is_alone(const char *str) {
    bool seen = false;
    size_t i = 0;
    for (;;) {
        while (str[i] == ' ') {
            ++i;
        }
        while (qv_is_in_quote(str, i) != 0) {
            ++i;
        }
        if (str[i] == '\0') {
            return seen ? 0 : pipe_message();
        }
        if (str[i] != '|') {
            seen = true;
        } else if (seen) {
            seen = false;
        } else {
            return pipe_message();
        }
        ++i;
    }
}

inline int special_char_dub(const char *str) {
    size_t i = 0;
    while (str[i] != '\0') {
        while (qv_is_in_quote(str, i) != 0) {
            ++i;
        }
        const char c = str[i];
        if (c == '<' || c == '>' || c == '|') {
            size_t y = 0;
            while (str[i + y] == c) {
                ++y;
            }
            if ((c != '|' && y >= 3) || (c == '|' && y >= 2)) {
                qv_eprintf("ostrel: too many %s in a row\n", str);
                return 1;
            }
            i += y;
        } else if (c != '\0') {
            ++i;
        }
    }
    return 0;
}

inline int syntax_verif(t_data *data, const char *str) {
    if (quote_verif(str) != 0 || empty_verif(str) != 0 || pipe_is_alone(str) != 0 ||
        special_char_dub(str) != 0) {
        data->exit_code = 2;
        return 1;
    }
    return 0;
}

// Advances while the byte is neither the terminator nor a c outside quotes.
inline size_t field_end(const char *s, size_t i, char c) {
    while (s[i] != '\0' && (s[i] != c || qv_is_in_quote(s, i) != 0)) {
        ++i;
    }
    return i;
}

inline size_t seglen_quoted(const char *s, char c) {
    size_t count = 0;
    size_t i = 0;
    while (s[i] != '\0') {
        while (s[i] == c) {
            ++i;
        }
        if (s[i] != '\0') {
            ++count;
            i = field_end(s, i, c);
        }
    }
    return count;
}

inline char **split_quoted(const char *s, char c) {
    if (s == nullptr) {
        return nullptr;
    }
    const size_t count = seglen_quoted(s, c);
    char **tab = static_cast<char **>(malloc((count + 1) * sizeof(char *)));
    if (tab == nullptr) {
        return nullptr;
    }
    tab[count] = nullptr;
    size_t i = 0;
    for (size_t field = 0; field < count; ++field) {
        while (s[i] == c) {
            ++i;
        }
        const size_t start = i;
        i = field_end(s, i, c);
        tab[field] = qv_substr(s, static_cast<unsigned int>(start), i - start);
        if (tab[field] == nullptr) {
            return static_cast<char **>(qv_cancel(reinterpret_cast<void **>(tab), field));
        }
    }
    return tab;
}

inline char *quote_remover(char *str) {
    size_t i = 0;
    bool recorded = false;
    size_t opener = 0;
    while (str[i] != '\0') {
        const bool quote = str[i] == '\'' || str[i] == '"';
        if (quote && !recorded) {
            recorded = true;
            opener = i;
            ++i;
        } else if (quote && str[i] == str[opener]) {
            qv_strshift(str + opener, -1);
            qv_strshift(str + i - 1, -1);
            recorded = false;
            i -= 1;
        } else {
            ++i;
        }
    }
    return str;
}

inline void remove_redirection(char *str) {
    size_t i = 0;
    while (str[i] != '\0') {
        while (str[i] != '\0' &&
               (qv_is_in_quote(str, i) != 0 || (str[i] != '<' && str[i] != '>'))) {
            ++i;
        }
        if (str[i] == '\0') {
            return;
        }
        const size_t start = i;
        const char op = str[i++];
        if (str[i] == op) {
            ++i;
        }
        while (str[i] == ' ') {
            ++i;
        }
        while (str[i] != '\0' && (str[i] != ' ' || qv_is_in_quote(str, i) != 0)) {
            ++i;
        }
        qv_strshift(str + start, -static_cast<int>(i - start));
        i = start;
    }
}

// ---- comparisons ---------------------------------------------------------------------------

using Block = std::unique_ptr<char, decltype(&free)>;

// A heap block of exactly the text and its terminator, so a read past it is caught.
inline Block exact_copy(std::string_view text) {
    char *block = static_cast<char *>(malloc(text.size() + 1));
    if (block != nullptr) {
        memcpy(block, text.data(), text.size());
        block[text.size()] = '\0';
    }
    return Block(block, &free);
}

using qvx_test::StderrToMemory;

struct SyntaxOutcome {
    int result = -1;
    int32_t exit_code = 0;
    std::string written;
    std::string line_after;
};

template <class Verify>
SyntaxOutcome run_syntax(std::string_view line, Verify verify) {
    constexpr int32_t kPrevious = 77;  // $? before the line: kept on acceptance
    SyntaxOutcome out;
    const Block copy = exact_copy(line);
    t_data data{};
    data.exit_code = kPrevious;
    {
        StderrToMemory capture;
        if (!capture.ok()) {
            out.written = "<no capture>";
            return out;
        }
        out.result = verify(&data, copy.get());
        out.written = capture.take();
    }
    out.exit_code = data.exit_code;
    out.line_after = copy.get();
    return out;
}

// Shows bytes that do not print as \xNN, so a difference can be read in a failure message.
inline std::string shown(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7f) {
            out += ch;
        } else {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        }
    }
    return out + "]";
}

// Each check returns "" when the stage and its reference agree on the text, else a description
// of the difference. The text is taken up to its first NUL, as the stages see it.
inline std::string_view as_c_text(std::string_view text) {
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

// The stage's own outcome is handed back through seen when it is not null.
inline std::string check_syntax(std::string_view raw, SyntaxOutcome *seen = nullptr) {
    const std::string_view line = as_c_text(raw);
    const SyntaxOutcome fast = run_syntax(line, qv_syntax_verif);
    if (seen != nullptr) {
        *seen = fast;
    }
    const SyntaxOutcome ref = run_syntax(line, syntax_verif);
    std::string diff;
    if (fast.result != ref.result) {
        diff += "result " + std::to_string(fast.result) + " != " + std::to_string(ref.result);
    }
    if (fast.exit_code != ref.exit_code) {
        diff +=
            " exit_code " + std::to_string(fast.exit_code) + " != " + std::to_string(ref.exit_code);
    }
    if (fast.written != ref.written) {
        diff += " stderr " + shown(fast.written) + " != " + shown(ref.written);
    }
    if (fast.line_after != line) {
        diff += " line changed to " + shown(fast.line_after);
    }
    return diff.empty() ? diff : "syntax of " + shown(line) + ": " + diff;
}

inline std::vector<std::string> fields_of(char **tab) {
    std::vector<std::string> out;
    for (size_t i = 0; tab[i] != nullptr; ++i) {
        out.emplace_back(tab[i]);
    }
    qv_freer_tab(tab);
    return out;
}

inline std::string joined(const std::vector<std::string> &fields) {
    std::string out;
    for (const std::string &field : fields) {
        out += shown(field);
    }
    return out;
}

inline std::string check_split(std::string_view raw, char c) {
    const std::string_view text = as_c_text(raw);
    const Block fast_in = exact_copy(text);
    const Block ref_in = exact_copy(text);
    const std::string where = "split of " + shown(text) + " at " + shown(std::string(1, c)) + ": ";
    const size_t fast_count = qv_seglen_quoted(fast_in.get(), c);
    const size_t ref_count = seglen_quoted(ref_in.get(), c);
    if (fast_count != ref_count) {
        return where + "count " + std::to_string(fast_count) + " != " + std::to_string(ref_count);
    }
    char **fast_tab = qv_split_quoted(fast_in.get(), c);
    char **ref_tab = split_quoted(ref_in.get(), c);
    if (fast_tab == nullptr || ref_tab == nullptr) {
        if (fast_tab != nullptr) {
            qv_freer_tab(fast_tab);
        }
        if (ref_tab != nullptr) {
            qv_freer_tab(ref_tab);
        }
        return where + "no table";
    }
    const std::vector<std::string> fast = fields_of(fast_tab);
    const std::vector<std::string> ref = fields_of(ref_tab);
    if (fast != ref) {
        return where + joined(fast) + " != " + joined(ref);
    }
    if (fast.size() != fast_count) {
        return where + "the table holds " + std::to_string(fast.size()) + " fields, counted " +
               std::to_string(fast_count);
    }
    if (std::string_view(fast_in.get()) != text) {
        return where + "input changed";
    }
    return "";
}

// The whole block is compared, terminator and the bytes freed behind it included: the
// shifts leave those cleared, and the one-pass removal promises the same.
inline std::string check_quote_remover(std::string_view raw) {
    const std::string_view text = as_c_text(raw);
    const Block fast = exact_copy(text);
    const Block ref = exact_copy(text);
    if (qv_quote_remover(fast.get()) != fast.get()) {
        return "quote removal of " + shown(text) + ": did not return its argument";
    }
    quote_remover(ref.get());
    const std::string_view fast_block(fast.get(), text.size() + 1);
    const std::string_view ref_block(ref.get(), text.size() + 1);
    if (fast_block != ref_block) {
        return "quote removal of " + shown(text) + ": " + shown(fast_block) +
               " != " + shown(ref_block);
    }
    return "";
}

// The text up to the new terminator is compared. The bytes behind it are dead: no reader
// looks past a terminator, and the shifts leave leftovers there that a one-pass cut need not
// reproduce.
inline std::string check_remove_redirection(std::string_view raw) {
    const std::string_view text = as_c_text(raw);
    const Block fast = exact_copy(text);
    const Block ref = exact_copy(text);
    qv_remove_redirection(fast.get());
    remove_redirection(ref.get());
    if (strcmp(fast.get(), ref.get()) != 0) {
        return "cut of " + shown(text) + ": " + shown(fast.get()) + " != " + shown(ref.get());
    }
    return "";
}

}  // namespace ref_stages

#endif
