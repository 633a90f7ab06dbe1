/*
 * Checks the C string, memory, list, number and output helpers declared in libqvx.h, mostly by
 * running tables of inputs and exact expected results through each function. A row's text is
 * usually copied to the heap with HeapCopy before the call, and Own takes charge of a returned
 * string, so ownership mistakes can show up as leaks or double frees when the sanitizers are on.
 * SCOPED_TRACE names the failing row. Output functions write into a PacketPair, which keeps the
 * boundaries between writes visible. The list tests share one release counter, which must be reset
 * before each count.
 */
#include "libqvx/libqvx.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvx_test_support.h"

using qvx_test::Collect;
using qvx_test::HeapCopy;
using qvx_test::Own;
using qvx_test::PacketPair;
using qvx_test::UniqueStr;

namespace {

// The strings of a table, up to its terminating null.
std::vector<std::string> TableStrings(char **tab) {
    // The strings are copied, so the result stays valid after the table is freed. The table itself
    // must not be null, because the loop reads tab[0] at once; the split test asserts that first.
    std::vector<std::string> out;
    for (size_t i = 0; tab[i] != nullptr; ++i) {
        out.emplace_back(tab[i]);
    }
    return out;
}

}  // namespace

TEST(LibqvChars, DigitsAndAsciiAlnum) {
    // The rows sit on both sides of each range: '/' and ':' are the neighbours of '0' and '9', '@'
    // and '[' those of 'A' and 'Z', '`' and '{' those of 'a' and 'z'. '0' + 256 is 304, whose low
    // byte is '0', so it would pass if the argument were narrowed to a char before the test. The
    // results are compared with exactly 1, so another nonzero value for true fails.
    const struct {
        int c;
        int digit;
        int alnum;
    } rows[] = {
        {'0', 1, 1}, {'9', 1, 1}, {'/', 0, 0}, {':', 0, 0},  {'a', 0, 1},       {'z', 0, 1},
        {'A', 0, 1}, {'Z', 0, 1}, {'@', 0, 0}, {'[', 0, 0},  {'`', 0, 0},       {'{', 0, 0},
        {'_', 0, 0}, {0, 0, 0},   {-23, 0, 0}, {0xE9, 0, 0}, {'0' + 256, 0, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.c);
        EXPECT_EQ(qv_isdigit(row.c), row.digit);
        EXPECT_EQ(qv_isalnum(row.c), row.alnum);
    }
}

TEST(LibqvSearch, StrlenCountsToTheTerminatorAndNullIsZero) {
    EXPECT_EQ(qv_strlen(nullptr), 0u);
    EXPECT_EQ(qv_strlen(HeapCopy("").get()), 0u);
    EXPECT_EQ(qv_strlen(HeapCopy("abc").get()), 3u);
}

