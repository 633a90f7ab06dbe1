// Syntax verification: which lines are refused, with which message and status.
#include <gtest/gtest.h>

#include <string>

#include "qvx_test_support.h"
#include "syntax/syntax.h"

namespace {

using qvx_test::HeapCopy;
using qvx_test::UniqueStr;

using qvx_test::StderrToMemory;

constexpr const char *kQuote = "ostrel: Quote is not closed\n";
constexpr const char *kPipe =
    "ostrel: Pipe must be followed and preced by a command or redirection\n";
constexpr int kPrevious = 77;  // $? before the line

}  // namespace

TEST(SyntaxVerif, EveryCheckInOrder) {
    const struct {
        const char *line;
        bool refused;
        std::string message;
    } cases[] = {
        {"ls", false, ""},
        // blank lines: refused without a word
        {"", true, ""},
        {"   ", true, ""},
        {"\t", false, ""},
        // quotes
        {"echo 'abc", true, kQuote},
        {"echo \"abc", true, kQuote},
        {"'", true, kQuote},
        {"  '", true, kQuote},
        {"echo 'a\"b'", false, ""},
        {"echo \"it's\"", false, ""},
        {"echo '' \"\"", false, ""},
        // pipes
        {"| ls", true, kPipe},
        {"ls |", true, kPipe},
        {"ls | | wc", true, kPipe},
        {"ls || wc", true, kPipe},
        {" | ", true, kPipe},
        {"|", true, kPipe},
        {"echo \"a | b\" |", true, kPipe},
        {"echo '|'", false, ""},
        {"'' | cat", false, ""},
        {"cat | \"\"", false, ""},
        {"echo \"'||'\"", false, ""},  // the other kind of quote is content of a stretch
        {"< in | wc", false, ""},
        {"a|b", false, ""},
        {"a | b | c", false, ""},
        // redirections are left to a later stage
        {"< in cat", false, ""},
        {"cat <", false, ""},
        {"ls |> out", false, ""},
        {"a <> b", false, ""},
        {"a >< b", false, ""},
        {"a >| b", false, ""},
        {"a >> > b", false, ""},
        {"a << b", false, ""},
        {"a >'>'> b", false, ""},
        // operator runs: the message quotes the whole line
        {"a>>>>b", true, "ostrel: too many a>>>>b in a row\n"},
        {"cat <<< x", true, "ostrel: too many cat <<< x in a row\n"},
        {"a >>> b", true, "ostrel: too many a >>> b in a row\n"},
        {"echo '>>>'", false, ""},
        {"echo \"'>>>'\"", false, ""},
        {"echo \">>>\" <<<", true, "ostrel: too many echo \">>>\" <<< in a row\n"},
        // the first refusing check is the only one heard
        {"echo 'x ||", true, kQuote},
        {"ls || a >>> b", true, kPipe},
        {"| a >>> b", true, kPipe},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(std::string("line: [") + row.line + "]");
        const UniqueStr line = HeapCopy(row.line);
        t_data data{};
        data.exit_code = kPrevious;
        int result;
        std::string written;
        {
            StderrToMemory capture;
            result = qv_syntax_verif(&data, line.get());
            written = capture.take();
        }
        EXPECT_EQ(result, row.refused ? 1 : 0);
        EXPECT_EQ(data.exit_code, row.refused ? 2 : kPrevious);
        EXPECT_EQ(written, row.message);
        EXPECT_STREQ(line.get(), row.line);
    }
}
