/*
 * Generates command lines of an exact byte length, registers the sizes they run at, and prepares
 * the shell state that stages needing variables read. A benchmark first gets its sizes from the
 * registration step, then builds its line once, and after its loop reports that line's length. The
 * shell state belongs to the process, so two of these objects alive at once would overwrite and
 * release the same store and command list.
 */
#include "bench_lines.h"

#include <cstdlib>

#include "cmd/cmd.h"
#include "env/env.h"
#include "libqvx/libqvx.h"

namespace {
constexpr size_t kMinLine = 1024;
constexpr size_t kDefaultMaxLine = 64 * 1024;  // what the quadratic stages finish in time

// Falls back to the default when the variable is unset, empty, below 1024 or followed by other
// characters: "4096k" stops at 'k' and is ignored.
size_t max_line_bytes() {
    const char *text = getenv("OSTREL_BENCH_MAX");
    if (text == nullptr || *text == '\0') {
        return kDefaultMaxLine;
    }
    char *end = nullptr;
    const unsigned long long value = strtoull(text, &end, 10);
    if (*end != '\0' || value < kMinLine) {
        return kDefaultMaxLine;
    }
    return static_cast<size_t>(value);
}

// No chunk may be empty, because the loop in bench_line ends only by the line growing.
const char *chunk_of(LineKind kind) {
    switch (kind) {
        case LineKind::kPlain:
            return "hello world ";
        case LineKind::kQuoted:
            return "\"a $V b\" 'c $V d' $V \"$V\"e ";
        case LineKind::kOperators:
            return "w>f x<y ";
        case LineKind::kRedirections:
            return "w > /dev/null ";
        case LineKind::kPipeline:
            return "a b | echo ";
    }
    return "";
}
}  // namespace

std::string bench_line(LineKind kind, size_t size) {
    const std::string chunk = chunk_of(kind);
    std::string line = "echo ";
    line.reserve(size);
    // For 1024 bytes of plain text, 84 chunks of 12 after the 5-byte start give 1013, and 11 'x'
    // fill the rest.
    while (line.size() + chunk.size() <= size) {
        line += chunk;
    }
    line.append(size - line.size(), 'x');
    return line;
}

void bench_line_sizes(benchmark::internal::Benchmark *bench) {
    const size_t cap = max_line_bytes();
    size_t size = kMinLine;
    for (; size <= cap; size *= 4) {
        bench->Arg(static_cast<int64_t>(size));
    }
    // After the loop, size is four times the last size registered: a cap of 65536 leaves 262144
    // and adds nothing, while 100000 also leaves 262144 and adds 100000.
    if (size / 4 != cap) {  // a cap off the 4x grid still runs at its own size
        bench->Arg(static_cast<int64_t>(cap));
    }
}

BenchShell::BenchShell() : data_(qv_get_data()) {
    // init_env copies what it keeps, so the literals are only read.
    char path[] = "PATH=/usr/bin:/bin";
    char home[] = "HOME=/tmp";
    char v[] = "V=abc";
    char *env[] = {path, home, v, nullptr};
    data_->exit_code = 0;
    data_->child_pid = 0;
    data_->env = init_env(env);
    data_->cmds = static_cast<t_list **>(malloc(sizeof(t_list *)));
    if (data_->cmds != nullptr) {
        *data_->cmds = nullptr;
    }
}

BenchShell::~BenchShell() {
    // The list head lives in its own heap cell, so the nodes go first and the cell after them.
    if (data_->cmds != nullptr) {
        qv_lstclear(data_->cmds, qv_cmddel);
        free(data_->cmds);
        data_->cmds = nullptr;
    }
    if (data_->env != nullptr) {
        qv_lstclear(data_->env, env_del);
        free(data_->env);
        data_->env = nullptr;
    }
}

void bench_count_bytes(benchmark::State &state, size_t size) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
    state.SetComplexityN(static_cast<int64_t>(size));
}
