// cd when the working directory can no longer be read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "builtins/builtins.h"
#include "qvx_test_support.h"

namespace {

// A relative name must never be taken from the root because the working directory is gone:
// "cd tmp" there must fail, not land in /tmp.
TEST(BuiltinCd, RelativePathWithTheWorkingDirectoryRemoved) {
    char home[PATH_MAX];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    char base[] = "/tmp/ostrel-cd-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    const std::string gone = std::string(base) + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);

    int out[2];
    int err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    const int saved_stderr = dup(2);
    dup2(err[1], 2);
    char name[] = "tmp";
    char *args[] = {name, nullptr};
    const int result = move_folder(args, out[1]);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    close(out[1]);
    close(err[1]);
    char now[PATH_MAX];
    const bool moved = getcwd(now, sizeof now) != nullptr;

    EXPECT_EQ(result, 1);
    EXPECT_FALSE(moved) << "moved to " << now;
    EXPECT_EQ(qvx_test::ReadToEnd(out[0]), "Error getcwd\n");
    EXPECT_EQ(qvx_test::ReadToEnd(err[0]), "No such file or directory\n");
    close(out[0]);
    close(err[0]);
    ASSERT_EQ(chdir(home), 0);
    rmdir(base);
}

}  // namespace
