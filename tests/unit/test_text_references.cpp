// Normalisation and expansion against their plain references (reference_text.h): examples that
// need this store's values (the stages' own tables check their rows against the references
// too), then many seeded random lines whose references pull in values that hold quotes of both
// kinds (unbalanced too), operators, spaces and '$'.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>  // std::size
#include <random>
#include <string>

#include "data/data.h"
#include "env/env.h"
#include "format/format.h"
#include "qvx_test_support.h"
#include "reference_text.h"
#include "store_fixture.h"

namespace {

using qvx_test::HeapCopy;
using qvx_test::Own;
using qvx_test::UniqueStr;

using t_stage = char *(*)(t_data *, const char *);

// Names the random lines refer to: stored ones, one stored without a value, absent ones.
const char *const kNames[] = {"HOME", "USER", "A",  "Q",    "SQ",   "DQ",   "QQ",  "MIX",
                              "OP",   "SP",   "D",  "DD",   "E",    "LONG", "_x9", "NOVAL",
                              "NOPE", "AB",   "x1", "SQSQ", "Q1_z", "9"};

// A long value with an unbalanced quote of each kind, a reference and operators in it.
const std::string kLong = "LONG=" + std::string(40, 'w') + "'" + std::string(100, ' ') +
                          "\"$HOME|<" + std::string(150, 'z');

class TextAgainstReference : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(store_.head(), nullptr);
        data_.env = store_.head();
        ASSERT_EQ(create_value_by_key(HeapCopy("NOVAL").release(), nullptr, data_.env), 0);
        data_.exit_code = 2;
    }

    // What stage makes of an exact-size heap copy of text, or "<null>"; the input must stay.
    std::string Run(t_stage stage, const std::string &text) {
        const UniqueStr in = HeapCopy(text.c_str());
        const UniqueStr out = Own(stage(&data_, in.get()));
        EXPECT_EQ(std::string(in.get()), text) << "the input was changed";
        return out ? std::string(out.get()) : std::string("<null>");
    }

    // The stage and its reference agree; false (with a failure recorded) when they do not.
    bool Agree(t_stage stage, t_stage reference, const std::string &line) {
        const std::string got = Run(stage, line);
        const std::string want = Run(reference, line);
        EXPECT_EQ(got, want) << "line [" << line << "] exit_code " << data_.exit_code;
        return got == want;
    }

    qvx_test::Store store_{{
        "HOME=/home/u",
        "USER=u",
        "A=$USER",
        "Q='x'",
        "SQ='",
        "DQ=\"",
        "QQ=\"y\"",
        "MIX=it's \"a|b\" $",
        "OP=a|b>c<<d",
        "SP=  a   b  ",
        "D=$",
        "DD=$$?$A '$'",
        "E=",
        kLong.c_str(),
        "_x9=k",
    }};
    t_data data_{};
};

TEST_F(TextAgainstReference, ValuesKeepTheirOwnSpacing) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        // values are inserted after the spacing work, so their operators stay as they are
        {"echo $OP|wc", "echo a|b>c<<d | wc"},
        {"echo $SP|x", "echo   a   b   | x"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(Run(qv_formater, row.in), row.out);
        EXPECT_EQ(Run(reference_text::formater, row.in), row.out);
    }
}

TEST_F(TextAgainstReference, QuotesBroughtInByValues) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        // a quote brought in by a value counts for every later position, as a fresh scan of
        // the changed text sees it
        {"$SQ $HOME", "' $HOME"},
        {"$DQ'$HOME'", "\"'/home/u'"},
        {"\"a $DQ $HOME", "\"a \" /home/u"},
        {"\"$SQ $HOME\"", "\"' /home/u\""},
        {"$SQ$SQ $HOME", "'' /home/u"},
        // a reference right after another one is expanded without asking the state again
        {"$SQ$HOME", "'/home/u"},
        {"$SQ$$$?", "'PID2"},
        {"'$SQ'$HOME", "'$SQ'/home/u"},
        {"$MIX$USER $USER", "it's \"a|b\" $u $USER"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(Run(qv_env_filler, row.in), row.out);
        EXPECT_EQ(Run(reference_text::env_filler, row.in), row.out);
    }
}

// Lines of 0 to 200 bytes from letters, digits, '_', spaces, both quotes, operators, '$' and
// '?', with references to the names above mixed in.
std::string RandomLine(std::mt19937 &rng) {
    static const char kAlphabet[] = "abxyzAEQDS019_    ''\"\"|||<<>>$$$??";
    std::uniform_int_distribution<size_t> length(0, 200);
    std::uniform_int_distribution<size_t> byte(0, sizeof kAlphabet - 2);
    std::uniform_int_distribution<size_t> name(0, std::size(kNames) - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    const size_t target = length(rng);
    std::string line;
    while (line.size() < target) {
        if (percent(rng) < 15) {
            line += '$';
            line += kNames[name(rng)];
        } else {
            line += kAlphabet[byte(rng)];
        }
    }
    line.resize(target);
    return line;
}

TEST_F(TextAgainstReference, RandomLinesMatchTheReference) {
    const int32_t codes[] = {0, 2, -1};
    std::mt19937 rng(20240611);
    int failures = 0;
    for (int k = 0; k < 20000 && failures < 5; ++k) {
        const std::string line = RandomLine(rng);
        data_.exit_code = codes[k % 3];
        failures += Agree(qv_formater, reference_text::formater, line) ? 0 : 1;
        failures += Agree(qv_env_filler, reference_text::env_filler, line) ? 0 : 1;
    }
}

}  // namespace
