// Tab at a terminal: command names in a segment's first word, store names after `$`, file
// names elsewhere, each written so that the line reads it back as the same word. Each case
// types its keys in a fresh session and reads what the line did.
#include <gtest/gtest.h>

#include <sys/stat.h>  // mkdir

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "pty_session.h"

namespace e2e {
namespace {

struct Case {
    const char *name;
    std::vector<std::string> setup = {};  // lines run first; @ stands for the session's directory
    std::string keys = "";                // typed, then Enter
    std::string shown = "";               // what the completed line printed
    std::string err = "";                 // and on standard error, bells aside
    // Made before the session starts; a name ending in '/' is a directory.
    std::vector<std::pair<std::string, std::string>> files = {};
};

// A failing row shows its keys, not its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.keys;
}

std::string in_dir(std::string text, const std::string &dir) {
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, dir);
        at += dir.size();
    }
    return text;
}

// Standard error without the bell readline rings where nothing completes.
std::string without_bells(std::string err) {
    err.erase(std::remove(err.begin(), err.end(), '\a'), err.end());
    return err;
}

// Programs in directories of the session's own, for PATH to name.
std::string program(PtySession &sh, const std::string &dir, const std::string &name,
                    const std::string &text = "#!/bin/sh\n") {
    mkdir((sh.dir() + "/" + dir).c_str(), 0755);
    return sh.write_file(dir + "/" + name, text, 0755);
}

class Completion : public ::testing::TestWithParam<Case> {};

TEST_P(Completion, CompletesTheWordAtTheCursor) {
    const Case &c = GetParam();
    PtySession sh;
    program(sh, "tools", "ostrel-probe-tool", "#!/bin/sh\necho probed \"$@\"\n");
    sh.write_file("fixture.txt", "from the file\n");
    for (const auto &[name, text] : c.files) {
        if (name.back() == '/') {
            ASSERT_EQ(mkdir((sh.dir() + "/" + name).c_str(), 0755), 0) << name;
        } else {
            sh.write_file(name, text);
        }
    }
    ASSERT_TRUE(sh.expect_prompt());
    for (const std::string &line : c.setup) {
        std::string err;
        (void)output_of(sh, in_dir(line, sh.dir()), &err);
        ASSERT_EQ(without_bells(err), "") << line;
    }
    std::string err;
    EXPECT_EQ(output_of(sh, c.keys, &err), c.shown);
    EXPECT_EQ(without_bells(err), c.err);
}

const Case kCases[] = {
    // No directory along PATH can be read: the built-ins are all there is.
    {"BuiltinName", {"export PATH=@/nowhere"}, "ec\thi", "hi\n"},
    {"ProgramAlongAnExportedPath",
     {"export PATH=@/tools:$PATH"},
     "ostrel-probe-t\tx",
     "probed x\n"},
    {"ProgramThroughASymbolicLink",
     {"mkdir @/linked", "ln -s @/tools/ostrel-probe-tool @/linked/ostrel-probe-link",
      "export PATH=@/linked:$PATH"},
     "ostrel-probe-l\tx",
     "probed x\n"},
    // A command word no program starts with stays as typed: fixture.txt is no command.
    {"NoProgramMatchOffersNoFileName", {}, "fixt\t", "", "ostrel: fixt: command not found\n"},
    {"CommandAfterAPipe", {"export PATH=@/tools:$PATH"}, "echo a | ostrel-probe-t\t", "probed\n"},
    {"CommandAfterARedirection", {"export PATH=@/tools:$PATH"}, "> out ostrel-probe-t\t", ""},
    {"VariableName", {"export OSTREL_COMPLETE_ME=yes"}, "echo $OSTREL_CO\t", "yes\n"},
    {"NoStoreNameInSingleQuotes",
     {"export OSTREL_COMPLETE_ME=yes"},
     "echo '$OSTREL_CO\t'",
     "$OSTREL_CO\n"},
    {"FileAfterARedirection", {}, "/bin/cat < ./fi\t", "from the file\n"},
    {"FileAsAnArgument",
     {"export PATH=@/tools:$PATH"},
     "ostrel-probe-tool fix\t",
     "probed fixture.txt\n"},
    {"TheStatusStaysAsItWas", {"/bin/sh -c 'exit 3'"}, "ec\t$?", "3\n"},
};

INSTANTIATE_TEST_SUITE_P(Tab, Completion, ::testing::ValuesIn(kCases),
                         [](const auto &row) { return std::string(row.param.name); });

