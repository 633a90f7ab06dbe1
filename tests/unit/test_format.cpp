// Normalisation of a command line: operator spacing, space runs, the final trim, and the
// expansion that follows the spacing work.
#include <gtest/gtest.h>

#include <string>

#include "data/data.h"
#include "format/format.h"
#include "qvx_test_support.h"
#include "reference_text.h"
#include "store_fixture.h"

namespace {

using qvx_test::HeapCopy;
using qvx_test::Own;
using qvx_test::UniqueStr;

// Shell state with a small store whose values hold operators, spaces and quotes.
class FormatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(store_.head(), nullptr);
        data_.env = store_.head();
        data_.exit_code = 2;
    }

    // The normalised text, or "<null>" when it failed: by the stage, or by its plain reference.
    std::string Format(const char *text, char *(*stage)(t_data *, const char *) = qv_formater) {
        const UniqueStr in = HeapCopy(text);
        const UniqueStr out = Own(stage(&data_, in.get()));
        EXPECT_STREQ(in.get(), text) << "the input was changed";
        return out ? std::string(out.get()) : std::string("<null>");
    }

    qvx_test::Store store_{{"HOME=/home/u", "USER=u", "O=a|b>c", "S=a   b", "R=<<x"}};
    t_data data_{};
};

TEST_F(FormatTest, Spacing) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        // every operator run stands between single spaces
        {"ls|wc", "ls | wc"},
        {"a>>b", "a >> b"},
        {"cat<<EOF", "cat << EOF"},
        {"cat <<EOF | wc -l", "cat << EOF | wc -l"},
        {"echo hi>>out", "echo hi >> out"},
        {"x|y|z", "x | y | z"},
        {"ls|>out", "ls | > out"},
        {"a<>b", "a < > b"},
        {"a<<b>>c<d>e", "a << b >> c < d > e"},
        {"ls  |  wc", "ls | wc"},
        // no space before a run that begins the line, none after one that ends it
        {"<in cat", "< in cat"},
        {">>out", ">> out"},
        {"cat<", "cat <"},
        {"cat >>", "cat >>"},
        // quoted stretches are never changed, and a quote next to a run does not hide it
        {"\"a\"|b", "\"a\" | b"},
        {"echo 'a'|'b'", "echo 'a' | 'b'"},
        {"echo \"x\"'y'>f", "echo \"x\"'y' > f"},
        {"echo \"a|b\"", "echo \"a|b\""},
        {"echo '|'", "echo '|'"},
        {"echo '|'|wc", "echo '|' | wc"},
        {"echo \"<<  >>\"", "echo \"<<  >>\""},
        {"echo \"it's\">f", "echo \"it's\" > f"},
        // space runs collapse outside quotes; the end is trimmed, the start keeps one space
        {"a   b", "a b"},
        {"'x   y'", "'x   y'"},
        {"echo \"a   b\"  c", "echo \"a   b\" c"},
        {"echo 'a  b'  \"c  d\"  e", "echo 'a  b' \"c  d\" e"},
        {"ls ", "ls"},
        {"ls   ", "ls"},
        {"   ls", " ls"},
        {"ls -l /tmp", "ls -l /tmp"},
        // tabs are not spaces
        {"a\t\tb", "a\t\tb"},
        // a blank line comes back as one space
        {"", " "},
        {"   ", " "},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(Format(row.in), row.out);
        EXPECT_EQ(Format(row.in, reference_text::formater), row.out);
    }
}

TEST_F(FormatTest, ExpansionFollowsTheSpacing) {
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"echo $HOME>out", "echo /home/u > out"},
        {"echo   $USER|wc", "echo u | wc"},
        {"echo $?>>f", "echo 2 >> f"},
        // operators and space runs inside a value get no spacing work
        {"echo $O", "echo a|b>c"},
        {"echo $O|wc", "echo a|b>c | wc"},
        {"cat $R", "cat <<x"},
        {"echo $S", "echo a   b"},
        // the trim happens before expansion, so an empty value leaves the space before it
        {"echo $NOPE", "echo "},
        {"echo $NOPE  ", "echo "},
        {"$NOPE", ""},
        {"echo '$HOME'|wc", "echo '$HOME' | wc"},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(Format(row.in), row.out);
    }
}

}  // namespace
