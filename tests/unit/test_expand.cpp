// Expansion of `$` references on normalised command lines and here-document lines.
#include <gtest/gtest.h>

#include <string>

#include "data/data.h"
#include "env/env.h"
#include "qvx_test_support.h"
#include "reference_text.h"
#include "store_fixture.h"

namespace {

using qvx_test::HeapCopy;
using qvx_test::Own;
using qvx_test::UniqueStr;

// A small store built with init_env from exact-size heap copies, with values that hold quotes,
// operators, spaces and references; released whole when the test ends.
class ExpandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(store_.head(), nullptr);
        data_.env = store_.head();
        // A name stored without a value, as `export NAME` leaves it.
        ASSERT_EQ(create_value_by_key(HeapCopy("NOVAL").release(), nullptr, data_.env), 0);
        data_.exit_code = 2;
    }

    // The expansion of text, or "<null>" when it failed: by the stage, or by its plain reference.
    std::string Expand(const char *text, char *(*stage)(t_data *, const char *) = qv_env_filler) {
        const UniqueStr in = HeapCopy(text);
        const UniqueStr out = Own(stage(&data_, in.get()));
        EXPECT_STREQ(in.get(), text) << "the input was changed";
        return out ? std::string(out.get()) : std::string("<null>");
    }

    qvx_test::Store store_{{
        "HOME=/home/u",
        "USER=u",
        "Q='x'",
        "A=$USER",
        "O=a|b>c",
        "S=a   b",
        "V=it's",
        "DQ=say \"hi",
        "EMPTY_VAL=",
        "_u9=k",
    }};
    t_data data_{};
};

TEST_F(ExpandTest, EveryForm) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        // names, outside and inside double quotes
        {"echo $HOME", "echo /home/u"},
        {"echo \"$HOME\"", "echo \"/home/u\""},
        {"echo $HOME$USER", "echo /home/uu"},
        {"echo $_u9", "echo k"},
        // single quotes protect, also when they are not the outermost
        {"echo '$HOME'", "echo '$HOME'"},
        {"echo '\"$HOME\"'", "echo '\"$HOME\"'"},
        {"echo \"'$HOME'\"", "echo \"'/home/u'\""},
        {"\"$USER\"'$USER'$USER", "\"u\"'$USER'u"},
        // $? and $$
        {"echo $?", "echo 2"},
        {"echo $?$?", "echo 22"},
        {"echo $??", "echo 2?"},
        {"echo $$", "echo PID"},
        {"echo $$$$", "echo PIDPID"},
        {"echo $$$", "echo PID$"},
        {"echo $$USER", "echo PIDUSER"},
        // an empty name is a literal '$'
        {"echo $", "echo $"},
        {"echo \"$\"", "echo \"$\""},
        {"echo $\"USER\"", "echo $\"USER\""},
        {"echo $'USER'", "echo $'USER'"},
        {"echo $ x", "echo $ x"},
        {"echo $/x", "echo $/x"},
        // where a name ends
        {"echo $USER.txt", "echo u.txt"},
        {"echo $HOME/x", "echo /home/u/x"},
        {"echo $USER?", "echo u?"},
        {"echo $USER'x'", "echo u'x'"},
        {"echo $USER-$USER", "echo u-u"},
        {"echo $USER\xc3\xa9", "echo u\xc3\xa9"},
        {"echo $USERS", "echo "},
        // absent, empty and valueless names give nothing
        {"echo $NOPE", "echo "},
        {"$NOPE", ""},
        {"$1", ""},
        {"[$EMPTY_VAL][$NOVAL]", "[][]"},
        // a value is plain text: never expanded again, its bytes kept as they are
        {"echo $A", "echo $USER"},
        {"echo $Q", "echo 'x'"},
        {"echo $O | wc", "echo a|b>c | wc"},
        {"echo $S", "echo a   b"},
        {"echo \"$DQ\"", "echo \"say \"hi\""},
        // a quote that a value brings in counts for the positions after it
        {"echo $V $HOME", "echo it's $HOME"},
        // here-document lines
        {"it's $HOME", "it's $HOME"},
        {"$HOME is home", "/home/u is home"},
        {"say \"$USER\" now", "say \"u\" now"},
        {"", ""},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(Expand(row.in), row.out);
        EXPECT_EQ(Expand(row.in, reference_text::env_filler), row.out);
    }
}

TEST_F(ExpandTest, StatusIsTheDecimalTextOfExitCode) {
    const struct {
        int32_t code;
        const char *out;
    } cases[] = {
        {0, "[0]"},
        {127, "[127]"},
        {-1, "[-1]"},
        {INT32_MIN, "[-2147483648]"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.code);
        data_.exit_code = row.code;
        EXPECT_EQ(Expand("[$?]"), row.out);
    }
}

}  // namespace
