/*
 * Tests the formatted writer on three levels: whole calls, the scanner that measures a directive,
 * and the number writers beneath. Table rows carry a lambda with the typed arguments, because a
 * variadic call cannot be assembled from data, and their output goes through a PacketPair that
 * Collect then reads back for its text and write count. qv_printf and qv_eprintf take no
 * descriptor, so CaptureBoth redirects standard output and standard error around them. The
 * returned count is compared separately from the bytes, so neither can hide an error in the other.
 */
#include "libqvx/libqvx.h"

#include <climits>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "qvx_test_support.h"

// The writer's own cases pass formats as data, and formats printf would refuse (%S, digits it
// ignores, directives at the very end): the compile-time check is for the interpreter's calls.
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-extra-args"

using qvx_test::Collect;
using qvx_test::DescriptorToMemory;
using qvx_test::HeapCopy;
using qvx_test::PacketPair;
using qvx_test::StderrToMemory;
using qvx_test::UniqueStr;

namespace {

using Call = int (*)(int fd, const char *format);

// A row's lambda must capture nothing, since only then does it convert to the plain function
// pointer Call.
struct WriterCase {
    const char *format;
    Call call;
    // A std::string, so that a NUL can be expected output: the "%c" row given 0 wants one zero
    // byte, which a C string would show as empty text.
    std::string expected;
    // The return value, which is the number of bytes written and not of arguments used: "%5s|%03d"
    // with "ab" and 7 gives "ab|7", so 4.
    int count;
};

// Writable arrays, because the table entries are char * and a string literal does not convert to
// that in C++.
char g_a[] = "a";
char g_bc[] = "bc";
// The null entry ends the table. %S writes a newline after each string, so this one gives
// "a\nbc\n", 5 bytes.
char *g_table[] = {g_a, g_bc, nullptr};
// Ends at once, so %S adds nothing between the brackets of "[%S]"; a null table pointer is
// expected to give the same.
char *g_empty_table[] = {nullptr};

// Every case goes through a sequenced-packet socket, so each also checks that the writer
// made exactly one write(2) per byte.
const WriterCase kWriterCases[] = {
    // digits after '%' change nothing
    {"%5s|%03d", [](int fd, const char *f) { return qv_dprintf(fd, f, "ab", 7); }, "ab|7", 4},
    {"%0c", [](int fd, const char *f) { return qv_dprintf(fd, f, 'z'); }, "z", 1},
    {"%%", [](int fd, const char *f) { return qv_dprintf(fd, f); }, "%", 1},
    {"%7%", [](int fd, const char *f) { return qv_dprintf(fd, f); }, "%", 1},
    // a '%' that begins no directive is plain text and takes no argument
    {"100%q", [](int fd, const char *f) { return qv_dprintf(fd, f); }, "100%q", 5},
    {"%q%d", [](int fd, const char *f) { return qv_dprintf(fd, f, 5); }, "%q5", 3},
    {"%-5d|%ld|%d", [](int fd, const char *f) { return qv_dprintf(fd, f, 42); }, "%-5d|%ld|42", 11},
    // a format that ends inside a directive is written as it stands
    {"50%", [](int fd, const char *f) { return qv_dprintf(fd, f); }, "50%", 3},
    {"ab%12", [](int fd, const char *f) { return qv_dprintf(fd, f); }, "ab%12", 5},
    {"%", [](int fd, const char *f) { return qv_dprintf(fd, f); }, "%", 1},
    {"%%%", [](int fd, const char *f) { return qv_dprintf(fd, f); }, "%%", 2},
    {"", [](int fd, const char *f) { return qv_dprintf(fd, f); }, "", 0},
    {"plain", [](int fd, const char *f) { return qv_dprintf(fd, f, 99); }, "plain", 5},
    {"%s and %s", [](int fd, const char *f) { return qv_dprintf(fd, f, "x", "yz"); }, "x and yz",
     8},
    {"%s", [](int fd, const char *f) { return qv_dprintf(fd, f, static_cast<char *>(nullptr)); },
     "(null)", 6},
    {"%s|", [](int fd, const char *f) { return qv_dprintf(fd, f, ""); }, "|", 1},
    {"%p", [](int fd, const char *f) { return qv_dprintf(fd, f, static_cast<void *>(nullptr)); },
     "(nil)", 5},
    {"%p",
     [](int fd, const char *f) { return qv_dprintf(fd, f, reinterpret_cast<void *>(0x1abc)); },
     "0x1abc", 6},
    {"%p",
     [](int fd, const char *f) { return qv_dprintf(fd, f, reinterpret_cast<void *>(UINTPTR_MAX)); },
     "0xffffffffffffffff", 18},
    {"%d", [](int fd, const char *f) { return qv_dprintf(fd, f, INT_MIN); }, "-2147483648", 11},
    {"%d|%i", [](int fd, const char *f) { return qv_dprintf(fd, f, 0, -5); }, "0|-5", 4},
    {"%i", [](int fd, const char *f) { return qv_dprintf(fd, f, INT_MAX); }, "2147483647", 10},
    {"%u", [](int fd, const char *f) { return qv_dprintf(fd, f, -1); }, "4294967295", 10},
    {"%u", [](int fd, const char *f) { return qv_dprintf(fd, f, 0u); }, "0", 1},
    {"%x %X", [](int fd, const char *f) { return qv_dprintf(fd, f, 255, 255); }, "ff FF", 5},
    {"%x", [](int fd, const char *f) { return qv_dprintf(fd, f, 0u); }, "0", 1},
    {"%X", [](int fd, const char *f) { return qv_dprintf(fd, f, UINT_MAX); }, "FFFFFFFF", 8},
    {"%c", [](int fd, const char *f) { return qv_dprintf(fd, f, 321); }, "A", 1},
    {"%c", [](int fd, const char *f) { return qv_dprintf(fd, f, 0); }, std::string(1, '\0'), 1},
    {"%S", [](int fd, const char *f) { return qv_dprintf(fd, f, g_table); }, "a\nbc\n", 5},
    {"[%S]", [](int fd, const char *f) { return qv_dprintf(fd, f, g_empty_table); }, "[]", 2},
    {"[%S]", [](int fd, const char *f) { return qv_dprintf(fd, f, static_cast<char **>(nullptr)); },
     "[]", 2},
    {"ostrel: %s: command not found\n",
     [](int fd, const char *f) { return qv_dprintf(fd, f, "nope"); },
     "ostrel: nope: command not found\n", 32},
};

}  // namespace

