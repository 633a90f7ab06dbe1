// The shell state as start-up leaves it, and what a case around the parser, the redirections
// and the executor needs: a fresh working directory, standard input fed from a string, standard
// output kept in memory, and a census of the descriptors this process holds.
#ifndef OSTREL_TESTS_UNIT_SHELL_FIXTURE_H
#define OSTREL_TESTS_UNIT_SHELL_FIXTURE_H

#include <gtest/gtest.h>

#include <dirent.h>        // opendir, readdir, dirfd
#include <fcntl.h>         // open, fcntl
#include <limits.h>        // PATH_MAX
#include <sys/resource.h>  // getrlimit, setrlimit
#include <sys/stat.h>      // S_ISREG
#include <sys/wait.h>      // waitpid
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cmd/cmd.h"
#include "data/data.h"
#include "env/env.h"
#include "process/process.h"
#include "qvx_test_support.h"
#include "store_fixture.h"
#include "utils/utils.h"

namespace qvx_test {

// The descriptors this process holds, the listing's own left out.
inline std::set<int> OpenDescriptors() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return fds;
    }
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = atoi(entry->d_name);
        if (fd != own) {
            fds.insert(fd);
        }
    }
    closedir(dir);
    return fds;
}

// True when this process has no child left to reap.
inline bool NoChildren() {
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

using Files = std::map<std::string, std::string>;

// Every entry of the working directory: a regular file with its content, anything else as
// "<dir>".
inline Files DirectoryFiles() {
    Files files;
    DIR *dir = opendir(".");
    if (dir == nullptr) {
        return files;
    }
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            files[name] = "<dir>";
            continue;
        }
        const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
        files[name] = fd >= 0 ? ReadToEnd(fd) : "<unreadable>";
        if (fd >= 0) {
            close(fd);
        }
    }
    closedir(dir);
    return files;
}

// Makes the entries of files in the working directory ("<dir>" makes a directory), mode 0644.
inline bool MakeFiles(const Files &files) {
    for (const auto &[name, content] : files) {
        if (content == "<dir>") {
            if (mkdir(name.c_str(), 0755) != 0) {
                return false;
            }
            continue;
        }
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        const bool written =
            write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
        close(fd);
        if (!written) {
            return false;
        }
    }
    return true;
}

// A fresh directory that is the working directory while it lives; the old one is back, and the
// directory gone, when it ends.
class TempDir {
  public:
    TempDir() {
        if (getcwd(home_, sizeof home_) == nullptr) {
            return;
        }
        const char *tmp = getenv("TMPDIR");
        path_ =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ostrel-unit-XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) {
            path_.clear();
            return;
        }
        entered_ = chdir(path_.c_str()) == 0;
    }
    ~TempDir() {
        if (entered_ && chdir(home_) != 0) {
            ADD_FAILURE() << "cannot return to " << home_;
        }
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    bool ok() const { return entered_; }
    // The working directory as getcwd gives it.
    std::string cwd() const {
        char now[PATH_MAX];
        return getcwd(now, sizeof now) != nullptr ? std::string(now) : std::string();
    }

  private:
    char home_[PATH_MAX] = {};
    std::string path_;
    bool entered_ = false;
};