// The three byte searches differ on the terminator: only qv_strchr finds it.
TEST(LibqvSearch, StrchrStrchriIsIn) {
    // Searching "abc" for the terminator shows the difference: qv_strchr returns offset 3, while
    // qv_strchri gives -1 and qv_is_in gives 0. In "abca" the first match wins, so 'a' is reported
    // at 0 and not at 3.
    const struct {
        const char *text;
        int c;
        long strchr_at;  // -1 for null
        ssize_t strchri;
        int is_in;
    } rows[] = {
        {"abc", 'b', 1, 1, 1},      {"abca", 'a', 0, 0, 1}, {"abc", 'z', -1, -1, 0},
        {"abc", '\0', 3, -1, 0},    {"", 'a', -1, -1, 0},   {"", '\0', 0, -1, 0},
        {"a\xE9", '\xE9', 1, 1, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        SCOPED_TRACE(row.c);
        UniqueStr text = HeapCopy(row.text);
        const char *found = qv_strchr(text.get(), row.c);
        // A null result is turned into -1 before any subtraction, since the difference between
        // null and a pointer into the string has no defined value.
        EXPECT_EQ(found == nullptr ? -1 : found - text.get(), row.strchr_at);
        EXPECT_EQ(qv_strchri(text.get(), static_cast<char>(row.c)), row.strchri);
        EXPECT_EQ(qv_is_in(text.get(), static_cast<char>(row.c)), row.is_in);
    }
    UniqueStr abc = HeapCopy("abc");
    EXPECT_EQ(qv_strchr(abc.get(), 'b' + 256), abc.get() + 1);  // c is converted to char
    EXPECT_EQ(qv_strchri(nullptr, 'a'), -1);
}

TEST(LibqvSearch, StrnstrStaysWithinLenAndTheString) {
    // A match must end within len, not just start there: "world" starts at 6 and ends at 11, so
    // len 11 finds it and len 10 does not. An empty little matches at 0 even when len is 0. With
    // SIZE_MAX the search has to stop at the terminator, and any start + len arithmetic inside it
    // could wrap.
    const struct {
        const char *big;
        const char *little;
        size_t len;
        long at;  // -1 for null
    } rows[] = {
        {"hello world", "world", 11, 6},
        {"hello world", "world", 10, -1},
        {"abc", "", 0, 0},
        {"", "", 5, 0},
        {"abc", "c", 3, 2},
        {"abc", "c", 2, -1},
        {"abc", "abcd", 10, -1},
        {"aab", "ab", 3, 1},
        {"abc", "b", SIZE_MAX, 1},
        {"", "a", 3, -1},
        {"abc", "a", 0, -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.big) + " / " + row.little + " / " + std::to_string(row.len));
        UniqueStr big = HeapCopy(row.big);
        UniqueStr little = HeapCopy(row.little);
        const char *found = qv_strnstr(big.get(), little.get(), row.len);
        EXPECT_EQ(found == nullptr ? -1 : found - big.get(), row.at);
    }
}

// qv_strcmp takes bytes as signed chars, qv_strncmp as unsigned: the environment order and
// name matching depend on each keeping its own.
TEST(LibqvCompare, StrcmpIsSigned) {
    // The exact difference is expected, not just its sign. As a signed char \xE9 is -23, so
    // against 'a' (97) the result is -23 - 97 = -120; when the other string has ended it is 0 -
    // (-23) = 23. An unsigned comparison would give 136 for the first row.
    const struct {
        const char *s1;
        const char *s2;
        int expected;
    } rows[] = {
        {"\xE9", "a", -120}, {"ab", "a", 98},    {"a", "a\xE9", 23},
        {"abc", "abc", 0},   {"", "", 0},        {"", "a", -97},
        {"a", "b", -1},      {"\x80", "", -128}, {"\xFF", "\x80", 127},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.s1) + " / " + row.s2);
        UniqueStr s1 = HeapCopy(row.s1);
        UniqueStr s2 = HeapCopy(row.s2);
        EXPECT_EQ(qv_strcmp(s1.get(), s2.get()), row.expected);
    }
}

TEST(LibqvCompare, StrncmpIsUnsignedAndBoundedByN) {
    // Here \xE9 counts as 233, so against 'a' the result is 233 - 97 = 136. "abc" and "abd" are
    // equal for n = 2 because the differing third byte is not reached. "ab" against "abc" stops at
    // the shorter string's terminator, 0 - 99 = -99, and "abc" against itself with n = 99 must
    // stop there too.
    const struct {
        const char *s1;
        const char *s2;
        size_t n;
        int expected;
    } rows[] = {
        {"\xE9", "a", 1, 136}, {"abc", "abd", 2, 0},  {"abc", "abd", 3, -1},
        {"abc", "xyz", 0, 0},  {"ab", "abc", 5, -99}, {"\xFF", "\x01", 1, 254},
        {"abc", "abc", 99, 0}, {"", "", 1, 0},        {"a\xE9", "a", SIZE_MAX, 233},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.s1) + " / " + row.s2 + " / " + std::to_string(row.n));
        UniqueStr s1 = HeapCopy(row.s1);
        UniqueStr s2 = HeapCopy(row.s2);
        EXPECT_EQ(qv_strncmp(s1.get(), s2.get(), row.n), row.expected);
    }
}

