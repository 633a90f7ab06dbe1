// What the micro-benchmarks feed the stages: generated command lines of an exact size, the
// sizes they run at, and a shell state with a small environment store.
#ifndef OSTREL_BENCH_BENCH_LINES_H
#define OSTREL_BENCH_BENCH_LINES_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>

#include "data/data.h"

enum class LineKind {
    kPlain,         // echo and plain words
    kQuoted,        // double- and single-quoted stretches and bare $V references
    kOperators,     // unspaced `<` and `>` that normalisation has to space out
    kRedirections,  // normalised `> /dev/null` redirections among the words
    kPipeline,      // `echo a b | echo a b | ...`: built-ins only, so nothing is resolved
};

// A line of exactly size bytes (size >= 16) that starts with "echo ", made of whole chunks of
// its kind and padded with 'x'; quotes are always balanced.
[[nodiscard]] std::string bench_line(LineKind kind, size_t size);

// Registers the line sizes: 1 KiB, 4 KiB, ... up to the cap. A stage that is quadratic takes
// seconds per call at 64 KiB, so that is the default cap: a default run of every benchmark then
// ends within about two minutes even when all of them are quadratic. Set OSTREL_BENCH_MAX
// (bytes) to go further, e.g. OSTREL_BENCH_MAX=1048576 for lines of 1 MiB.
void bench_line_sizes(benchmark::internal::Benchmark *bench);

// The process-wide shell state with a store holding PATH, HOME and V=abc and an empty command
// list, for the life of the object; released whole on destruction.
class BenchShell {
  public:
    BenchShell();
    ~BenchShell();
    BenchShell(const BenchShell &) = delete;
    BenchShell &operator=(const BenchShell &) = delete;

    [[nodiscard]] t_data *data() const { return data_; }
    [[nodiscard]] bool ready() const { return data_->env != nullptr && data_->cmds != nullptr; }

  private:
    t_data *data_;
};

// Reports a byte rate and the line size as the complexity argument of one benchmark run.
void bench_count_bytes(benchmark::State &state, size_t size);

#endif
