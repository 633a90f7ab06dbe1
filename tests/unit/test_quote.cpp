// Quote model and quote-aware text primitives.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "utils/utils.h"
#include "qvx_test_support.h"

namespace {

using qvx_test::HeapCopy;
using qvx_test::TabToVector;
using qvx_test::UniqueStr;
using qvx_test::UniqueTab;

}  // namespace

// The states are 0 outside quotes, 1 between single and 2 between double quotes. The quote marks
// that open and close a stretch count as outside, so "a'bc'd" has 1 only at positions 2 and 3. The
// other kind of quote inside a stretch is ordinary content. An unclosed stretch counts as quoted
// up to the last byte, but the terminator is 0 again.
TEST(QuoteState, EveryPositionUpToTheTerminator) {
    const struct {
        const char *text;
        std::vector<int> states;  // positions 0 .. length (the terminator) inclusive
    } cases[] = {
        {"a'bc'd", {0, 0, 1, 1, 0, 0, 0}},
        {"\"it's\"", {0, 2, 2, 2, 2, 0, 0}},
        {"'abc", {0, 1, 1, 1, 0}},
        {"\"abc", {0, 2, 2, 2, 0}},
        {"''", {0, 0, 0}},
        {"\"\"", {0, 0, 0}},
        {"'say \"hi\"'", {0, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}},
        {"a\"b'c\"'d", {0, 0, 2, 2, 2, 0, 0, 1, 0}},
        {"'a''b'", {0, 1, 0, 0, 1, 0, 0}},
        {"", {0}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.text);
        const UniqueStr text = HeapCopy(row.text);
        // Guards the table itself: a row needs one state per byte and one for the terminator, or
        // positions would go untested.
        ASSERT_EQ(row.states.size(), strlen(row.text) + 1);
        for (size_t n = 0; n < row.states.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(qv_is_in_quote(text.get(), n), row.states[n]);
        }
    }
}

TEST(QuoteState, PastTheTerminatorIsOutsideAndReadsNothingBeyond) {
    // An unclosed stretch is the case where a scan could run off the end.
    for (const char *raw : {"'abc", "\"abc", "abc", "'", "a'b'"}) {
        SCOPED_TRACE(raw);
        const UniqueStr text = HeapCopy(raw);
        const size_t len = strlen(raw);
        // The last value is the largest size_t, where n + 1 would wrap to 0. The scan therefore
        // has to end at the terminator, whatever n is.
        for (size_t n : {len + 1, len + 2, len + 1000, static_cast<size_t>(-1)}) {
            EXPECT_EQ(qv_is_in_quote(text.get(), n), 0);
        }
    }
}

TEST(QuoteState, FollowsTheCurrentContent) {
    // Nothing is cached: closing the stretch between two calls changes the answer.
    const UniqueStr text = HeapCopy("'abcd");
    EXPECT_EQ(qv_is_in_quote(text.get(), 3), 1);
    // Overwrites 'b', making the text "'a'cd". Position 3, the 'c', was inside the unclosed
    // stretch and now lies after a closed one.
    text.get()[2] = '\'';
    EXPECT_EQ(qv_is_in_quote(text.get(), 3), 0);
}

// Separators inside quotes do not split, and runs of them, leading and trailing ones included,
// make no empty fields: "|a||b|" gives "a" and "b". The quotes stay in the fields, and so do
// spaces when the separator is '|', as in "ls -l ".
TEST(QuoteSplit, FieldsOutsideQuotes) {
    const struct {
        const char *text;
        char sep;
        std::vector<std::string> fields;
    } cases[] = {
        {"ls -l | wc -l", '|', {"ls -l ", " wc -l"}},
        {"|a||b|", '|', {"a", "b"}},
        {"echo 'a b' \"c d\"", ' ', {"echo", "'a b'", "\"c d\""}},
        {"a'b c'd e", ' ', {"a'b c'd", "e"}},
        {"echo \"a|b\" | wc", '|', {"echo \"a|b\" ", " wc"}},
        {"'|'|x", '|', {"'|'", "x"}},
        {"  a   b  ", ' ', {"a", "b"}},
        {"\"it's\" x", ' ', {"\"it's\"", "x"}},
        {"single", ' ', {"single"}},
        {"", '|', {}},
        {"   ", ' ', {}},
        {"|||", '|', {}},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.text);
        const UniqueStr text = HeapCopy(row.text);
        const UniqueTab tab(qv_split_quoted(text.get(), row.sep));
        // Text with no fields, such as "" or "|||", still gives a table, one without entries; null
        // is the answer to a null text.
        ASSERT_NE(tab, nullptr);
        EXPECT_EQ(TabToVector(tab.get()), row.fields);
        // The count must follow the same quote and separator rules as the split, so "'|'|x" is 2
        // for both.
        EXPECT_EQ(qv_seglen_quoted(text.get(), row.sep), row.fields.size());
        EXPECT_STREQ(text.get(), row.text);  // the input is left alone
    }
}

TEST(QuoteSplit, NullInputGivesNull) {
    EXPECT_EQ(qv_split_quoted(nullptr, ' '), nullptr);
}