// Descriptor 0 reads text from a pipe while it lives (then end of input); rest() takes what
// the code under test left unread.
class StdinFrom {
  public:
    explicit StdinFrom(const std::string &text) : saved_(dup(0)) {
        int ends[2];
        if (saved_ < 0 || pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        ok_ = write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(ends[1]);
        ok_ = dup2(ends[0], 0) == 0 && ok_;
        close(ends[0]);
    }
    ~StdinFrom() {
        if (saved_ >= 0) {
            dup2(saved_, 0);
            close(saved_);
        }
    }
    StdinFrom(const StdinFrom &) = delete;
    StdinFrom &operator=(const StdinFrom &) = delete;

    bool ok() const { return ok_; }
    std::string rest() const { return ReadToEnd(0); }

  private:
    int saved_;
    bool ok_ = false;
};

// The capture of descriptor 1, where the interpreter writes its prompts and built-ins write.
class StdoutToMemory : public DescriptorToMemory {
  public:
    StdoutToMemory() : DescriptorToMemory(1) {}
};

// While it lives no descriptor can be opened: the soft limit drops to the lowest free number.
class NoFreeDescriptor {
  public:
    NoFreeDescriptor() {
        if (getrlimit(RLIMIT_NOFILE, &saved_) != 0) {
            return;
        }
        int lowest = 0;
        while (fcntl(lowest, F_GETFD) != -1) {
            ++lowest;
        }
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        ok_ = setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~NoFreeDescriptor() {
        if (ok_) {
            setrlimit(RLIMIT_NOFILE, &saved_);
        }
    }
    NoFreeDescriptor(const NoFreeDescriptor &) = delete;
    NoFreeDescriptor &operator=(const NoFreeDescriptor &) = delete;

    bool ok() const { return ok_; }

  private:
    rlimit saved_{};
    bool ok_ = false;
};

// What one call of a stage left: standard input fed from input (null: empty), the prompts on
// standard output thrown away, standard error kept, and, with no_free_descriptor, the call
// made while no descriptor can be opened.
struct StageRun {
    bool input_ok = false;
    bool tight = true;  // the descriptor table really was full when that was asked for
    std::string err;
    std::string rest;  // the input the stage left unread
};

template <typename Stage>
StageRun RunOnInput(const char *input, bool no_free_descriptor, Stage stage) {
    StageRun run;
    const StdinFrom in(input != nullptr ? input : "");
    run.input_ok = in.ok();
    if (!run.input_ok) {
        return run;
    }
    StdoutToMemory prompts;
    StderrToMemory errors;
    if (no_free_descriptor) {
        const NoFreeDescriptor none;
        run.tight = none.ok();
        stage();
    } else {
        stage();
    }
    run.err = errors.take();
    prompts.take();
    run.rest = in.rest();
    return run;
}

// The path PATH=/usr/bin:/bin gives for a program name.
inline std::string Along(const std::string &name) {
    for (const char *dir : {"/usr/bin", "/bin"}) {
        const std::string candidate = std::string(dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "<not found>";
}

// The words of a record's table.
inline std::vector<std::string> Args(const t_cmd *cmd) {
    return cmd->args == nullptr ? std::vector<std::string>{} : TabToVector(cmd->args);
}

// The descriptors above 2 held in the four slots of the records.
inline std::multiset<int> HeldDescriptors(const std::vector<t_cmd *> &cmds) {
    std::multiset<int> held;
    for (const t_cmd *cmd : cmds) {
        for (const int fd : {cmd->fd_in[0], cmd->fd_in[1], cmd->fd_out[0], cmd->fd_out[1]}) {
            if (fd > 2) {
                held.insert(fd);
            }
        }
    }
    return held;
}

// What is open now and was not at the census before.
inline std::multiset<int> OpenedSince(const std::set<int> &before) {
    std::multiset<int> opened;
    for (const int fd : OpenDescriptors()) {
        if (before.count(fd) == 0) {
            opened.insert(fd);
        }
    }
    return opened;
}

// An exit_code that no case sets by itself, so that a change shows.
constexpr int kUntouched = 42;

// The shell state as start-up makes it: an environment store with a PATH, and an empty
// command list in its heap cell. Whatever the state held before comes back at the end.
class ShellState : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = qv_get_data();
        saved_env_ = data_->env;
        saved_cmds_ = data_->cmds;
        saved_exit_code_ = data_->exit_code;
        saved_child_pid_ = data_->child_pid;
        saved_ending_signal_ = data_->ending_signal;
        ASSERT_NE(store_.head(), nullptr);
        data_->env = store_.head();
        data_->cmds = static_cast<t_list **>(malloc(sizeof(t_list *)));
        ASSERT_NE(data_->cmds, nullptr);
        *data_->cmds = nullptr;
        data_->exit_code = 0;
        data_->child_pid = 0;
        data_->ending_signal = 0;
    }

    void TearDown() override {
        if (data_->cmds != saved_cmds_) {
            EndLine();
            free(data_->cmds);
        }
        data_->env = saved_env_;
        data_->cmds = saved_cmds_;
        data_->exit_code = saved_exit_code_;
        data_->child_pid = saved_child_pid_;
        data_->ending_signal = saved_ending_signal_;
    }

    // What the driver does after a line: every record released, the helpers reaped.
    void EndLine() {
        qv_lstclear(data_->cmds, qv_cmddel);
        qv_reap_helpers(data_);
        qv_line_ended();
    }

    std::vector<t_cmd *> Records() const {
        std::vector<t_cmd *> cmds;
        for (t_list *node = *data_->cmds; node != nullptr; node = node->next) {
            cmds.push_back(static_cast<t_cmd *>(node->content));
        }
        return cmds;
    }

    Store store_{{"PATH=/usr/bin:/bin", "USER=ostrel-test"}};
    t_data *data_ = nullptr;

  private:
    t_list **saved_env_ = nullptr;
    t_list **saved_cmds_ = nullptr;
    int32_t saved_exit_code_ = 0;
    int32_t saved_child_pid_ = 0;
    int32_t saved_ending_signal_ = 0;
};

}  // namespace qvx_test

#endif