// Runs the table. An ASSERT failure ends the whole test, while an EXPECT failure lets the later
// rows run.
TEST(PrintfWriter, Conversions) {
    for (const WriterCase &row : kWriterCases) {
        SCOPED_TRACE(row.format);
        UniqueStr format = HeapCopy(row.format);
        PacketPair pair;
        ASSERT_TRUE(pair.ok());
        // The writer finishes before anything is read, so the socket has to hold a row's whole
        // output. The longest row is 32 bytes, hence 32 packets; a much longer one could fill the
        // buffer.
        EXPECT_EQ(row.call(pair.writer(), format.get()), row.count);
        const auto out = Collect(pair);
        EXPECT_EQ(out.text, row.expected);
        EXPECT_TRUE(out.one_write_per_byte);
    }
}

// What one qv_printf and one qv_eprintf call return and write, with standard output and
// standard error captured around the calls only, so a failure message never lands inside.
struct BothStreams {
    // True only if both redirections were set up. Check it before relying on the texts, which
    // would prove nothing otherwise.
    bool captured = false;
    // Starts at 0, which no caller expects, so a result that was not stored shows up as a
    // mismatch.
    int printed = 0;
    int eprinted = 0;
    std::string out;
    std::string err;
};

// The callable stores its two results through pointers, so they can be compared after the capture
// is over.
template <typename Calls>
BothStreams CaptureBoth(Calls calls) {
    BothStreams got;
    DescriptorToMemory out(1);
    StderrToMemory err;
    // Recorded here and asserted by the caller: a gtest ASSERT does not compile in a function that
    // returns a value, and a failure printed at this point would go into the captured output.
    got.captured = out.ok() && err.ok();
    calls(&got.printed, &got.eprinted);
    got.err = err.take();
    got.out = out.take();
    return got;
}