TEST(LibqvMemory, MemsetStoresTheLowByteAndBzeroClears) {
    char buf[] = "xxxxxx";
    // 'a' + 256 is 353, whose low byte is 97, so 'a' is what gets stored. The returned pointer
    // must be the buffer itself.
    EXPECT_EQ(qv_memset(buf, 'a' + 256, 3), buf);
    EXPECT_STREQ(buf, "aaaxxx");
    // Clears bytes 1 and 2 only; the checks on bytes 0 and 3 catch a write that starts early or
    // runs long.
    qv_bzero(buf + 1, 2);
    EXPECT_EQ(buf[0], 'a');
    EXPECT_EQ(buf[1], '\0');
    EXPECT_EQ(buf[2], '\0');
    EXPECT_EQ(buf[3], 'x');
    // A zero length must write nothing, so buf[0] keeps its 'a'.
    qv_memset(buf, 'z', 0);
    EXPECT_EQ(buf[0], 'a');
}

// Overflowing products that wrap to small values must be refused, not allocated small.
TEST(LibqvMemory, CallocRefusesOverflowAndZeroes) {
    // With a 64-bit size_t, SIZE_MAX / 8 + 1 is 2^61, and times 8 that wraps to 0. The {3,
    // SIZE_MAX / 2} row wraps to 2^63 - 3, which is still huge, so a check that only looks for a
    // suspiciously small product is not enough to explain the refusal.
    const struct {
        size_t nmemb;
        size_t size;
        bool null;
    } rows[] = {
        {SIZE_MAX / 2 + 1, 2, true},  // wraps to 0
        {SIZE_MAX, SIZE_MAX, true},   // wraps to 1
        {3, SIZE_MAX / 2, true},
        {SIZE_MAX / 8 + 1, 8, true},
        {4, 8, false},
        {1, 1, false},
        {0, 8, false},  // an empty request still gives a block: null only means failure
        {8, 0, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.nmemb) + " x " + std::to_string(row.size));
        void *block = qv_calloc(row.nmemb, row.size);
        EXPECT_EQ(block == nullptr, row.null);
        const unsigned char *bytes = static_cast<unsigned char *>(block);
        // The null test comes first so that a refused row never reads the block. For accepted rows
        // the product is exact: 32 bytes for 4 x 8, and none for the two empty requests, whose
        // block is only checked for being non-null.
        for (size_t i = 0; block != nullptr && i < row.nmemb * row.size; ++i) {
            EXPECT_EQ(bytes[i], 0) << "byte " << i;
        }
        free(block);
    }
}

TEST(LibqvCopy, StrdupCopies) {
    for (const char *text : {"", "abc", "a b\xE9"}) {
        SCOPED_TRACE(text);
        UniqueStr src = HeapCopy(text);
        UniqueStr copy = Own(qv_strdup(src.get()));
        ASSERT_NE(copy, nullptr);
        // A separate block is required: returning the source itself would pass the text
        // comparison, yet both owners would then free the same memory.
        EXPECT_NE(copy.get(), src.get());
        EXPECT_STREQ(copy.get(), text);
    }
}

TEST(LibqvCopy, StrndupOfAnEmptySourceIsNull) {
    // An empty source gives null even for n = 0, while "abc" with n = 0 gives an empty string. A
    // null result therefore does not by itself mean that the allocation failed.
    const struct {
        const char *src;
        size_t n;
        const char *expected;  // null for a null result
    } rows[] = {
        {"", 0, nullptr},  {"", 5, nullptr},  {"abc", 0, ""},     {"abc", 2, "ab"},
        {"abc", 3, "abc"}, {"abc", 5, "abc"}, {"a\nb", 2, "a\n"}, {"abc", SIZE_MAX, "abc"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.src) + " / " + std::to_string(row.n));
        UniqueStr src = HeapCopy(row.src);
        UniqueStr copy = Own(qv_strndup(src.get(), row.n));
        if (row.expected == nullptr) {
            EXPECT_EQ(copy, nullptr);
        } else {
            ASSERT_NE(copy, nullptr);
            EXPECT_STREQ(copy.get(), row.expected);
        }
    }
}

