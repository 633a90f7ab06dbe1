// The Debian package as a user gets it: unpacked with dpkg-deb, its binary's hardening read
// with readelf, its interpreter run at a terminal, its manual page rendered by man. The
// package's path comes in OSTREL_DEB, which `make package-test` sets after building it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "pty_session.h"

namespace {

struct Output {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a command line of /bin/sh, with standard error kept apart in a file of dir.
Output run(const std::string &command, const e2e::TempDir &dir) {
    const std::string err_path = dir.path() + "/stderr";
    Output result;
    FILE *pipe = popen((command + " 2>'" + err_path + "'").c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    char buf[4096];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) {
        result.out.append(buf, n);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    FILE *err = fopen(err_path.c_str(), "r");
    if (err != nullptr) {
        while ((n = fread(buf, 1, sizeof buf, err)) > 0) {
            result.err.append(buf, n);
        }
        fclose(err);
    }
    return result;
}

class Package : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *deb = getenv("OSTREL_DEB");
        ASSERT_NE(deb, nullptr) << "OSTREL_DEB names no package: run make package-test";
        deb_ = deb;
        const Output unpacked = run("dpkg-deb -x '" + deb_ + "' '" + root() + "'", scratch_);
        ASSERT_EQ(unpacked.status, 0) << unpacked.err;
    }
    std::string root() const { return tree_.path(); }
    std::string field(const std::string &name) {
        const Output got = run("dpkg-deb -f '" + deb_ + "' " + name, scratch_);
        EXPECT_EQ(got.status, 0) << got.err;
        return got.out.empty() ? got.out : got.out.substr(0, got.out.size() - 1);
    }

    std::string deb_;
    e2e::TempDir tree_;     // the unpacked files
    e2e::TempDir scratch_;  // standard error of the commands
};

TEST_F(Package, HoldsTheFilesAndFieldsDebianWants) {
    const struct {
        const char *path;
        mode_t mode;
    } files[] = {
        {"/usr/bin/ostrel", 0755},
        {"/usr/share/man/man1/ostrel.1.gz", 0644},
        {"/usr/share/doc/ostrel/copyright", 0644},
        {"/usr/share/doc/ostrel/changelog.Debian.gz", 0644},
    };
    for (const auto &file : files) {
        struct stat st {};
        ASSERT_EQ(stat((root() + file.path).c_str(), &st), 0) << file.path;
        EXPECT_EQ(st.st_mode & 07777, file.mode) << file.path;
    }
    EXPECT_EQ(field("Package"), "ostrel");
    EXPECT_EQ(field("Version"), "0.2.0-1");
    EXPECT_EQ(field("Section"), "shells");
    // Computed from the binary, so the editor's library is there without being written down.
    const std::string depends = field("Depends");
    EXPECT_NE(depends.find("libreadline8"), std::string::npos) << depends;
    EXPECT_NE(depends.find("libc6"), std::string::npos) << depends;
}

// Debian's hardening flags leave their marks in the binary, and lintian does not fail a
// package that lacks them: each must be there.
TEST_F(Package, ItsProgramIsHardened) {
    const Output elf =
        run("readelf -W --dynamic --program-headers --dyn-syms '" + root() + "/usr/bin/ostrel'",
            scratch_);
    ASSERT_EQ(elf.status, 0) << elf.err;
    const struct {
        const char *what;
        const char *on;     // a line of readelf's output that holds this...
        const char *shows;  // ...and this
    } marks[] = {
        {"position-independent (PIE)", "(FLAGS_1)", " PIE"},
        {"every symbol bound at start (BIND_NOW)", "(FLAGS)", "BIND_NOW"},
        {"relocations read-only once done (RELRO)", " GNU_RELRO ", " GNU_RELRO "},
        // __snprintf_chk@GLIBC_2.3.4 and the like; not the stack protector's _chk_fail.
        {"fortified calls (_FORTIFY_SOURCE)", "", "_chk@"},
        {"a stack protector", "", " __stack_chk_fail@"},
    };
    for (const auto &mark : marks) {
        std::istringstream lines(elf.out);
        bool found = false;
        for (std::string line; !found && std::getline(lines, line);) {
            found = line.find(mark.on) != std::string::npos &&
                    line.find(mark.shows) != std::string::npos;
        }
        EXPECT_TRUE(found) << mark.what << ": no line of readelf's output shows it";
    }
}

TEST_F(Package, ItsInterpreterRunsAPipelineAtATerminal) {
    e2e::SessionOptions options;
    options.program = {root() + "/usr/bin/ostrel"};
    e2e::PtySession sh(options);
    ASSERT_TRUE(sh.expect_prompt()) << sh.pending();
    sh.line("echo packaged | /bin/cat");
    ASSERT_TRUE(sh.expect("echo packaged | /bin/cat\n"));
    ASSERT_TRUE(sh.expect("packaged\n")) << sh.pending();
    ASSERT_TRUE(sh.expect_prompt());
    sh.type("\x04");  // Ctrl-D
    ASSERT_TRUE(sh.expect("exit\n")) << sh.pending();
    EXPECT_EQ(sh.wait_exit(), 0);
    EXPECT_EQ(sh.take_err(), "");
}

TEST_F(Package, ItsManualPageRendersWithoutWarnings) {
    const std::string page = root() + "/usr/share/man/man1/ostrel.1.gz";
    const Output shown =
        run("MANWIDTH=80 man --warnings -E UTF-8 -l -P cat '" + page + "'", scratch_);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.err, "");
    EXPECT_NE(shown.out.find("NAME"), std::string::npos) << shown.out.substr(0, 400);
    EXPECT_NE(shown.out.find("ostrel"), std::string::npos);
}

}  // namespace
