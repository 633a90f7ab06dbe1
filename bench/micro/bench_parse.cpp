// The whole pipeline parser on lines of built-in words only, so that no program is resolved
// along PATH and no file is opened: what is measured is splitting, quote removal and records.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_lines.h"
#include "cmd/cmd.h"
#include "libqvx/libqvx.h"
#include "parse/parse.h"

namespace {

void BM_cmds_parser(benchmark::State &state, LineKind kind) {
    const BenchShell shell;
    if (!shell.ready()) {
        state.SkipWithError("no shell state");
        return;
    }
    const std::string line = bench_line(kind, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        const int failed = qv_cmds_parser(shell.data(), line.c_str());
        // The driver empties the list after every line; that is not the parser's time.
        state.PauseTiming();
        qv_lstclear(shell.data()->cmds, qv_cmddel);
        state.ResumeTiming();
        if (failed != 0) {
            state.SkipWithError("qv_cmds_parser failed");
            break;
        }
    }
    bench_count_bytes(state, line.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_cmds_parser, plain, LineKind::kPlain)->Apply(bench_line_sizes)->Complexity();
BENCHMARK_CAPTURE(BM_cmds_parser, quoted, LineKind::kQuoted)->Apply(bench_line_sizes)->Complexity();
BENCHMARK_CAPTURE(BM_cmds_parser, pipeline, LineKind::kPipeline)
    ->Apply(bench_line_sizes)
    ->Complexity();
