// What Tab completes: the word at the cursor and its kind, read by the language's own rules;
// how a name is written so that the line reads it back; and the names a command word, a `$`
// reference or a file name can take.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "env/env.h"
#include "libqvx/libqvx.h"
#include "format/format.h"
#include "main/complete.h"
#include "parse/parse.h"
#include "shell_fixture.h"
#include "syntax/syntax.h"

namespace {

// The line up to the cursor, split where the text Tab replaces begins.
struct WordCase {
    // Its length is the expected start of the word, so for "echo a$" the text to replace begins at
    // byte 7.
    const char *before;  // the line before that text
    const char *word;
    t_completion kind;
    // The quote still open at the cursor, '\0' when there is none. A quote that opens and closes
    // inside the word, as in 'a b'c, leaves it at '\0'.
    char open = '\0';
    // False in the rows whose word holds a quote or a `$`, and in those that complete a name after
    // `$`. A backslash, a `~` or a tab leaves it true.
    bool plain = true;
};

// The rows fix when a word counts as a command: first on the line, after a bar, or after a
// redirection and its target, so "< in " still waits for a command. A slash in that first word
// turns it into a file name, as "./ec" shows.
TEST(CompletionWord, FoundByTheLanguagesOwnRules) {
    const WordCase cases[] = {
        {"", "ec", t_completion::kCommand},
        {"  ", "ec", t_completion::kCommand},
        {"", "", t_completion::kCommand},
        {"", "./ec", t_completion::kFile},
        {"echo ", "fi", t_completion::kFile},
        {"echo ", "", t_completion::kFile},
        {"echo a |", "ca", t_completion::kCommand},
        {"echo a | ", "ca", t_completion::kCommand},
        {"echo ", "'a | ca", t_completion::kFile, '\'', false},  // the bar is quoted
        {"echo ", "\"a | ca", t_completion::kFile, '"', false},
        {"cat <", "fi", t_completion::kFile},
        {"cat < ", "./fi", t_completion::kFile},
        {"cat >>", "fi", t_completion::kFile},
        {"< in ", "ca", t_completion::kCommand},
        {">>out ", "ca", t_completion::kCommand},
        {"<< EOF ", "ca", t_completion::kCommand},
        {"", "\"ec", t_completion::kCommand, '"', false},  // still the first word
        {"", "'my pr", t_completion::kCommand, '\'', false},
        // Quotes open and close inside a word, and a backslash is a byte like any other.
        {"cat ", "ab'c d", t_completion::kFile, '\'', false},
        {"cat ", "'a b'c", t_completion::kFile, '\0', false},
        {"cat \"it's\" ", "x\"y z\"", t_completion::kFile, '\0', false},
        {"cat ", "a\\'b c", t_completion::kFile, '\'', false},
        {"cat ", "a\\", t_completion::kFile},
        {"cat ", "~/ho", t_completion::kFile},
        {"cat ", "a\tb", t_completion::kFile},  // a tab is no word break
        // After a `$` that opens a reference, its name; `$$` pairs come first.
        {"echo $", "HO", t_completion::kVariable, '\0', false},
        {"echo $", "", t_completion::kVariable, '\0', false},
        {"echo \"$", "HO", t_completion::kVariable, '"', false},
        {"echo '' $", "HO", t_completion::kVariable, '\0', false},
        {"echo a$", "HO", t_completion::kVariable, '\0', false},
        {"echo $$$", "HO", t_completion::kVariable, '\0', false},
        {"$", "HO", t_completion::kVariable, '\0', false},
        {"echo ", "$$", t_completion::kNothing, '\0', false},
        {"echo ", "$$HO", t_completion::kFile, '\0', false},  // PID, then text
        {"echo ", "'$HO", t_completion::kFile, '\'', false},
        {"echo ", "$?HO", t_completion::kFile, '\0', false},
        {"cat ", "$HOME/fi", t_completion::kFile, '\0', false},
    };
    for (const WordCase &c : cases) {
        const std::string line = std::string(c.before) + c.word;
        // The cursor sits at the end of the joined line, so the split between before and word is
        // known to the row but hidden from the function.
        const t_completion_word got = qv_completion_word(line.c_str(), line.size());
        // The bar in the trace marks the split, which tells apart rows that join to similar lines.
        SCOPED_TRACE("[" + std::string(c.before) + "|" + c.word + "]");
        EXPECT_EQ(got.kind, c.kind);
        // With nothing to complete there is no text to replace, so start is left unchecked for the
        // "$$" row; open and plain are still compared.
        if (c.kind != t_completion::kNothing) {
            EXPECT_EQ(got.start, qv_strlen(c.before));
        }
        EXPECT_EQ(got.open, c.open);
        EXPECT_EQ(got.plain, c.plain);
    }
}

// The closing quote stands at byte 8, past the cursor at 7, so the quote counts as open. The word
// starts at byte 4, on the quote itself, and not after the space inside it.
TEST(CompletionWord, OnlyTheBytesBeforeTheCursorCount) {
    const char line[] = "cat 'a b' | wc";
    const t_completion_word word = qv_completion_word(line, 7);  // after "cat 'a "
    EXPECT_EQ(word.kind, t_completion::kFile);
    EXPECT_EQ(word.start, 4u);
    EXPECT_EQ(word.open, '\'');
}

// The space at byte 8 ends a word although a double quote stands before it at byte 5, so the word
// is "fi" at byte 9. On a command line the same quote would have held "my fi" together.
TEST(CompletionWord, InABodyQuotesAreText) {
    const char line[] = "it's \"my fi";
    const t_completion_word word = qv_body_word(line, sizeof line - 1);
    EXPECT_EQ(word.kind, t_completion::kFile);
    EXPECT_EQ(word.start, 9u);
    EXPECT_EQ(word.open, '\0');
    EXPECT_TRUE(word.plain);
    // A tab breaks words here, unlike on a command line, where "a\tb" is one word.
    EXPECT_EQ(qv_body_word("a\tfi", 4).start, 2u);
    EXPECT_EQ(qv_body_word("", 0).start, 0u);
}

// A quote of the other kind inside a quoted part is content and stays, an unclosed quote is
// dropped like a closed one, and a backslash does not protect the quote after it.
TEST(Unquoted, QuotesGoContentStays) {
    const char *cases[][2] = {
        {"plain", "plain"}, {"'a b'", "a b"},   {"\"it's\"", "it's"},
        {"'open", "open"},  {"\"a'b", "a'b"},   {"x'y'z\"w", "xyzw"},
        {"''", ""},         {"a\\'b'", "a\\b"}, {"\"'\"'\"'", "'\""},
    };
    for (const auto &c : cases) {
        // The std::string on the right makes this compare bytes; two plain char pointers would be
        // compared by address.
        EXPECT_EQ(qvx_test::Own(qv_unquoted(c[0])).get(), std::string(c[1])) << c[0];
    }
}

struct QuoteCase {
    const char *name;
    // The quote already typed before the insertion point, '\0' for none. The expected text does
    // not repeat it.
    char open;  // where the text goes
    const char *text;
    // The quote the inserted text leaves open, which the caller still has to close.
    char open_after;
};

// Double quotes carry a single quote and single quotes carry `$` or a double quote, so a name with
// both has to switch. "it's $5.txt" opens a double quote, closes it just before the `$` and goes
// on in single quotes, which are left open at the end.
TEST(QuotedName, WrittenSoTheLineReadsItBack) {
    const QuoteCase cases[] = {
        {"plain.txt", '\0', "plain.txt", '\0'},
        {"", '\0', "", '\0'},
        {"a\\b~c=d", '\0', "a\\b~c=d", '\0'},  // no escape, no `~` in the language
        {"old notes.txt", '\0', "'old notes.txt", '\''},
        {"tab\there", '\0', "'tab\there", '\''},
        {"a|b<c>d", '\0', "'a|b<c>d", '\''},
        {"cost$5", '\0', "'cost$5", '\''},
        {"dq\"x", '\0', "'dq\"x", '\''},
        {"it's.txt", '\0', "\"it's.txt", '"'},
        {"it's $5.txt", '\0', "\"it's \"'$5.txt", '\''},
        {"a\"b'c", '\0', "'a\"b'\"'c", '"'},
        {"'", '\0', "\"'", '"'},
        // Inside a quote the typed text stays, and only what the quote cannot hold moves out.
        {"y file", '"', "y file", '"'},
        {"s $5", '"', "s \"'$5", '\''},
        {"'s.txt", '\'', "'\"'s.txt", '"'},
        {"b\"c", '\'', "b\"c", '\''},
    };
    for (const QuoteCase &c : cases) {
        // No row expects 'x', so a call that fails to set the closing quote shows up in the second
        // comparison.
        char after = 'x';
        EXPECT_EQ(qvx_test::Own(qv_quoted_name(c.name, c.open, &after)).get(), std::string(c.text))
            << c.name;
        EXPECT_EQ(after, c.open_after) << c.name;
    }
}

// Each name, written after `echo ` (or after a quote opened there) and closed, is the one
// argument the interpreter's own stages make of the line.
class QuotedNameLine : public qvx_test::ShellState {};

// A round trip through the syntax check, the formatter and the parser, so the quoting is judged by
// what the interpreter reads and not by a fixed spelling. The names mix spaces, operators, both
// quotes and `$` forms that would otherwise split or expand.
TEST_F(QuotedNameLine, ReadBackAsOneWordWithItsBytes) {
    const char *names[] = {
        "old notes.txt", "it's.txt", "dq\"x.txt", "cost$5.txt", "sp dir", "a|b",   "<in>",
        "it's $5 \"q\"", "$$",       "'\"'\"'",   "$?",         "a\tb",   "$HOME", "x$",
        "\"$A'$B\"",
    };
    for (const char *name : names) {
        for (const char open : {'\0', '\'', '"'}) {
            SCOPED_TRACE(std::string(name) + " after [" + open + "]");
            char after = '\0';
            const qvx_test::UniqueStr text = qvx_test::Own(qv_quoted_name(name, open, &after));
            ASSERT_NE(text, nullptr);
            // The quote typed by the user goes in first, since the returned text continues from
            // it.
            std::string line = std::string("echo ") + (open != '\0' ? std::string(1, open) : "");
            line += text.get();
            // The text ends inside a quote when after is set. For "it's.txt" with nothing open,
            // the text is "it's.txt with its double quote unclosed, and this byte completes the
            // line.
            if (after != '\0') {
                line += after;
            }
            ASSERT_EQ(qv_syntax_verif(data_, line.c_str()), 0) << line;
            const qvx_test::UniqueStr formed = qvx_test::Own(qv_formater(data_, line.c_str()));
            ASSERT_NE(formed, nullptr);
            ASSERT_EQ(qv_cmds_parser(data_, formed.get()), 0) << line;
            const std::vector<t_cmd *> cmds = Records();
            ASSERT_EQ(cmds.size(), 1u) << line;
            EXPECT_EQ(qvx_test::Args(cmds[0]), (std::vector<std::string>{"echo", name})) << line;
            // Releases this round's records, so the count of one in the next round is that round's
            // own. The pointers in cmds dangle from here on. If an assertion leaves the test
            // earlier, TearDown calls EndLine instead.
            EndLine();
        }
    }
}

// Takes over the table: the names are copied out and the table is released, so a caller must not
// keep the pointer. A null table and an empty one both give an empty vector.
std::vector<std::string> Names(char **table) {
    std::vector<std::string> names;
    for (char **name = table; name != nullptr && *name != nullptr; ++name) {
        names.emplace_back(*name);
    }
    qv_freer_tab(table);
    return names;
}

// Returns void because ASSERT_GE leaves the function with a bare return when it fails.
void Make(const std::string &path, int mode) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    close(fd);
    // The umask cuts the mode given to open, so 0755 could end up as 0700 under a umask of 077;
    // chmod sets the exact bits the case relies on.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

TEST(CommandNames, BuiltinsAndExecutableFilesAlongThePath) {
    qvx_test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string cwd = dir.cwd();
    ASSERT_EQ(mkdir("a", 0755), 0);
    ASSERT_EQ(mkdir("b", 0755), 0);
    ASSERT_EQ(mkdir("a/exe-dir", 0755), 0);  // executable, but no file
    Make("a/exe-one", 0755);
    Make("b/exe-one", 0755);  // found twice, listed once
    Make("b/exe-two", 0700);
    Make("a/exe-data", 0644);
    Make("a/other", 0755);
    // A link counts as what it leads to: a program, or nothing.
    ASSERT_EQ(symlink("../b/exe-two", "a/exe-linked"), 0);
    // Link targets are resolved from the directory of the link, so "exe-dir" here means a/exe-dir.
    ASSERT_EQ(symlink("exe-dir", "a/exe-dir-link"), 0);
    ASSERT_EQ(symlink("exe-data", "a/exe-data-link"), 0);
    ASSERT_EQ(symlink("nowhere", "a/exe-dangling"), 0);
    // The path also has an empty element and a missing directory, and neither may add a name or
    // stop the search before b is reached. The working directory itself holds just a and b, which
    // match none of the prefixes used below.
    const std::string path = cwd + "/a::" + cwd + "/missing:" + cwd + "/b";
    EXPECT_EQ(Names(qv_command_names("exe", path.c_str())),
              (std::vector<std::string>{"exe-linked", "exe-one", "exe-two"}));
    // Built-ins and programs come back as one sorted list: the three exe names stand between env
    // and exit.
    EXPECT_EQ(Names(qv_command_names("e", path.c_str())),
              (std::vector<std::string>{"echo", "env", "exe-linked", "exe-one", "exe-two", "exit",
                                        "export"}));
    // Without a path the built-ins are still offered.
    EXPECT_EQ(Names(qv_command_names("e", nullptr)),
              (std::vector<std::string>{"echo", "env", "exit", "export"}));
    EXPECT_EQ(Names(qv_command_names("nothing-starts-so", path.c_str())),
              std::vector<std::string>{});
}

// The environment repeats one name, has a string with no '=' and has two names with bytes a `$`
// reference cannot spell. What remains is OSTREL_A and PATH, hence the count of two for the empty
// prefix.
TEST(VariableNames, NamesOfTheStoreOnce) {
    char a[] = "OSTREL_A=1";
    char twin[] = "OSTREL_A=2";
    char b[] = "OSTREL_B";
    char other[] = "PATH=/bin";
    char unspellable[] = "OSTREL_A.B=1";  // a `$` reference would read OSTREL_A
    char dashed[] = "OSTREL-C=1";
    char *env[] = {a, twin, b, other, unspellable, dashed, nullptr};
    t_list **store = init_env(env);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(Names(qv_variable_names("OSTREL_", store)),
              (std::vector<std::string>{"OSTREL_A"}));  // a string without '=' is not imported
    EXPECT_EQ(Names(qv_variable_names("", store)).size(), 2u);
    // This shorter prefix also fits OSTREL-C, so it shows that the dash keeps that name out, which
    // "OSTREL_" could not show.
    EXPECT_EQ(Names(qv_variable_names("OSTREL", store)), (std::vector<std::string>{"OSTREL_A"}));
    // Clears the nodes first, then frees the cell that holds the head, which is a separate
    // allocation.
    qv_lstclear(store, env_del);
    free(store);
}

// The part up to the last slash chooses the directory and is kept as typed in the results, so a
// result can replace the whole word. The rest filters the entries.
TEST(FileNames, EntriesOfThePrefixsDirectory) {
    qvx_test::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(mkdir("sp dir", 0755), 0);
    ASSERT_EQ(mkdir("~", 0755), 0);
    // The two directories have to exist by now, because Make creates files but no parents.
    for (const char *path : {"old notes.txt", "notes.txt", ".hidden", "sp dir/in 1", "sp dir/in 2",
                             "~/house", "it's"}) {
        Make(path, 0644);
    }
    using V = std::vector<std::string>;
    EXPECT_EQ(Names(qv_file_names("", false)),
              (V{"it's", "notes.txt", "old notes.txt", "sp dir", "~"}));
    // The flag adds names with a leading dot to an empty prefix, but not "." and "..".
    EXPECT_EQ(Names(qv_file_names("", true)),
              (V{".hidden", "it's", "notes.txt", "old notes.txt", "sp dir", "~"}));
    EXPECT_EQ(Names(qv_file_names("o", false)), (V{"old notes.txt"}));
    // A typed dot asks for dotted names by itself, even with the flag off, and then "." and ".."
    // are listed too.
    EXPECT_EQ(Names(qv_file_names(".", false)), (V{".", "..", ".hidden"}));
    EXPECT_EQ(Names(qv_file_names("sp dir/", false)), (V{"sp dir/in 1", "sp dir/in 2"}));
    EXPECT_EQ(Names(qv_file_names("sp dir/in 2", false)), (V{"sp dir/in 2"}));
    EXPECT_EQ(Names(qv_file_names("~/h", false)), (V{"~/house"}));  // no home directory here
    EXPECT_EQ(Names(qv_file_names("./no", false)), (V{"./notes.txt"}));
    // A directory that cannot be found gives no names.
    EXPECT_EQ(Names(qv_file_names("missing/x", false)), V{});
    EXPECT_EQ(Names(qv_file_names(std::string(dir.cwd() + "/it").c_str(), false)),
              (V{dir.cwd() + "/it's"}));
}

}  // namespace
