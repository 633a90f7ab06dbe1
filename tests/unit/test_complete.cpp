// What Tab completes: the kind of word at the cursor from the line before it, and the names a
// command word or a `$` reference can take.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "env/env.h"
#include "libqvx/libqvx.h"
#include "main/complete.h"
#include "shell_fixture.h"

namespace {

// The line up to the cursor, split where readline starts the word it completes.
struct KindCase {
    const char *before;  // the line before the word
    const char *word;
    t_completion kind;
};

TEST(CompletionKind, FromTheLineBeforeTheWord) {
    const KindCase cases[] = {
        {"", "ec", t_completion::kCommand},
        {"  ", "ec", t_completion::kCommand},
        {"", "./ec", t_completion::kFile},
        {"echo ", "fi", t_completion::kFile},
        {"echo a |", "ca", t_completion::kCommand},
        {"echo a | ", "ca", t_completion::kCommand},
        {"echo 'a | ", "ca", t_completion::kFile},  // the bar is quoted
        {"echo \"a | ", "ca", t_completion::kFile},
        {"cat <", "fi", t_completion::kFile},
        {"cat < ", "./fi", t_completion::kFile},
        {"< in ", "ca", t_completion::kCommand},
        {">>out ", "ca", t_completion::kCommand},
        {"<< EOF ", "ca", t_completion::kCommand},
        {"echo $", "HO", t_completion::kVariable},
        {"echo \"$", "HO", t_completion::kVariable},
        {"echo '$", "HO", t_completion::kFile},
        {"echo '' $", "HO", t_completion::kVariable},
        {"echo $$", "", t_completion::kNothing},
        {"echo $$$", "HO", t_completion::kVariable},
        {"$", "HO", t_completion::kVariable},
        {"\"ec", "ho", t_completion::kCommand},  // still the first word
    };
    for (const KindCase &c : cases) {
        const std::string line = std::string(c.before) + c.word;
        EXPECT_EQ(qv_completion_kind(line.c_str(), static_cast<int>(qv_strlen(c.before)), c.word),
                  c.kind)
            << "[" << c.before << "|" << c.word << "]";
    }
}

std::vector<std::string> Names(char **table) {
    std::vector<std::string> names;
    for (char **name = table; name != nullptr && *name != nullptr; ++name) {
        names.emplace_back(*name);
    }
    qv_freer_tab(table);
    return names;
}

void Make(const std::string &path, int mode) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    close(fd);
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
    ASSERT_EQ(symlink("exe-dir", "a/exe-dir-link"), 0);
    ASSERT_EQ(symlink("exe-data", "a/exe-data-link"), 0);
    ASSERT_EQ(symlink("nowhere", "a/exe-dangling"), 0);
    const std::string path = cwd + "/a::" + cwd + "/missing:" + cwd + "/b";
    EXPECT_EQ(Names(qv_command_names("exe", path.c_str())),
              (std::vector<std::string>{"exe-linked", "exe-one", "exe-two"}));
    EXPECT_EQ(Names(qv_command_names("e", path.c_str())),
              (std::vector<std::string>{"echo", "env", "exe-linked", "exe-one", "exe-two", "exit",
                                        "export"}));
    EXPECT_EQ(Names(qv_command_names("e", nullptr)),
              (std::vector<std::string>{"echo", "env", "exit", "export"}));
    EXPECT_EQ(Names(qv_command_names("nothing-starts-so", path.c_str())),
              std::vector<std::string>{});
}

TEST(VariableNames, NamesOfTheStoreOnce) {
    char a[] = "OSTREL_A=1";
    char twin[] = "OSTREL_A=2";
    char b[] = "OSTREL_B";
    char other[] = "PATH=/bin";
    char *env[] = {a, twin, b, other, nullptr};
    t_list **store = init_env(env);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(Names(qv_variable_names("OSTREL_", store)),
              (std::vector<std::string>{"OSTREL_A"}));  // a string without '=' is not imported
    EXPECT_EQ(Names(qv_variable_names("", store)).size(), 2u);
    qv_lstclear(store, env_del);
    free(store);
}

}  // namespace