// Several matches are listed at the second Tab, each once even when two directories along
// PATH hold it, and nothing runs meanwhile.
TEST(CompletionList, SecondTabListsEveryMatchOnce) {
    PtySession sh;
    program(sh, "a", "ostrel-dup-one");
    program(sh, "b", "ostrel-dup-one");
    program(sh, "a", "ostrel-dup-two");
    sh.write_file("a/ostrel-dup-data", "not a program\n", 0644);
    ASSERT_TRUE(sh.expect_prompt());
    (void)output_of(sh, "export PATH=" + sh.dir() + "/a:" + sh.dir() + "/b");
    const size_t from = sh.screen().size();
    sh.type("ostrel-dup-\t\t");  // the common part typed: the first Tab can add nothing
    ASSERT_TRUE(sh.expect("ostrel-dup-two")) << sh.pending();
    ASSERT_TRUE(sh.expect_last_line(sh.prompt_for(sh.dir()) + "ostrel-dup-")) << sh.last_line();
    const std::string listed = sh.screen().substr(from);
    const size_t first = listed.find("ostrel-dup-one");
    ASSERT_NE(first, std::string::npos) << listed;
    EXPECT_EQ(listed.find("ostrel-dup-one", first + 1), std::string::npos) << listed;
    EXPECT_EQ(listed.find("ostrel-dup-data"), std::string::npos) << listed;
    sh.type("\x15");  // Ctrl-U: the line goes, nothing ran
    ASSERT_TRUE(sh.sync());
    EXPECT_EQ(without_bells(sh.take_err()), "");
}

// Names the line reads differently from how they are spelled: completed, then run.
const Case kNameCases[] = {
    {.name = "Space",
     .keys = "cat ol\t",
     .shown = "old\n",
     .files = {{"old notes.txt", "old\n"}, {"notes.txt", "notes\n"}}},
    {.name = "SingleQuote", .keys = "cat it\t", .shown = "its\n", .files = {{"it's.txt", "its\n"}}},
    {.name = "DoubleQuote", .keys = "cat dq\t", .shown = "dq\n", .files = {{"dq\"x.txt", "dq\n"}}},
    {.name = "Dollar", .keys = "cat co\t", .shown = "five\n", .files = {{"cost$5.txt", "five\n"}}},
    {.name = "OperatorBytes", .keys = "cat a\t", .shown = "ops\n", .files = {{"a|b<c>d", "ops\n"}}},
    // A directory is finished with its quote closed, so the next Tab goes on inside it.
    {.name = "DirectoryThenItsFile",
     .keys = "cat sp\t\t",
     .shown = "inside\n",
     .files = {{"sp dir/", ""}, {"sp dir/inside.txt", "inside\n"}}},
    {.name = "InsideAnOpenDoubleQuote",
     .keys = "cat \"my\t",
     .shown = "my\n",
     .files = {{"my file.txt", "my\n"}}},
    {.name = "InsideAnOpenSingleQuote",
     .keys = "cat 'it\t",
     .shown = "its\n",
     .files = {{"it's.txt", "its\n"}}},
    // The shared part needs both kinds of quote; the last stays open for the rest.
    {.name = "BothQuotesInTwoTabs",
     .keys = "cat a\to\t",
     .shown = "one\n",
     .files = {{"a'b$c one.txt", "one\n"}, {"a'b$c two.txt", "two\n"}}},
    // No `~` in the language: the home directory (the session's own) offers nothing.
    {.name = "TildeIsAName",
     .keys = "cat ~/ho\t",
     .shown = "tilde\n",
     .files = {{"home-file.txt", "home\n"}, {"~/", ""}, {"~/house.txt", "tilde\n"}}},
    {.name = "VariableInsideDoubleQuotes",
     .setup = {"export OSTREL_COMPLETE_ME=yes"},
     .keys = "echo \"$OSTREL_CO\t",
     .shown = "yes\n"},
    // The word's references count: the completed name is the one the line reads.
    {.name = "AfterAReference",
     .keys = "cat $HOME/sp\t\t",
     .shown = "deep\n",
     .files = {{"sp dir/", ""}, {"sp dir/deep one.txt", "deep\n"}}},
};

INSTANTIATE_TEST_SUITE_P(Names, Completion, ::testing::ValuesIn(kNameCases),
                         [](const auto &row) { return std::string(row.param.name); });

