// Redirections: files opened for a command's input and output, and what a failure drops.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <vector>

#include "pty_session.h"

namespace e2e {
namespace {

mode_t process_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

struct FileCheck {
    const char *name;     // below the session's directory; null: nothing to check
    const char *content;  // null: the file must not exist
};

struct RedirCase {
    const char *line;
    const char *out;
    const char *err;
    const char *status;  // what `echo $?` prints afterwards
    FileCheck files[2];
};

class Redir : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sh.expect_prompt());
        sh.write_file("in", "in text\n");
        sh.write_file("my file", "spaced\n");
        sh.write_file("a", "a\n");
        sh.write_file("b", "b\n");
        sh.write_file("old", "old text\n");
        ASSERT_EQ(mkdir((sh.dir() + "/d").c_str(), 0755), 0);
    }

    void run_table(const RedirCase *cases, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            const RedirCase &c = cases[i];
            SCOPED_TRACE(c.line);
            std::string err;
            EXPECT_EQ(output_of(sh, c.line, &err), c.out);
            EXPECT_EQ(err, c.err);
            EXPECT_EQ(output_of(sh, "echo $?"), std::string(c.status) + "\n");
            for (const FileCheck &f : c.files) {
                if (f.name == nullptr) {
                    continue;
                }
                SCOPED_TRACE(f.name);
                const std::string path = sh.dir() + "/" + f.name;
                if (f.content == nullptr) {
                    EXPECT_FALSE(exists(path));
                } else {
                    EXPECT_TRUE(exists(path));
                    EXPECT_EQ(contents(path), f.content);
                }
            }
        }
    }

    PtySession sh;
};

TEST_F(Redir, FilesForInputAndOutput) {
    const RedirCase cases[] = {
        {"cat < in > out", "", "", "0", {{"out", "in text\n"}, {"in", "in text\n"}}},
        {"echo hi >> log", "", "", "0", {{"log", "hi\n"}, {}}},
        {"echo hi >> log", "", "", "0", {{"log", "hi\nhi\n"}, {}}},
        {"echo new > log", "", "", "0", {{"log", "new\n"}, {}}},  // '>' truncates
        {"< in cat", "in text\n", "", "0", {}},
        {"cat < 'my file'", "spaced\n", "", "0", {}},
        {"echo hi > 'sp ace' world", "", "", "0", {{"sp ace", "hi world\n"}, {}}},
        {"cat < a < b", "b\n", "", "0", {}},
        {"echo x > o1 > o2", "", "", "0", {{"o1", ""}, {"o2", "x\n"}}},
        {"cat < in >> o2 > o3", "", "", "0", {{"o2", "x\n"}, {"o3", "in text\n"}}},
        {"> old", "", "", "0", {{"old", ""}, {}}},  // alone: truncates, runs nothing
        // A command that starts nothing has no status to wait for.
        {"> f | false", "", "", "1", {{"f", ""}, {}}},
        {"> g | true", "", "", "0", {{"g", ""}, {}}},
        {"echo hi | cat <", "hi\n", "", "0", {}},  // no word: cat keeps the pipe
        {"echo '<' x", "< x\n", "", "0", {}},
        {"echo '>' x \">>\" y", "> x >> y\n", "", "0", {}},
        {"echo a | cat < in | wc -l", "1\n", "", "0", {}},  // the file wins over the pipe
        {"cat < in | cat > piped", "", "", "0", {{"piped", "in text\n"}, {}}},
    };
    run_table(cases, std::size(cases));
}

TEST_F(Redir, FailureDropsOnlyItsCommand) {
    const RedirCase cases[] = {
        {"cat < missing", "", "ostrel: missing: No such file or directory\n", "1", {}},
        {"cat < d", "", "ostrel: d: Permission denied\n", "1", {}},  // a directory
        {"ls > /missing-dir/f", "", "ostrel: /missing-dir/f: Permission denied\n", "1", {}},
        {"cat < > x", "", "ostrel: >: No such file or directory\n", "1", {{"x", nullptr}, {}}},
        // The walk stops at the first failure: later files are not even created.
        {"cat < a > made < missing > never",
         "",
         "ostrel: missing: No such file or directory\n",
         "1",
         {{"made", ""}, {"never", nullptr}}},
        {"cat < missing < a", "", "ostrel: missing: No such file or directory\n", "1", {}},
        // Only the failing command goes; the waiter then sets $? from wc.
        {"echo a | cat < missing | wc -l",
         "1\n",
         "ostrel: missing: No such file or directory\n",
         "0",
         {}},
        {"nosuchcmd > made2",
         "",
         "ostrel: nosuchcmd: command not found\n",
         "127",
         {{"made2", ""}, {}}},
    };
    run_table(cases, std::size(cases));
}

