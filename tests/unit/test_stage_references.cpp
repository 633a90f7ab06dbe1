// The one-pass text stages against their literal references (reference_stages.h): the same
// results, return values, messages and status, byte for byte, on documented cases and on many
// random lines rich in quotes, unclosed quotes and operators.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "reference_stages.h"

namespace {

constexpr int kRandomLines = 20000;
constexpr size_t kMaxLength = 200;

// Random lines over letters, digits, spaces, both quotes, '|', '<', '>' and '$'. Each line
// draws its own mix, so some are nearly all quotes, some nearly all operators, some plain
// words: every branch of the stages gets its share.
class LineMaker {
  public:
    explicit LineMaker(unsigned seed) : gen_(seed) {}

    std::string next() {
        static constexpr std::string_view kClasses[] = {
            "abcxyz", "0123456789", " ", "'", "\"", "|", "<", ">", "$",
        };
        std::uniform_int_distribution<int> weight(0, 8);
        std::vector<int> weights;
        for (size_t k = 0; k < std::size(kClasses); ++k) {
            weights.push_back(weight(gen_));
        }
        weights[0] += 1;  // never an all-zero mix
        std::discrete_distribution<size_t> pick_class(weights.begin(), weights.end());
        const size_t length = std::uniform_int_distribution<size_t>(0, kMaxLength)(gen_);
        std::string line;
        for (size_t i = 0; i < length; ++i) {
            const std::string_view members = kClasses[pick_class(gen_)];
            line += members[std::uniform_int_distribution<size_t>(0, members.size() - 1)(gen_)];
        }
        return line;
    }

  private:
    std::mt19937 gen_;
};

// The line with its open stretch, if any, closed at the end, so that the later syntax checks
// are reached too.
std::string closed(std::string line) {
    char open = '\0';
    for (const char c : line) {
        if (open == '\0' && (c == '\'' || c == '"')) {
            open = c;
        } else if (c == open) {
            open = '\0';
        }
    }
    if (open != '\0') {
        line += open;
    }
    return line;
}

}  // namespace

TEST(SyntaxAgainstReference, DocumentedLinesAgree) {
    for (const char *line : {
             "ls",
             "",
             "   ",
             "\t",
             "echo 'abc",
             "echo \"abc",
             "echo 'a\"b'",
             "echo \"it's\"",
             "| ls",
             "ls |",
             "ls | | wc",
             "ls || wc",
             " | ",
             "|",
             "echo \"a | b\" |",
             "echo '|'",
             "'' | cat",
             "cat | \"\"",
             "< in | wc",
             "< in cat",
             "cat <",
             "ls |> out",
             "a <> b",
             "a >> > b",
             "a>>>>b",
             "cat <<< x",
             "echo '>>>'",
             "echo \">>>\" <<<",
             "echo 'x ||",
             "ls || a >>> b",
             "| a >>> b",
             "a '|' | b",
             "a \"'\" | '\"' <<<",
             "' ' |",
             "a |  '",
         }) {
        EXPECT_EQ(ref_stages::check_syntax(line), "");
    }
}

// Besides agreeing, the random lines must reach every outcome often, or the comparison would
// prove little.
TEST(SyntaxAgainstReference, RandomLinesAgree) {
    const struct {
        const char *name;
        const char *message_start;
    } kinds[] = {
        {"blank", ""},
        {"quote", "ostrel: Quote is not closed"},
        {"pipe", "ostrel: Pipe must be"},
        {"run", "ostrel: too many "},
    };
    LineMaker maker(0x5eed1);
    std::map<std::string, int> outcomes;
    for (int n = 0; n < kRandomLines; ++n) {
        const std::string raw = maker.next();
        for (const std::string &line : {raw, closed(raw)}) {
            ref_stages::SyntaxOutcome seen;
            ASSERT_EQ(ref_stages::check_syntax(line, &seen), "");
            std::string kind = "accepted";
            for (const auto &k : kinds) {
                if (seen.result == 1 && seen.written.starts_with(k.message_start) &&
                    (k.message_start[0] != '\0' || seen.written.empty())) {
                    kind = k.name;
                }
            }
            outcomes[kind] += 1;
        }
    }
    for (const char *kind : {"accepted", "blank", "quote", "pipe", "run"}) {
        SCOPED_TRACE(kind);
        EXPECT_GE(outcomes[kind], 100);
    }
}

TEST(SplitAgainstReference, DocumentedTextsAgree) {
    const struct {
        const char *text;
        char c;
    } rows[] = {
        {"ls -l | wc -l", '|'},
        {"|a||b|", '|'},
        {"echo 'a b' \"c d\"", ' '},
        {"a'b c'd e", ' '},
        {"echo \"a|b\" | wc", '|'},
        {"", '|'},
        {"   ", ' '},
        {"|||", '|'},
        {"'unclosed | x", '|'},
        {"\"a' | 'b\" | c", '|'},
        {"a'' '' b", ' '},
        {"'a b", ' '},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(ref_stages::check_split(row.text, row.c), "");
    }
}

TEST(SplitAgainstReference, RandomLinesAgree) {
    LineMaker maker(0x5eed2);
    for (int n = 0; n < kRandomLines; ++n) {
        const std::string line = maker.next();
        ASSERT_EQ(ref_stages::check_split(line, ' '), "");
        ASSERT_EQ(ref_stages::check_split(line, '|'), "");
    }
}

TEST(QuoteRemoverAgainstReference, DocumentedTextsAgree) {
    for (const char *text :
         {"'a b'", "\"it's\"", "a''b", "'a'\"b\"c", "\"a'b\"c'", "a'b", "'''", "\"\"", "'' ''",
          "\"'\"", "x'\"'y\"'\"z", "", "'", "ab'cd\"ef", "\"a\"'", "''''''\"", "'\"'\"'\""}) {
        EXPECT_EQ(ref_stages::check_quote_remover(text), "");
    }
}

TEST(QuoteRemoverAgainstReference, RandomLinesAgree) {
    LineMaker maker(0x5eed3);
    for (int n = 0; n < kRandomLines; ++n) {
        ASSERT_EQ(ref_stages::check_quote_remover(maker.next()), "");
    }
}

// No other unit test looks at the cut, so these rows also pin the documented results.
TEST(RedirectionCutAgainstReference, DocumentedTextsAgree) {
    const struct {
        const char *text;
        const char *after;
    } rows[] = {
        {"cat < in > out", "cat  "},
        {"grep x < in", "grep x "},
        {"< in cat", " cat"},
        {"cat << EOF", "cat "},
        {"echo hi > 'my file' world", "echo hi  world"},
        {"cat < 'x y'z -n", "cat  -n"},
        {"cat <", "cat "},
        {"echo '<' x", "echo '<' x"},
        {"cat < > x", "cat  x"},
        {"a <<< b", "a  b"},
        {"a < 'open x", "a "},
        {"a<b c", "a c"},
        {"a >> \"o u\" | b", "a  | b"},
        {"", ""},
        {"<", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ref_stages::check_remove_redirection(row.text), "");
        const ref_stages::Block cut = ref_stages::exact_copy(row.text);
        qv_remove_redirection(cut.get());
        EXPECT_STREQ(cut.get(), row.after);
    }
}

TEST(RedirectionCutAgainstReference, RandomLinesAgree) {
    LineMaker maker(0x5eed4);
    for (int n = 0; n < kRandomLines; ++n) {
        ASSERT_EQ(ref_stages::check_remove_redirection(maker.next()), "");
    }
}
