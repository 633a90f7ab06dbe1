// The text stages of a line, each alone, on generated lines of growing size.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "bench_lines.h"
#include "env/env.h"
#include "format/format.h"
#include "libqvx/libqvx.h"
#include "redirection/redirection.h"
#include "syntax/syntax.h"
#include "utils/utils.h"

namespace {

size_t arg_size(const benchmark::State &state) {
    return static_cast<size_t>(state.range(0));
}

// A refused line ends the run with an error, so that the time of a rejection is never reported as
// the time of an accepted line.
void BM_syntax_verif(benchmark::State &state, LineKind kind) {
    const BenchShell shell;
    const std::string line = bench_line(kind, arg_size(state));
    for (auto _ : state) {
        const int refused = qv_syntax_verif(shell.data(), line.c_str());
        benchmark::DoNotOptimize(refused);
        if (refused != 0) {
            state.SkipWithError("line refused");
            break;
        }
    }
    bench_count_bytes(state, line.size());
}

// Normalisation, which ends with expansion.
void BM_formater(benchmark::State &state, LineKind kind) {
    const BenchShell shell;
    const std::string line = bench_line(kind, arg_size(state));
    for (auto _ : state) {
        char *out = qv_formater(shell.data(), line.c_str());
        if (out == nullptr) {
            state.SkipWithError("qv_formater failed");
            break;
        }
        // The result is released inside the timed loop, so the figures include the cost of freeing
        // it.
        free(out);
    }
    bench_count_bytes(state, line.size());
}

// Expansion alone, on the raw line. Plain lines hold no '$', so they show the cost of scanning and
// copying, while quoted lines add references to V both inside and outside quotes.
void BM_env_filler(benchmark::State &state, LineKind kind) {
    const BenchShell shell;
    const std::string line = bench_line(kind, arg_size(state));
    for (auto _ : state) {
        char *out = qv_env_filler(shell.data(), line.c_str());
        if (out == nullptr) {
            state.SkipWithError("qv_env_filler failed");
            break;
        }
        free(out);
    }
    bench_count_bytes(state, line.size());
}

// Needs no shell state, since the splitter takes only the text and the separator. Building and
// releasing the word table are both timed.
void BM_split_quoted(benchmark::State &state, LineKind kind) {
    const std::string line = bench_line(kind, arg_size(state));
    for (auto _ : state) {
        char **words = qv_split_quoted(line.c_str(), ' ');
        if (words == nullptr) {
            state.SkipWithError("qv_split_quoted failed");
            break;
        }
        qv_freer_tab_ultimate(1, words);
    }
    bench_count_bytes(state, line.size());
}

// The two stages that work in place get a fresh copy of the line before each pass; the copy is
// left out of the time.
template <typename Stage>
void run_in_place(benchmark::State &state, const std::string &line, Stage stage) {
    // One buffer serves every pass, with a byte more than the line for its terminator.
    char *buf = static_cast<char *>(malloc(line.size() + 1));
    if (buf == nullptr) {
        state.SkipWithError("malloc failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The stage has changed the buffer by the end of a pass; without a new copy, later passes
        // would measure text already processed.
        memcpy(buf, line.c_str(), line.size() + 1);
        state.ResumeTiming();
        stage(buf);
        // Makes the buffer's content count as used, so the compiler cannot drop the stage's
        // writes.
        benchmark::DoNotOptimize(buf[0]);
    }
    free(buf);
    bench_count_bytes(state, line.size());
}

// The stage's own return value, if it has one, is ignored; only the time spent on the buffer
// matters.
void BM_quote_remover(benchmark::State &state, LineKind kind) {
    run_in_place(state, bench_line(kind, arg_size(state)), qv_quote_remover);
}

void BM_remove_redirection(benchmark::State &state, LineKind kind) {
    run_in_place(state, bench_line(kind, arg_size(state)), qv_remove_redirection);
}

}  // namespace

// Apply registers one run per line size, and Complexity fits a growth curve over those runs, using
// the size that bench_count_bytes stores as N.
BENCHMARK_CAPTURE(BM_syntax_verif, plain, LineKind::kPlain)->Apply(bench_line_sizes)->Complexity();
BENCHMARK_CAPTURE(BM_syntax_verif, quoted, LineKind::kQuoted)
    ->Apply(bench_line_sizes)
    ->Complexity();

BENCHMARK_CAPTURE(BM_formater, plain, LineKind::kPlain)->Apply(bench_line_sizes)->Complexity();
BENCHMARK_CAPTURE(BM_formater, quoted, LineKind::kQuoted)->Apply(bench_line_sizes)->Complexity();
// Only normalisation gets the operators kind: its chunk "w>f x<y " has no spaces around '>' and
// '<', so each chunk makes the output longer than the input.
BENCHMARK_CAPTURE(BM_formater, operators, LineKind::kOperators)
    ->Apply(bench_line_sizes)
    ->Complexity();

BENCHMARK_CAPTURE(BM_env_filler, plain, LineKind::kPlain)->Apply(bench_line_sizes)->Complexity();
BENCHMARK_CAPTURE(BM_env_filler, quoted, LineKind::kQuoted)->Apply(bench_line_sizes)->Complexity();

BENCHMARK_CAPTURE(BM_split_quoted, plain, LineKind::kPlain)->Apply(bench_line_sizes)->Complexity();
BENCHMARK_CAPTURE(BM_split_quoted, quoted, LineKind::kQuoted)
    ->Apply(bench_line_sizes)
    ->Complexity();

BENCHMARK_CAPTURE(BM_quote_remover, plain, LineKind::kPlain)->Apply(bench_line_sizes)->Complexity();
BENCHMARK_CAPTURE(BM_quote_remover, quoted, LineKind::kQuoted)
    ->Apply(bench_line_sizes)
    ->Complexity();

// Plain and quoted lines contain no redirection, so these two measure the scan with nothing to
// cut.
BENCHMARK_CAPTURE(BM_remove_redirection, plain, LineKind::kPlain)
    ->Apply(bench_line_sizes)
    ->Complexity();
BENCHMARK_CAPTURE(BM_remove_redirection, quoted, LineKind::kQuoted)
    ->Apply(bench_line_sizes)
    ->Complexity();
// Here each 14-byte chunk "w > /dev/null " holds a redirection, so the number of cuts grows with
// the line.
BENCHMARK_CAPTURE(BM_remove_redirection, redirections, LineKind::kRedirections)
    ->Apply(bench_line_sizes)
    ->Complexity();