// A quote goes only together with its partner; one without a partner stays, so "'''" becomes "'".
// Text already uncovered must not be scanned again: in "\"a'b\"c'" the double pair goes, the inner
// single quote was content and the last one has no partner, which leaves "a'bc'".
TEST(QuoteRemover, PairsAreRemovedInPlace) {
    const struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {"'a b'", "a b"},
        {"\"it's\"", "it's"},
        {"a''b", "ab"},
        {"'a'\"b\"c", "abc"},
        {"\"a'b\"c'", "a'bc'"},
        {"a'b", "a'b"},
        {"'''", "'"},
        {"\"\"", ""},
        {"'' ''", " "},
        {"plain", "plain"},
        {"\"'\"", "'"},
        {"x'\"'y\"'\"z", "x\"y'z"},
        {"", ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.text);
        const UniqueStr text = HeapCopy(row.text);
        // The same pointer comes back, so the caller's ownership is unchanged. In-place work is
        // possible because the text can only shrink.
        EXPECT_EQ(qv_quote_remover(text.get()), text.get());
        EXPECT_STREQ(text.get(), row.expected);
    }
}

// A negative shift drops that many bytes from the front, and zero or a positive one changes
// nothing. The rows go as far as the full length, where "ab" by -2 leaves an empty string, so the
// terminator has to move along with the text.
TEST(QuoteStrshift, RemovesLeadingBytes) {
    const struct {
        const char *text;
        int shift;
        const char *expected;
    } cases[] = {
        {"abcd", -2, "cd"},  {"abcd", -1, "bcd"}, {"ab", -2, ""}, {"a", -1, ""},
        {"abcd", 0, "abcd"}, {"abcd", 3, "abcd"}, {"", 0, ""},
    };
    for (const auto &row : cases) {
        // The shift is part of the trace because "abcd" appears in several rows.
        SCOPED_TRACE(std::string(row.text) + " by " + std::to_string(row.shift));
        const UniqueStr text = HeapCopy(row.text);
        qv_strshift(text.get(), row.shift);
        EXPECT_STREQ(text.get(), row.expected);
    }
}

// The span is half open: start is replaced and stop is kept. In "echo $A x", 5 to 7 covers "$A"
// and the space at 7 survives. Equal positions replace nothing and insert the fill there, at the
// end of the text too.
TEST(QuoteStrreplace, ReplacesASpan) {
    const struct {
        const char *text;
        const char *fill;
        size_t start;
        size_t stop;
        const char *expected;
    } cases[] = {
        {"echo $A x", "val", 5, 7, "echo val x"},
        {"ab", " ", 1, 1, "a b"},
        {"abc", "X", 0, 0, "Xabc"},
        {"abc", "X", 3, 3, "abcX"},
        {"abc", "", 0, 3, ""},
        {"abc", "", 1, 2, "ac"},
        {"$HOME", "/home/user", 0, 5, "/home/user"},
        {"", "", 0, 0, ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.text);
        const UniqueStr text = HeapCopy(row.text);
        const UniqueStr fill = HeapCopy(row.fill);
        // The result is a new block that the caller must release with free. It may be longer than
        // the text: "$HOME" grows from 5 to 10 bytes.
        const UniqueStr out(qv_strreplace(text.get(), fill.get(), row.start, row.stop), free);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out.get(), row.expected);
        EXPECT_STREQ(text.get(), row.text);
    }
}

// Differs from the standard strncpy: a NUL in the source neither stops the copy nor starts
// padding, and the return value is the byte count.
TEST(QuoteStrncpy, CopiesExactlyNBytesAcrossNul) {
    // Filled with 'x' so that a write beyond the three requested bytes would be visible.
    char dst[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
    const char src[] = {'a', '\0', 'b'};
    EXPECT_EQ(qv_strncpy(dst, src, 3), 3U);
    // Both strings are built with an explicit length, or the comparison would end at the embedded
    // NUL.
    EXPECT_EQ(std::string(dst, 6), std::string("a\0bxxx", 6));  // no terminator added
    EXPECT_EQ(qv_strncpy(dst, src, 0), 0U);
}

// The first match counts, so "a=b=c" gives 1 and a later '=' belongs to the rest. No match is -1,
// since 0 is a valid index, as in "=x". Unlike strchr, a search for '\0' does not find the
// terminator.
TEST(QuoteStrnchr, IndexOfFirstByte) {
    const struct {
        const char *text;
        char c;
        ssize_t expected;
    } cases[] = {
        {"KEY=v", '=', 3}, {"KEY", '=', -1}, {"a=b=c", '=', 1},
        {"=x", '=', 0},    {"", '=', -1},    {"abc", '\0', -1},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.text);
        const UniqueStr text = HeapCopy(row.text);
        EXPECT_EQ(qv_strnchr(text.get(), row.c), row.expected);
    }
}

// One byte other than a space, wherever it stands, makes the text non-blank, and tabs and newlines
// are such bytes. The empty string counts as blank.
TEST(QuoteStrIsEmpty, OnlySpacesAreBlank) {
    const struct {
        const char *text;
        int expected;
    } cases[] = {
        {"", 1}, {"   ", 1}, {" ", 1}, {" \t", 0}, {"\t", 0}, {" a", 0}, {"a ", 0}, {"\n", 0},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.text);
        const UniqueStr text = HeapCopy(row.text);
        EXPECT_EQ(qv_str_is_empty(text.get()), row.expected);
    }
}