TEST_F(Redir, NewFilesGetMode0644LessTheUmask) {
    const mode_t expected = 0644 & ~process_umask();
    for (const char *line : {"cat < in > created", "echo x >> appended", "> alone"}) {
        SCOPED_TRACE(line);
        sh.run(line);
    }
    for (const char *name : {"created", "appended", "alone"}) {
        SCOPED_TRACE(name);
        struct stat st {};
        ASSERT_EQ(stat((sh.dir() + "/" + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, expected);
    }
}

// As another user than the files' owner, whose permission bits then stop the open; a FIFO is
// opened by a child of the interpreter, whose failure reads as a file's does.
TEST(RedirAsAnotherUser, FilesItMayNotOpenAreReportedAsMissingOrDenied) {
    if (under_valgrind()) {
        GTEST_SKIP() << "valgrind opens the interpreter by its path, which the other user may "
                        "not reach";
    }
    SessionOptions options;
    options.as_unprivileged = true;
    PtySession sh(options);
    ASSERT_TRUE(sh.expect_prompt());
    sh.write_file("unreadable", "hidden\n", 0200);
    sh.write_file("unwritable", "kept\n", 0444);
    ASSERT_EQ(mkfifo((sh.dir() + "/unreadable-fifo").c_str(), 0200), 0);
    ASSERT_EQ(mkfifo((sh.dir() + "/unwritable-fifo").c_str(), 0444), 0);
    const struct {
        const char *line;
        const char *err;
    } cases[] = {
        {"cat < unreadable", "ostrel: unreadable: No such file or directory\n"},
        {"cat < unreadable-fifo", "ostrel: unreadable-fifo: No such file or directory\n"},
        {"echo no > unwritable", "ostrel: unwritable: Permission denied\n"},
        {"echo no >> unwritable-fifo", "ostrel: unwritable-fifo: Permission denied\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        std::string err;
        EXPECT_EQ(output_of(sh, c.line, &err), "");
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(output_of(sh, "echo $?"), "1\n");
    }
    EXPECT_EQ(contents(sh.dir() + "/unwritable"), "kept\n");
    EXPECT_TRUE(sh.children().empty());
}

// How many descriptors an `ls -l /proc/self/fd` listing shows, the logs valgrind keeps open
// in the programs it starts left out.
size_t descriptors_in(const std::string &listing) {
    size_t count = 0;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t arrow = line.find(" -> ");
        count += arrow != std::string::npos && line.find("/valgrind.", arrow) == std::string::npos;
    }
    return count;
}

// The files and bodies of a line are all open before its first program starts; each reaches
// only the program it is for. ls holds the standard three and the directory it reads.
TEST_F(Redir, LaterCommandsFilesStayOutOfEarlierPrograms) {
    struct Case {
        const char *line;
        std::vector<const char *> body;  // typed at the "> " prompts
    };
    const Case cases[] = {
        {"ls -l /proc/self/fd > listing", {}},
        {"ls -l /proc/self/fd > listing | cat > out", {}},
        {"ls -l /proc/self/fd > listing | cat >> out", {}},
        {"ls -l /proc/self/fd > listing | cat < in", {}},
        {"ls -l /proc/self/fd > listing | cat << EOF", {"body", "EOF"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        sh.line(c.line);
        for (const char *entry : c.body) {
            ASSERT_TRUE(sh.expect("> "));
            sh.line(entry);
        }
        ASSERT_TRUE(sh.expect_prompt());
        EXPECT_EQ(sh.take_err(), "");
        const std::string listing = contents(sh.dir() + "/listing");
        EXPECT_EQ(descriptors_in(listing), 4u) << listing;
    }
}

// Every descriptor a line opens is closed by the time the next prompt shows, whether the
// redirection worked or not; none of the interpreter's own is lost either.
TEST_F(Redir, NoDescriptorOutlivesItsLine) {
    const char *lines[] = {
        "cat < in > out",
        "cat < a < b",
        "echo x > o1 > o2 >> o3",
        "> alone",
        "cat < missing",
        "cat < a > made < missing",
        "cat < d",
        "ls > /missing-dir/f",
        "echo a | cat < missing | wc -l",
        "echo a | cat < a | cat > o4",
        "nosuchcmd < a > o5",
        "echo hi > o6",
    };
    const std::vector<std::string> before = sh.open_fds();
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        sh.run(line);
        EXPECT_EQ(sh.open_fds(), before);
    }
}

}  // namespace
}  // namespace e2e