// A null format returns -1, which sets it apart from an empty format, whose count is 0. The
// additional arguments must not change that.
TEST(PrintfWriter, NullFormatIsMinusOneAndWritesNothing) {
    PacketPair pair;
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(qv_dprintf(pair.writer(), nullptr, "x"), -1);
    EXPECT_TRUE(pair.Packets().empty());
    const BothStreams got = CaptureBoth([](int *printed, int *eprinted) {
        *printed = qv_printf(nullptr);
        *eprinted = qv_eprintf(nullptr, 3);
    });
    ASSERT_TRUE(got.captured);
    EXPECT_EQ(got.printed, -1);
    EXPECT_EQ(got.eprinted, -1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
}

// Different texts go to the two functions, so a swapped or shared descriptor shows in at least one
// of the captured strings.
TEST(PrintfWriter, PrintfAndEprintfPickTheirDescriptors) {
    const UniqueStr out_format = HeapCopy("exit\n");
    const UniqueStr err_format = HeapCopy("ostrel: %s: %d\n");
    const BothStreams got = CaptureBoth([&](int *printed, int *eprinted) {
        *printed = qv_printf(out_format.get());
        *eprinted = qv_eprintf(err_format.get(), "cd", 1);
    });
    ASSERT_TRUE(got.captured);
    EXPECT_EQ(got.printed, 5);
    // Counts the expanded text: "ostrel: " is 8 bytes, "cd" 2, ": " 2, "1" and the newline 1 each,
    // 14 in total.
    EXPECT_EQ(got.eprinted, 14);
    EXPECT_EQ(got.out, "exit\n");
    EXPECT_EQ(got.err, "ostrel: cd: 1\n");
}

// The length runs from '%' through the conversion letter, digits included, so "%05d|" gives 4 and
// leaves the '|' out. An unknown letter, a sign, a length modifier or a missing letter gives 0,
// matching the writer rows where such a '%' is plain text.
TEST(PrintfScanner, SkipflagMeasuresWholeDirectivesOnly) {
    const struct {
        const char *str;
        int len;
    } rows[] = {
        {"%d", 2},  {"%05d|", 4}, {"%%", 2}, {"%7%", 3},  {"%S", 2},  {"%q", 0}, {"%", 0},
        {"%12", 0}, {"abc", 0},   {"", 0},   {"%-5d", 0}, {"%ld", 0}, {"%0", 0}, {"%123x", 5},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.str);
        EXPECT_EQ(qv_skipflag(HeapCopy(row.str).get()), row.len);
    }
}

TEST(PrintfScanner, IsargKnowsTheConversionLetters) {
    // Goes below 0 for negative char values and above 255 to catch narrowing: 356 is 'd' + 256 and
    // must not be taken for 'd'.
    for (int c = -128; c < 512; ++c) {
        // The range test comes before the cast, or the expectation itself would narrow 356 to 'd'
        // and ask for 1.
        const bool letter =
            c > 0 && c < 128 &&
            std::string("cspdiuxX%S").find(static_cast<char>(c)) != std::string::npos;
        EXPECT_EQ(qv_isarg(c), letter ? 1 : 0) << c;
    }
}

// The base is the length of the digit set, so "01" writes 5 as "101". A usable set has at least
// two digits and no repeats. Signed values are a '-' and the magnitude: -255 in hex is "-ff".
// LLONG_MIN has no positive counterpart in its own type, so its magnitude needs unsigned
// arithmetic.
TEST(PrintfNumbers, DigitSets) {
    const struct {
        const char *name;
        int (*call)(int fd);
        std::string expected;
        int count;
    } rows[] = {
        {"binary", [](int fd) { return qv_dprintul_base(fd, 5, "01"); }, "101", 3},
        {"zero", [](int fd) { return qv_dprintul(fd, 0); }, "0", 1},
        {"ten", [](int fd) { return qv_dprintul(fd, 10); }, "10", 2},
        {"max hex", [](int fd) { return qv_dprintx(fd, ULLONG_MAX); }, "ffffffffffffffff", 16},
        {"max HEX", [](int fd) { return qv_dprint_upperx(fd, 0xABCDEF); }, "ABCDEF", 6},
        {"max dec", [](int fd) { return qv_dprintul(fd, ULLONG_MAX); }, "18446744073709551615", 20},
        {"smallest signed", [](int fd) { return qv_dprintl_base(fd, LLONG_MIN, "0123456789"); },
         "-9223372036854775808", 20},
        {"negative hex", [](int fd) { return qv_dprintl_base(fd, -255, "0123456789abcdef"); },
         "-ff", 3},
        // invalid digit sets write nothing
        {"null set", [](int fd) { return qv_dprintul_base(fd, 5, nullptr); }, "", -1},
        {"empty set", [](int fd) { return qv_dprintul_base(fd, 5, ""); }, "", -1},
        {"one digit", [](int fd) { return qv_dprintul_base(fd, 5, "0"); }, "", -1},
        {"repeated digit", [](int fd) { return qv_dprintul_base(fd, 5, "0120"); }, "", -1},
        {"signed null set", [](int fd) { return qv_dprintl_base(fd, -5, nullptr); }, "", -1},
        {"signed invalid set", [](int fd) { return qv_dprintl_base(fd, 5, "00"); }, "", -1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        PacketPair pair;
        ASSERT_TRUE(pair.ok());
        EXPECT_EQ(row.call(pair.writer()), row.count);
        const auto out = Collect(pair);
        // For a refused set this also rules out a stray sign: -5 with a null set must write
        // nothing, not a lone '-', so the set has to be checked before the sign goes out.
        EXPECT_EQ(out.text, row.expected);
        // Holds for refused sets too, where there are no bytes and no writes.
        EXPECT_TRUE(out.one_write_per_byte);
    }
}