TEST(LibqvCopy, Substr) {
    // A start at or past the end gives an empty string and not null: "hello" has 5 bytes, so
    // starts 5 and 9 both yield "". In the last row 2 + SIZE_MAX would wrap to 1, so the length
    // has to be cut to the 3 bytes left instead of being added to the start.
    const struct {
        const char *s;
        unsigned int start;
        size_t len;
        const char *expected;
    } rows[] = {
        {"hello", 1, 3, "ell"}, {"hello", 0, 5, "hello"}, {"hello", 3, 10, "lo"},
        {"hello", 5, 2, ""},    {"hello", 9, 2, ""},      {"hello", UINT_MAX, SIZE_MAX, ""},
        {"hello", 0, 0, ""},    {"", 0, 3, ""},           {"hello", 2, SIZE_MAX, "llo"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.s) + " / " + std::to_string(row.start) + " / " +
                     std::to_string(row.len));
        UniqueStr s = HeapCopy(row.s);
        UniqueStr sub = Own(qv_substr(s.get(), row.start, row.len));
        ASSERT_NE(sub, nullptr);
        EXPECT_STREQ(sub.get(), row.expected);
    }
    EXPECT_EQ(qv_substr(nullptr, 0, 3), nullptr);
}

TEST(LibqvJoin, StrjoinNeedsBothAndFreesNeither) {
    const struct {
        const char *s1;
        const char *s2;
        const char *expected;
    } rows[] = {
        {"ab", "cd", "abcd"},    {"", "", ""},
        {"", "x", "x"},          {"x", "", "x"},
        {nullptr, "a", nullptr}, {"a", nullptr, nullptr},
    };
    for (const auto &row : rows) {
        // Building a std::string from a null pointer is undefined, so null inputs are replaced by
        // a label in the trace.
        SCOPED_TRACE(std::string(row.s1 ? row.s1 : "(null)") + " / " +
                     (row.s2 ? row.s2 : "(null)"));
        // The wrappers keep ownership of both inputs across the call and free them at the end of
        // the row, so a join that freed either one would cause a double free.
        UniqueStr s1 = HeapCopy(row.s1);
        UniqueStr s2 = HeapCopy(row.s2);
        UniqueStr joined = Own(qv_strjoin(s1.get(), s2.get()));
        if (row.expected == nullptr) {
            EXPECT_EQ(joined, nullptr);
        } else {
            ASSERT_NE(joined, nullptr);
            EXPECT_STREQ(joined.get(), row.expected);
        }
    }
}