// The exact text Tab leaves on the line: what was typed in a quote stays in it.
TEST(CompletedName, LeavesTheLineSo) {
    const struct {
        const char *file;
        const char *typed;
        const char *line;
    } cases[] = {
        {"old notes.txt", "cat ol\t", "cat 'old notes.txt' "},
        {"it's.txt", "cat it\t", "cat \"it's.txt\" "},
        {"my file.txt", "cat \"my\t", "cat \"my file.txt\" "},
        {"it's.txt", "cat 'it\t", "cat 'it'\"'s.txt\" "},
        {"it's $5.txt", "cat it\t", "cat \"it's \"'$5.txt' "},
        {"sp dir/", "cd sp\t", "cd 'sp dir'/"},
        {"sp dir/", "cd \"sp\t", "cd \"sp dir\"/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        PtySession sh;
        const std::string file = c.file;
        if (file.back() == '/') {
            ASSERT_EQ(mkdir((sh.dir() + "/" + file).c_str(), 0755), 0);
        } else {
            sh.write_file(file, "");
        }
        ASSERT_TRUE(sh.expect_prompt());
        sh.type(c.typed);
        EXPECT_TRUE(sh.expect_last_line(sh.prompt_for(sh.dir()) + c.line)) << sh.last_line();
    }
}

// Quotes in a body are text: the name goes in as it is spelled. Each line is typed at its
// "> ", as a person would: text typed ahead of it is the terminal's to echo.
TEST(CompletedName, BodyTakesTheNameRaw) {
    PtySession sh;
    sh.write_file("old notes.txt", "old\n");
    ASSERT_TRUE(sh.expect_prompt());
    sh.line("cat << E >out");
    ASSERT_TRUE(sh.expect("> ")) << sh.pending();
    sh.type("see ol\t");
    ASSERT_TRUE(sh.expect_last_line("> see old notes.txt ")) << sh.last_line();
    sh.line("");
    ASSERT_TRUE(sh.expect("> ")) << sh.pending();
    sh.line("E");
    ASSERT_TRUE(sh.expect_prompt()) << sh.pending();
    EXPECT_EQ(output_of(sh, "cat out"), "see old notes.txt \n");
    EXPECT_EQ(without_bells(sh.take_err()), "");
}

TEST(CompletedName, ProgramWithASpaceAlongThePath) {
    PtySession sh;
    program(sh, "tools", "probe tool", "#!/bin/sh\necho probed \"$@\"\n");
    ASSERT_TRUE(sh.expect_prompt());
    (void)output_of(sh, "export PATH=" + sh.dir() + "/tools");
    std::string err;
    EXPECT_EQ(output_of(sh, "probe\tx", &err), "probed x\n");
    EXPECT_EQ(without_bells(err), "");
}

TEST(CompletedName, CdEntersADirectoryWithASpace) {
    PtySession sh;
    ASSERT_EQ(mkdir((sh.dir() + "/sp dir").c_str(), 0755), 0);
    ASSERT_TRUE(sh.expect_prompt());
    sh.expect_dir(sh.dir() + "/sp dir");
    std::string err;
    EXPECT_EQ(output_of(sh, "cd sp\t", &err), "");
    EXPECT_EQ(without_bells(err), "");
    EXPECT_EQ(output_of(sh, "pwd"), sh.dir() + "/sp dir\n");
}

// The directory's names are listed at the Tab after the one that could add nothing more.
TEST(CompletedName, TabInsideAQuotedDirectoryListsItsFiles) {
    PtySession sh;
    ASSERT_EQ(mkdir((sh.dir() + "/sp dir").c_str(), 0755), 0);
    sh.write_file("sp dir/first.txt", "");
    sh.write_file("sp dir/second.txt", "");
    ASSERT_TRUE(sh.expect_prompt());
    sh.type("cd sp\t");
    ASSERT_TRUE(sh.expect_last_line(sh.prompt_for(sh.dir()) + "cd 'sp dir'/")) << sh.last_line();
    const size_t from = sh.screen().size();
    sh.type("\t\t");
    ASSERT_TRUE(sh.expect("second.txt")) << sh.pending();
    EXPECT_NE(sh.screen().substr(from).find("first.txt"), std::string::npos);
    ASSERT_TRUE(sh.expect_last_line(sh.prompt_for(sh.dir()) + "cd 'sp dir'/")) << sh.last_line();
    sh.type("\x15");
    ASSERT_TRUE(sh.sync());
    EXPECT_EQ(without_bells(sh.take_err()), "");
}

}  // namespace
}  // namespace e2e
