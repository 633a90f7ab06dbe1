// cd when the working directory can no longer be read.
#include <gtest/gtest.h>

#include <limits.h>    // PATH_MAX
#include <sys/stat.h>  // mkdir
#include <unistd.h>    // chdir, getcwd, rmdir

#include <cstdlib>  // mkdtemp
#include <filesystem>
#include <string>
#include <system_error>

#include "builtins/builtins.h"
#include "qvx_test_support.h"

namespace {

// A fresh directory under /tmp for a case that leaves its working directory. Whatever the case
// asserts on the way, on scope exit the process is back in the directory it started in (the
// root when that could not be read) and the tree is gone, so no later case of the binary runs
// in a removed directory.
class ScratchTree {
  public:
    ScratchTree() {
        if (getcwd(start_, sizeof start_) == nullptr) {
            start_[0] = '\0';
        }
        if (mkdtemp(path_) == nullptr) {
            path_[0] = '\0';
        }
    }
    ~ScratchTree() {
        if ((start_[0] == '\0' || chdir(start_) != 0) && chdir("/") != 0) {
            ADD_FAILURE() << "no directory to return to";
        }
        if (path_[0] != '\0') {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ScratchTree(const ScratchTree &) = delete;
    ScratchTree &operator=(const ScratchTree &) = delete;

    bool ok() const { return start_[0] != '\0' && path_[0] != '\0'; }
    std::string path() const { return path_; }

  private:
    char start_[PATH_MAX];
    char path_[sizeof "/tmp/ostrel-cd-XXXXXX"] = "/tmp/ostrel-cd-XXXXXX";
};

// A relative name must never be taken from the root because the working directory is gone:
// "cd tmp" there must fail, not land in /tmp.
TEST(BuiltinCd, RelativePathWithTheWorkingDirectoryRemoved) {
    const ScratchTree tree;
    ASSERT_TRUE(tree.ok());
    const std::string gone = tree.path() + "/gone";
    ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);

    qvx_test::PacketPair out;
    ASSERT_TRUE(out.ok());
    char name[] = "tmp";
    char *args[] = {name, nullptr};
    int result = 0;
    std::string written;
    {
        qvx_test::StderrToMemory capture;
        ASSERT_TRUE(capture.ok());
        result = move_folder(args, out.writer());
        written = capture.take();
    }
    char now[PATH_MAX] = "";
    const bool moved = getcwd(now, sizeof now) != nullptr;

    EXPECT_EQ(result, 1);
    EXPECT_FALSE(moved) << "moved to " << now;
    EXPECT_EQ(qvx_test::Collect(out).text, "Error getcwd\n");
    EXPECT_EQ(written, "No such file or directory\n");
}

}  // namespace