// On success qv_strfjoin owns and frees both inputs; the sanitizer build reports a leak or a
// double free if it does not.
TEST(LibqvJoin, StrfjoinCountsNullAsEmptyAndFreesBoth) {
    // Unlike qv_strjoin, a null side is treated as empty here, and two nulls give "" instead of
    // null.
    const struct {
        const char *s1;
        const char *s2;
        const char *expected;
    } rows[] = {
        {"ab", "cd", "abcd"}, {nullptr, nullptr, ""}, {nullptr, "x", "x"},
        {"x", nullptr, "x"},  {"", "", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(std::string(row.s1 ? row.s1 : "(null)") + " / " +
                     (row.s2 ? row.s2 : "(null)"));
        // release() gives both strings up to the join, so no wrapper here frees them a second
        // time. Passing get() instead would leave two owners.
        UniqueStr joined = Own(qv_strfjoin(HeapCopy(row.s1).release(), HeapCopy(row.s2).release()));
        ASSERT_NE(joined, nullptr);
        EXPECT_STREQ(joined.get(), row.expected);
    }
}

// A null anywhere gives null; the caller's strings stay alive (freed here afterwards) and no
// intermediate join is left behind (the sanitizer build checks both).
TEST(LibqvJoin, StrmergerJoinsInOrderAndCleansUpOnNull) {
    // The null moves through first, middle and last position, in short and nine-part lists,
    // because a later null is met only after some strings have been joined. Empty parts vanish
    // without ending the list: "a", "", "c", "d" gives "acd".
    const struct {
        std::vector<const char *> parts;
        const char *expected;
    } rows[] = {
        {{"/usr/bin", "/", "ls"}, "/usr/bin/ls"},
        {{"/home", "$ "}, "/home$ "},
        {{"a", "", "c", "d"}, "acd"},
        {{"", ""}, ""},
        {{"k", "=", "v\xe9=w", "", "1", "22", "333", "", "4444"}, "k=v\xe9=w1223334444"},
        {{"a", nullptr, "c"}, nullptr},
        {{nullptr, "b"}, nullptr},
        {{"a", "b", nullptr}, nullptr},
        {{"a", "b", "c", nullptr}, nullptr},
        {{"a", "b", nullptr, "d"}, nullptr},
        {{"a", "b", "c", "d", nullptr, "f", "g", "h", "i"}, nullptr},
        {{"a", "b", "c", "d", "e", "f", "g", "h", nullptr}, nullptr},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto &row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        // owned keeps the strings alive while p holds plain pointers to them. Growing owned moves
        // the wrappers but not the strings, so the pointers already in p stay valid.
        std::vector<UniqueStr> owned;
        std::vector<char *> p;
        for (const char *part : row.parts) {
            owned.push_back(HeapCopy(part));
            p.push_back(owned.back().get());
        }
        char *merged = nullptr;
        // The number of arguments in a call is fixed at compile time, so each list length needs
        // its own case. A row with a length other than 2, 3, 4 or 9 stops at the assertion in the
        // default case; add a case along with such a row.
        switch (p.size()) {
            case 2:
                merged = qv_strmerger(2, p[0], p[1]);
                break;
            case 3:
                merged = qv_strmerger(3, p[0], p[1], p[2]);
                break;
            case 4:
                merged = qv_strmerger(4, p[0], p[1], p[2], p[3]);
                break;
            default:
                ASSERT_EQ(p.size(), 9U);
                merged = qv_strmerger(9, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
                break;
        }
        UniqueStr result = Own(merged);
        if (row.expected == nullptr) {
            EXPECT_EQ(result, nullptr);
        } else {
            ASSERT_NE(result, nullptr);
            EXPECT_STREQ(result.get(), row.expected);
        }
    }
    // Fewer than two strings is refused, whatever follows.
    const UniqueStr a = HeapCopy("a");
    // The first argument is the number of strings that follow. Both calls must give null, even
    // though the one string passed is valid.
    EXPECT_EQ(Own(qv_strmerger(1, a.get())), nullptr);
    EXPECT_EQ(Own(qv_strmerger(0)), nullptr);
}

TEST(LibqvSplit, NeverYieldsEmptyFields) {
    // Leading, trailing and repeated separators are skipped, so "::a::b::" gives just "a" and "b".
    // With '\0' as separator the whole text is one field.
    const struct {
        const char *text;
        char sep;
        std::vector<std::string> fields;
    } rows[] = {
        {"", ':', {}},
        {":::", ':', {}},
        {"::a::b::", ':', {"a", "b"}},
        {"a::b", ':', {"a", "b"}},
        {":a:b:", ':', {"a", "b"}},
        {"a:b", ':', {"a", "b"}},
        {"abc", ':', {"abc"}},
        {"ls  -l   -a", ' ', {"ls", "-l", "-a"}},
        {"/bin:/usr/local/bin", ':', {"/bin", "/usr/local/bin"}},
        {"abc", '\0', {"abc"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        UniqueStr text = HeapCopy(row.text);
        char **tab = qv_split(text.get(), row.sep);
        // Text without fields still gives a table, holding only the terminating null. Null is
        // expected only for the null text tested after the loop.
        ASSERT_NE(tab, nullptr);
        // The comparison has to come before the release, since TableStrings reads the table's
        // strings.
        EXPECT_EQ(TableStrings(tab), row.fields);
        qv_freer_tab_ultimate(1, tab);
    }
    EXPECT_EQ(qv_split(nullptr, ':'), nullptr);
}

TEST(LibqvSplit, CancelFreesTheEntriesAndTheTable) {
    // Room for two entries and the terminating null. The table and its entries come from the heap
    // and are handed over, because qv_cancel frees them; the test must not touch tab after that
    // call. Only the null result is checked here, so a missed free shows up only under a leak
    // checker.
    void **tab = static_cast<void **>(malloc(3 * sizeof(void *)));
    ASSERT_NE(tab, nullptr);
    tab[0] = HeapCopy("a").release();
    tab[1] = HeapCopy("b").release();
    tab[2] = nullptr;
    EXPECT_EQ(qv_cancel(tab, 2), nullptr);
    EXPECT_EQ(qv_cancel(nullptr, 4), nullptr);
}

TEST(LibqvNumbers, AtoiWrapsModulo32Bits) {
    // One sign is accepted, directly before the digits: "+-3" and "- 5" both give 0. Out-of-range
    // values keep their low 32 bits: 2147483648 is 2^31 and becomes INT_MIN, 4294967295 is 2^32 -
    // 1 and becomes -1, and 8589934593 is 2 * 2^32 + 1 and becomes 1. The row with many leading
    // zeros rules out judging overflow by the number of digits.
    const struct {
        const char *text;
        int expected;
    } rows[] = {
        {" \t-17x", -17},
        {"+-3", 0},
        {"-", 0},
        {"--5", 0},
        {"", 0},
        {"42", 42},
        {"\n\v\f\r +7", 7},
        {"  -0", 0},
        {"12 34", 12},
        {"x12", 0},
        {"- 5", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MIN},
        {"-2147483648", INT_MIN},
        {"4294967296", 0},
        {"4294967295", -1},
        {"8589934593", 1},
        {"-8589934593", -1},
        {"0000000000000000000042", 42},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        // The temporary copy lives until the end of the full expression, so the text is still
        // valid while qv_atoi reads it.
        EXPECT_EQ(qv_atoi(HeapCopy(row.text).get()), row.expected);
    }
}

TEST(LibqvNumbers, ItoaWritesTheSmallestIntWhole) {
    // INT_MIN has no positive counterpart in int, so negating it before taking digits would
    // overflow. -907 checks that a zero inside the number is kept.
    const struct {
        int n;
        const char *expected;
    } rows[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {10, "10"},
        {-907, "-907"},
        {INT_MAX, "2147483647"},
        {INT_MIN, "-2147483648"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.expected);
        UniqueStr text = Own(qv_itoa(row.n));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text.get(), row.expected);
    }
}

// Each row's output arrives through a sequenced-packet socket, one packet per write(2).
TEST(LibqvOutput, DescriptorOutputWritesOneByteAtATime) {
    // The rows borrow these two strings through get(), so both must outlive the loop.
    UniqueStr abc = HeapCopy("abc");
    UniqueStr empty = HeapCopy("");
    const struct {
        const char *name;
        void (*call)(const char *s, int fd);
        char *arg;
        const char *expected;
    } rows[] = {
        {"putstr", qv_putstr_fd, abc.get(), "abc"},
        {"putstr null", qv_putstr_fd, nullptr, ""},
        {"putendl", qv_putendl_fd, abc.get(), "abc\n"},
        {"putendl empty", qv_putendl_fd, empty.get(), "\n"},
        {"putendl null", qv_putendl_fd, nullptr, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh pair for each row keeps one row's packets out of the next row's result.
        PacketPair pair;
        ASSERT_TRUE(pair.ok());
        row.call(row.arg, pair.writer());
        const auto out = Collect(pair);
        EXPECT_EQ(out.text, row.expected);
        // This covers the newline of qv_putendl_fd as well: "abc\n" must take four writes, not one
        // for the text and one for the newline.
        EXPECT_TRUE(out.one_write_per_byte);
    }
    PacketPair pair;
    ASSERT_TRUE(pair.ok());
    qv_putchar_fd('\xE9', pair.writer());
    EXPECT_EQ(pair.Packets(), std::vector<std::string>{"\xE9"});
}

namespace {

// A global, because the list functions take a plain function pointer that receives only the
// content and has no room for a counter.
int g_released = 0;

// Frees as well as counts, since the callback is responsible for the content and the list
// functions for the node.
void CountingDel(void *content) {
    ++g_released;
    free(content);
}

}  // namespace

TEST(LibqvList, BuildWalkAndMeasure) {
    t_list *head = nullptr;
    EXPECT_EQ(qv_lstsize(nullptr), 0);
    EXPECT_EQ(qv_lstlast(nullptr), nullptr);
    // Neither a null node nor a null head pointer may change the list or crash.
    qv_lstadd_back(&head, nullptr);  // ignored
    qv_lstadd_back(nullptr, nullptr);
    EXPECT_EQ(head, nullptr);

    t_list *first = qv_lstnew(HeapCopy("a").release());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->next, nullptr);
    qv_lstadd_back(&head, first);
    EXPECT_EQ(head, first);
    t_list *second = qv_lstnew(HeapCopy("b").release());
    ASSERT_NE(second, nullptr);
    qv_lstadd_back(&head, second);
    // A node without content still counts: the size below is 3 and this node is the last one.
    t_list *trailing = qv_lstnew(nullptr);  // the environment list ends with such a node
    ASSERT_NE(trailing, nullptr);
    qv_lstadd_back(&head, trailing);

    EXPECT_EQ(qv_lstsize(head), 3);
    EXPECT_EQ(qv_lstlast(head), trailing);
    EXPECT_EQ(first->next, second);
    EXPECT_EQ(second->next, trailing);
    qv_lstclear(&head, free);
    EXPECT_EQ(head, nullptr);
}

// The trailing empty node is freed without the callback; every other content is released once.
TEST(LibqvList, ClearReleasesEachContentOnceAndEmptiesTheHead) {
    t_list *head = nullptr;
    for (const char *text : {"x", "y", "z"}) {
        qv_lstadd_back(&head, qv_lstnew(HeapCopy(text).release()));
    }
    qv_lstadd_back(&head, qv_lstnew(nullptr));
    // The nodes were appended without a null check, and qv_lstadd_back ignores a null node, so a
    // failed allocation would show up here as a size below 4.
    ASSERT_EQ(qv_lstsize(head), 4);

    g_released = 0;
    // The list must survive this call intact, because the clear with CountingDel below still has
    // to release all three strings.
    qv_lstclear(&head, nullptr);  // no callback: nothing happens
    EXPECT_EQ(qv_lstsize(head), 4);
    qv_lstclear(nullptr, CountingDel);
    qv_lstclear(&head, CountingDel);
    EXPECT_EQ(g_released, 3);
    EXPECT_EQ(head, nullptr);
}

TEST(LibqvList, DelOneReleasesOnlyThatNode) {
    t_list *node = qv_lstnew(HeapCopy("x").release());
    ASSERT_NE(node, nullptr);
    g_released = 0;
    // If this call freed the node, the later qv_lstdelone on the same pointer would be a double
    // free.
    qv_lstdelone(node, nullptr);  // no callback: the node stays
    qv_lstdelone(nullptr, CountingDel);
    EXPECT_EQ(g_released, 0);
    qv_lstdelone(node, CountingDel);
    EXPECT_EQ(g_released, 1);
    t_list *empty = qv_lstnew(nullptr);
    ASSERT_NE(empty, nullptr);
    // Without content there is nothing to pass to the callback, so the count stays at 1 while the
    // node itself is freed.
    qv_lstdelone(empty, CountingDel);
    EXPECT_EQ(g_released, 1);
}

TEST(LibqvFreer, BulkReleaseFreesEverything) {
    UniqueStr ab = HeapCopy("a:b");
    UniqueStr c = HeapCopy("c");
    // The first argument is the number of tables that follow. The split tables own their fields,
    // so ab and c remain separate and are freed by their own wrappers. This test has no
    // expectations: it fails only through a crash or a sanitizer report.
    qv_freer_tab_ultimate(2, qv_split(ab.get(), ':'), qv_split(c.get(), ':'));
    // The cast gives the null the pointer type of a table, which a bare nullptr in a variable
    // argument list would not carry.
    qv_freer_tab_ultimate(1, static_cast<char **>(nullptr));
    qv_freer_tab(nullptr);
    // The null is counted among the three pointers, so it must be accepted like the others.
    qv_freer_ultimate(3, HeapCopy("x").release(), HeapCopy("y").release(), nullptr);
}
