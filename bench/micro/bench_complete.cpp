// The names Tab offers for a command word with 10,000 programs along PATH: every one of them
// (an empty word), and the few that start with a longer word. Each run reads the directory
// afresh, as a Tab press does.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "libqvx/libqvx.h"
#include "main/complete.h"

namespace {

constexpr int kPrograms = 10000;

// A directory of kPrograms executable files, removed with everything in it at the end.
class ProgramDir {
  public:
    ProgramDir() {
        const char *tmp = getenv("TMPDIR");
        path_ =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/ostrel-bench-XXXXXX";
        if (mkdtemp(path_.data()) == nullptr) {
            path_.clear();
            return;
        }
        for (int i = 0; i < kPrograms; ++i) {
            const std::string file = path_ + "/prog-" + std::to_string(i);
            const int fd = open(file.c_str(), O_CREAT | O_WRONLY, 0755);
            if (fd < 0) {
                return;
            }
            close(fd);
        }
        ready_ = true;
    }
    ~ProgramDir() {
        if (!path_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    ProgramDir(const ProgramDir &) = delete;
    ProgramDir &operator=(const ProgramDir &) = delete;

    bool ready() const { return ready_; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    bool ready_ = false;
};

void BM_command_names(benchmark::State &state, const char *prefix, size_t expected) {
    static const ProgramDir dir;
    if (!dir.ready()) {
        state.SkipWithError("no program directory");
        return;
    }
    for (auto _ : state) {
        char **names = qv_command_names(prefix, dir.path().c_str());
        size_t count = 0;
        while (names != nullptr && names[count] != nullptr) {
            ++count;
        }
        qv_freer_tab(names);
        if (count != expected) {
            state.SkipWithError("unexpected number of names");
            break;
        }
    }
}

}  // namespace

// Every program and the seven built-ins.
BENCHMARK_CAPTURE(BM_command_names, all_10k, "", kPrograms + 7)->Unit(benchmark::kMillisecond);
// prog-123 and prog-1230 to prog-1239.
BENCHMARK_CAPTURE(BM_command_names, prefix, "prog-123", 11)->Unit(benchmark::kMillisecond);
