#!/usr/bin/env python3
"""Whole-shell comparison of ostrel with bash and dash on the same standard input.

Each workload is a text fed on standard input to every shell, which runs it and exits at end of
input. A run is timed from start to exit (the whole process); the memory workloads take the
peak resident size of the shell from GNU time (see GNU_TIME for why). Every workload is also
run with its setup lines only (the baseline, which is just exit for most), so that the cost of
one line is (t_N - t_0) / N with medians of both.
The rows of a session are timed inside a single run instead: after the setup, the shell runs
`/bin/date` into a file before and after each row's units, and a row costs the time between
its two stamps, less the time between two stamps with nothing between them, over its count.
A setup that takes seconds (10^5 lines of history) would bury a small per-line cost in the noise
of the baseline run; the stamps leave the setup out altogether.
The shells take turns within each round (ostrel, bash, dash, ostrel, ...) so that a slow phase
of the machine hits all of them alike.

bash runs as `bash --norc --noprofile +O cmdhist -i`, so its lines go through Readline as
ostrel's do; dash runs as `dash -i`. Only lines that all three accept are used.
"""

import argparse
import json
import math
import os
import re
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIB = 1024

# One environment string may not exceed 128 KiB (MAX_ARG_STRLEN), and the whole environment
# shares the argument space: both the 1 MB store and the 100 KB value stay well inside.
ENV_VALUE_LIMIT = 128 * KIB


@dataclass
class Workload:
    name: str
    what: str  # "time": cost per unit; "memory": peak resident size of the full run
    unit: str  # what the cost is per ("line", "body line", ...)
    body: str  # text of one unit, repeated count times after the setup
    count: int  # units in the full run; 0 means the full run is the baseline
    per: int = 0  # the full run's cost is divided by this; 0 means count
    setup: str = ""  # lines before the units, in the baseline as well
    env: dict = field(default_factory=dict)  # added to the clean environment of both runs
    full_env: dict = field(default_factory=dict)  # added to the full run's environment only
    group: str = ""  # family whose growth is printed: long lines, history lengths
    size: int = 0  # line size (or lines of history) within the group
    growth: str = "exponent"  # of the group: "exponent" of the size, or the cost "ratio"
    feed: str = "file"  # standard input: a regular file, or a "pipe" that cat writes into
    session: str = ""  # rows of one session share a single run, timed by stamps

    def divisor(self):
        return self.per or self.count or 1


@dataclass
class Run:
    seconds: float = None  # None when the run timed out
    maxrss_kib: int = None


# ---- workloads ---------------------------------------------------------------------------------


def sized_echo_line(size, chunk, tail=" > /dev/null"):
    """An echo line of exactly size bytes (newline excluded), made of whole chunks and padded
    with 'x', so quotes stay balanced."""
    line = "echo "
    room = size - len(tail)
    while len(line) + len(chunk) <= room:
        line += chunk
    return line + "x" * (room - len(line)) + tail


def builtin_lines(quick):
    n = 1000 if quick else 10000
    return [
        Workload("builtin_echo", "time", "line", "echo hello world > /dev/null\n", n),
        Workload("builtin_export", "time", "line", "export A=1\n", n),
        # The same lines from a pipe: none of the shells seeks on its input, so only the
        # kernel's side differs (ostrel and bash read one byte per call, dash 8 KiB).
        Workload("builtin_piped", "time", "line", "export A=1\n", n, feed="pipe"),
    ]


def program_lines(quick):
    return [
        Workload("program_true", "time", "line", "/bin/true\n", 200 if quick else 1000),
        Workload(
            "program_pipe3",
            "time",
            "line",
            "/bin/true | /bin/true | /bin/true\n",
            100 if quick else 500,
        ),
        # A line of 2.4 KB: its reading is part of the cost.
        Workload(
            "program_pipe200",
            "time",
            "line",
            " | ".join(["/bin/true"] * 200) + "\n",
            3 if quick else 20,
        ),
        # A built-in's output reaches the next command through a helper that holds it.
        Workload(
            "builtin_pipe",
            "time",
            "line",
            "echo hi | /bin/cat > /dev/null\n",
            100 if quick else 500,
        ),
    ]


def long_lines(quick):
    # Each size gets about the same input volume, so the short lines are not lost in the noise
    # of process start-up; the longest is a single line.
    if quick:
        sizes = [(1 * KIB, 64), (16 * KIB, 4)]
    else:
        sizes = [(1 * KIB, 256), (16 * KIB, 16), (256 * KIB, 1)]
    kinds = [
        ("line_plain", "hello world ", ""),
        ("line_quoted", "\"a $V b\" 'c $V d' $V \"$V\"e ", "export V=abc\n"),
    ]
    out = []
    for group, chunk, setup in kinds:
        for size, count in sizes:
            out.append(
                Workload(
                    f"{group}_{size // KIB}K",
                    "time",
                    "line",
                    sized_echo_line(size, chunk) + "\n",
                    count,
                    setup=setup,
                    group=group,
                    size=size,
                )
            )
    return out


def expansion_line(quick):
    # The value comes from the starting environment: an `export V=...` line of 100 KB would
    # itself be a long line, measured by the long-line workloads already.
    value_size = 6400 if quick else 100 * 1000
    value = ("abcdefghij" * (value_size // 10 + 1))[:value_size]
    assert len(value) + 2 <= ENV_VALUE_LIMIT
    grown = 10 * value_size
    return [
        Workload(
            f"expand_to_{grown // 10**6}M" if grown >= 10**6 else f"expand_to_{grown // 1000}K",
            "time",
            "line",
            "echo $V$V$V$V$V$V$V$V$V$V > /dev/null\n",
            1,
            env={"V": value},
        )
    ]


def here_documents(quick):
    body_line = "here-document body line with some words 0123456789\n"
    out = []
    for lines in [1000, 10000] if quick else [1000, 10000, 100000]:
        out.append(
            Workload(
                f"heredoc_{lines // 1000}k",
                "time",
                "body line",
                "cat << E > /dev/null\n" + body_line * lines + "E\n",
                1,
                per=lines,
            )
        )
    return out


def export_store(quick):
    # Many variables of 1 KiB each in the starting environment make the store.
    store = 128 * KIB if quick else 1024 * KIB
    value = "v" * (KIB - len("S0000="))
    env = {f"S{i:04d}": value for i in range(store // KIB)}
    return [
        Workload(
            f"export_store_{store // KIB}K",
            "time",
            "export",
            "export > /dev/null\n",
            5 if quick else 10,
            env=env,
        )
    ]


def count_name(n):
    return f"{n // 1000}k" if n >= 1000 and n % 1000 == 0 else str(n)


def history(quick):
    # The cost of a line late in a session against the same early on. Each session is one run:
    # its setup lines fill the history, then the built-in lines and the program lines are
    # timed by stamps, so neither the setup nor start-up is in the figures. ostrel keeps every
    # line in its history, bash its last 500 (HISTSIZE); dash here has no history at all.
    out = []
    for lines in [100, 10000 if quick else 100000]:
        session = f"after_{count_name(lines)}"
        setup = "export A=1\n" * lines
        for group, body, count in [
            ("builtin_after", "export A=1\n", 2000),
            ("true_after", "/bin/true\n", 200 if quick else 500),
        ]:
            out.append(
                Workload(
                    f"{group}_{count_name(lines)}",
                    "time",
                    "line",
                    body,
                    count,
                    setup=setup,
                    group=group,
                    size=lines,
                    growth="ratio",
                    session=session,
                )
            )
    # Printed by kind, the two lengths of history next to each other.
    return sorted(out, key=lambda w: w.group)


def startup(quick):
    # A whole run that reads end of input at once, with many small variables in the starting
    # environment, net of the same run with the clean environment (the first row).
    out = [Workload("startup_empty", "time", "run (whole)", "", 0)]
    for n in [1000, 10000] if quick else [10000, 100000]:
        imported = {f"V{i:06d}": "1" for i in range(1, n + 1)}
        out.append(
            Workload(f"startup_{count_name(n)}_vars", "time", "run", "", 1, full_env=imported)
        )
    return out


def memory(quick):
    return [
        Workload("memory_idle", "memory", "peak", "", 0),
        Workload("memory_10k_lines", "memory", "peak", "echo hello world > /dev/null\n", 10000),
    ]


# The table of workloads, in the order they run and are printed.
WORKLOADS = [
    builtin_lines,
    program_lines,
    history,
    long_lines,
    expansion_line,
    here_documents,
    export_store,
    startup,
    memory,
]


# ---- running the shells ------------------------------------------------------------------------


def shells(ostrel):
    found = [("ostrel", [ostrel])]
    for name, argv in [
        ("bash", ["bash", "--norc", "--noprofile", "+O", "cmdhist", "-i"]),
        ("dash", ["dash", "-i"]),
    ]:
        path = shutil.which(argv[0])
        if path is None:
            print(f"compare.py: {argv[0]} not found, left out", file=sys.stderr)
            continue
        found.append((name, [path] + argv[1:]))
    return found


def clean_env(home, extra):
    env = {
        "PATH": "/usr/bin:/bin",
        "HOME": home,
        "TERM": "dumb",
        "INPUTRC": "/dev/null",
        "LC_ALL": "C",
    }
    env.update(extra)
    return env


def kill_group(pid):
    try:
        os.killpg(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


# ru_maxrss of a child counts the memory of the process it was forked from (Linux keeps the
# high-water mark across exec), so wait4 on a child of Python reports Python's size. GNU time
# forks the shell from a small process instead; what it reports for /usr/bin/true is the floor.
GNU_TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def run_once(argv, stdin_path, env, cwd, timeout, memory=False, feed="file", stack=None):
    """One run of one shell. Each shell gets a session of its own: no controlling terminal for
    bash -i to take over, and a timeout kills the whole group, children included. With memory,
    the peak comes from GNU time when it is there, else from wait4 (Python's size included).
    With feed "pipe", cat writes the input into a pipe that is the shell's standard input; with
    stack, the shell starts with that soft limit on its stack (see stack_limit_for)."""
    rss_path = os.path.join(cwd, "maxrss.out")
    if memory and GNU_TIME:
        argv = [GNU_TIME, "-f", "%M", "-o", rss_path] + argv
    preexec = None
    if stack is not None:
        hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
        preexec = lambda: resource.setrlimit(resource.RLIMIT_STACK, (stack, hard))  # noqa: E731
    expired = threading.Event()
    lock = threading.Lock()
    done = False  # set before the child is reaped: its pid may be reused from then on

    writer = None
    with open(stdin_path, "rb") as stdin, open(os.devnull, "wb") as null:
        if feed == "pipe":
            # Started before the clock: only the shell's run is timed, the writer runs beside it.
            read_end, write_end = os.pipe()
            writer = subprocess.Popen(["cat"], stdin=stdin, stdout=write_end, stderr=null)
            os.close(write_end)
            shell_in = read_end
        else:
            shell_in = stdin
        start = time.perf_counter()
        try:
            proc = subprocess.Popen(
                argv,
                stdin=shell_in,
                stdout=null,
                stderr=null,
                env=env,
                cwd=cwd,
                start_new_session=True,
                preexec_fn=preexec,
            )
        finally:
            if writer is not None:
                os.close(read_end)  # the writer meets a closed pipe once the shell is gone

        def expire():
            with lock:
                if not done:
                    expired.set()
                    kill_group(proc.pid)

        timer = threading.Timer(timeout, expire)
        timer.start()
        try:
            # Waits for the exit without reaping, so a late timer still signals our own group.
            os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
            seconds = time.perf_counter() - start
        except BaseException:  # Ctrl-C: take the shell down with us
            with lock:
                done = True
                kill_group(proc.pid)
            timer.cancel()
            proc.wait()
            if writer is not None:
                writer.kill()
                writer.wait()
            raise
        with lock:
            done = True
        timer.cancel()
        # No thread is left over when the next run forks (preexec_fn runs in the child).
        timer.join()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)  # reaped here, not by Popen
        if writer is not None:
            writer.wait()
    if expired.is_set():
        return Run()
    maxrss = usage.ru_maxrss
    if memory and GNU_TIME:
        with open(rss_path) as f:
            maxrss = int(f.read().split()[-1])
        os.unlink(rss_path)
    return Run(seconds, maxrss)


def stack_limit_for(env):
    """The soft stack limit a shell needs to start with env, or None when the current one does.
    execve takes the argument and environment strings with their pointers only up to a quarter
    of the stack limit (E2BIG beyond): 100k variables of 10 bytes are about 1.8 MB, close to the
    2 MB of the usual 8 MiB limit. The limit is raised for the child alone, with room to spare;
    no more than the hard limit allows."""
    need = sum(len(k) + len(v) + 2 + 8 for k, v in env.items()) + 64 * KIB
    want = 8 * need
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    if soft == resource.RLIM_INFINITY or soft >= want:
        return None
    return want if hard == resource.RLIM_INFINITY else min(want, hard)


def memory_floor(tmp, timeout):
    """Peak memory reported for /usr/bin/true: no shell can be measured below it."""
    stdin_path = os.path.join(tmp, "empty.in")
    open(stdin_path, "w").close()
    run = run_once(["/usr/bin/true"], stdin_path, clean_env(tmp, {}), tmp, timeout, memory=True)
    os.unlink(stdin_path)
    return run.maxrss_kib


@dataclass
class Result:
    base: list = field(default_factory=list)  # Runs of the setup only
    full: list = field(default_factory=list)  # Runs of setup plus units
    per_unit: list = field(default_factory=list)  # a session row's cost per unit in each run
    timed_out: bool = False

    def median(self, runs, attr="seconds"):
        values = [getattr(r, attr) for r in runs]
        return statistics.median(values) if values else None


def measure(workload, shell_list, runs, timeout, tmp):
    base_path = os.path.join(tmp, "base.in")
    full_path = os.path.join(tmp, "full.in")
    with open(base_path, "w") as f:
        f.write(workload.setup)
    with open(full_path, "w") as f:
        f.write(workload.setup)
        f.write(workload.body * workload.count)
    env = clean_env(tmp, workload.env)
    full_env = dict(env, **workload.full_env)
    stack = stack_limit_for(full_env)  # the baseline gets the same, to differ in nothing else
    results = {name: Result() for name, _ in shell_list}
    for round_no in range(runs):
        for name, argv in shell_list:
            res = results[name]
            if res.timed_out:  # once is enough: the next runs would only time out again
                continue
            progress = f"  {workload.name}: round {round_no + 1}/{runs}, {name}"
            print(progress, file=sys.stderr, flush=True)
            mem = workload.what == "memory"
            how = {"memory": mem, "feed": workload.feed, "stack": stack}
            base = run_once(argv, base_path, env, tmp, timeout, **how)
            full = base
            if workload.count > 0:
                full = run_once(argv, full_path, full_env, tmp, timeout, **how)
            if base.seconds is not None:
                res.base.append(base)  # kept after a timed-out full run: the bound needs it
            if base.seconds is None or full.seconds is None:
                res.timed_out = True
                continue
            res.full.append(full)
    os.unlink(base_path)
    os.unlink(full_path)
    return results


STAMPS = "stamps.out"
# Nanoseconds since the epoch, appended by a program: the time as a shell's lines see it.
STAMP_LINE = f"/bin/date +%s%N >> {STAMPS}\n"


def measure_session(rows, shell_list, runs, timeout, tmp):
    """The rows of one session in one run per shell and round: the setup (of the first row),
    two stamps, then each row's units followed by a stamp. Returns results by row name."""
    first = rows[0]
    full_path = os.path.join(tmp, "session.in")
    with open(full_path, "w") as f:
        f.write(first.setup + STAMP_LINE * 2)
        for w in rows:
            f.write(w.body * w.count + STAMP_LINE)
    env = clean_env(tmp, first.env)
    stamps_path = os.path.join(tmp, STAMPS)
    names = ", ".join(w.name for w in rows)
    results = {w.name: {name: Result() for name, _ in shell_list} for w in rows}
    timed_out = set()
    for round_no in range(runs):
        for name, argv in shell_list:
            if name in timed_out:
                continue
            print(f"  {names}: round {round_no + 1}/{runs}, {name}", file=sys.stderr, flush=True)
            if os.path.exists(stamps_path):
                os.unlink(stamps_path)
            run = run_once(argv, full_path, env, tmp, timeout, feed=first.feed)
            stamps = []
            if run.seconds is not None and os.path.exists(stamps_path):
                with open(stamps_path) as f:
                    stamps = [int(x) for x in re.findall(r"^\d+$", f.read(), re.M)]
            if len(stamps) != len(rows) + 2:
                timed_out.add(name)
                for w in rows:
                    results[w.name][name].timed_out = True
                if run.seconds is not None:
                    print(f"compare.py: {name} left {len(stamps)} stamps", file=sys.stderr)
                continue
            empty = stamps[1] - stamps[0]  # one stamp line's own share of every window
            for i, w in enumerate(rows):
                window = stamps[i + 2] - stamps[i + 1] - empty
                res = results[w.name][name]
                res.full.append(run)
                res.per_unit.append(window / 1e9 / w.divisor())
    os.unlink(full_path)
    if os.path.exists(stamps_path):
        os.unlink(stamps_path)
    return results


# ---- figures and the table ---------------------------------------------------------------------


def cost(workload, res):
    """Seconds per unit, or KiB of peak memory; None after a timeout."""
    if res.timed_out or not res.full:
        return None
    if workload.what == "memory":
        return res.median(res.full, "maxrss_kib")
    if workload.session:
        return statistics.median(res.per_unit)
    if workload.count == 0:  # the baseline is the figure: a whole run
        return res.median(res.base)
    return (res.median(res.full) - res.median(res.base)) / workload.divisor()


def cost_lower_bound(workload, res, timeout):
    """For a run that timed out: the least its cost per unit can be."""
    base = res.median(res.base) or 0.0
    return (timeout - base) / workload.divisor()


def fmt_time(seconds):
    if seconds is None:
        return "timeout"
    for scale, unit in [(1e-9, "ns"), (1e-6, "us"), (1e-3, "ms"), (1.0, "s")]:
        shown = f"{seconds / scale:.3g}"
        if abs(float(shown)) < 1000 or unit == "s":  # 999.7 us is shown as 1 ms
            return f"{shown} {unit}"
    return ""


def fmt_kib(kib):
    return "timeout" if kib is None else f"{kib / KIB:.1f} MiB"


def ratio(a, b):
    if a is None or b is None or b <= 0:
        return None
    return a / b


def exponents(workload_list, costs, timeout, results):
    """Growth of the per-unit cost from the smallest to the largest member of each group. For
    the long-line families, the exponent of the size: 1 is linear, 2 quadratic; a timed-out
    longest line gives a lower bound. For the history lengths, the plain ratio of the costs."""
    out = {}
    groups = sorted({(w.growth, w.group) for w in workload_list if w.group})
    for _, group in groups:  # the exponents first
        members = sorted((w for w in workload_list if w.group == group), key=lambda w: w.size)
        if len(members) < 2:
            continue
        small, large = members[0], members[-1]
        kind = small.growth
        out[group] = {"kind": kind, "from": small.size, "to": large.size, "shells": {}}
        for shell in costs[small.name]:
            c_small = costs[small.name][shell]
            c_large = costs[large.name][shell]
            bound = False
            if c_large is None and c_small is not None and kind == "exponent":
                c_large = cost_lower_bound(large, results[large.name][shell], timeout)
                bound = True
            value = None
            if c_small and c_large and c_small > 0 and c_large > 0:
                value = c_large / c_small
                if kind == "exponent":
                    value = math.log(value) / math.log(large.size / small.size)
            out[group]["shells"][shell] = {kind: value, "lower_bound": bound}
    return out


def print_table(workload_list, costs, growth, shell_names):
    others = [s for s in shell_names if s != "ostrel"]
    head = ["workload", "per"] + shell_names + [f"ostrel/{s}" for s in others]
    rows = []
    for w in workload_list:
        c = costs[w.name]
        fmt = fmt_kib if w.what == "memory" else fmt_time
        cells = [w.name, w.unit] + [fmt(c.get(s)) for s in shell_names]
        for s in others:
            r = ratio(c.get("ostrel"), c.get(s))
            cells.append("-" if r is None else f"{r:.2f}")
        rows.append(cells)
    for group, g in growth.items():
        kind = g["kind"]
        if kind == "ratio":
            cells = [f"{group} ratio", f"{count_name(g['to'])}/{count_name(g['from'])}"]
        else:
            cells = [f"{group} growth", f"{g['from'] // KIB}K->{g['to'] // KIB}K"]
        for s in shell_names:
            e = g["shells"].get(s, {})
            if e.get(kind) is None:
                cells.append("-")
            else:
                cells.append((">=" if e["lower_bound"] else "") + f"{e[kind]:.2f}")
        cells += [""] * len(others)
        rows.append(cells)
    widths = [max(len(str(r[i])) for r in [head] + rows) for i in range(len(head))]

    def line(cells):
        first = [str(cells[0]).ljust(widths[0]), str(cells[1]).ljust(widths[1])]
        rest = [str(c).rjust(widths[i + 2]) for i, c in enumerate(cells[2:])]
        return "  ".join(first + rest)

    print(line(head))
    print("  ".join("-" * w for w in widths))
    for r in rows:
        print(line(r))


# ---- entry -------------------------------------------------------------------------------------


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument(
        "--ostrel", default=os.path.join(REPO, "build", "ostrel"), help="interpreter to measure"
    )
    p.add_argument("--runs", type=int, default=5, help="rounds per workload (default 5)")
    p.add_argument("--quick", action="store_true", help="smaller sizes and a single round")
    p.add_argument("--only", default="", help="comma-separated workload names or name prefixes")
    p.add_argument(
        "--shell-timeout", type=float, default=120.0, help="seconds per run (default 120)"
    )
    p.add_argument("--json", default="", help="also write every figure to this file")
    args = p.parse_args()
    if args.quick:
        args.runs = 1
    if args.runs < 1:
        p.error("--runs must be at least 1")
    if not os.access(args.ostrel, os.X_OK):
        p.error(f"{args.ostrel} is not an executable; build it first")
    args.ostrel = os.path.abspath(args.ostrel)
    return args


def selected(workload_list, only):
    if not only:
        return workload_list
    names = [n for n in only.split(",") if n]
    chosen = [w for w in workload_list if any(w.name == n or w.name.startswith(n) for n in names)]
    if not chosen:
        known = " ".join(w.name for w in workload_list)
        sys.exit(f"compare.py: no workload matches {only!r}; known: {known}")
    return chosen


def main():
    args = parse_args()
    workload_list = selected([w for make in WORKLOADS for w in make(args.quick)], args.only)
    shell_list = shells(args.ostrel)
    shell_names = [name for name, _ in shell_list]
    costs, results = {}, {}
    floor = None
    with tempfile.TemporaryDirectory(prefix="ostrel-bench-") as tmp:
        if any(w.what == "memory" for w in workload_list):
            floor = memory_floor(tmp, args.shell_timeout)
        for w in workload_list:
            if w.name in results:  # measured with its session
                continue
            timing = (shell_list, args.runs, args.shell_timeout, tmp)
            if w.session:
                rows = [x for x in workload_list if x.session == w.session]
                results.update(measure_session(rows, *timing))
            else:
                results[w.name] = measure(w, *timing)
        for w in workload_list:
            costs[w.name] = {s: cost(w, r) for s, r in results[w.name].items()}
    growth = exponents(workload_list, costs, args.shell_timeout, results)
    print(f"\nWhole-shell comparison: {args.runs} round(s), per unit net of the baseline run")
    print_table(workload_list, costs, growth, shell_names)
    if any(w.session for w in workload_list):
        print("The *_after_* rows are timed by stamps inside one run per session, after the")
        print("setup's lines of history; the others net of a baseline run.")
    if any(w.feed == "pipe" for w in workload_list):
        print("Standard input is a regular file, except on builtin_piped: a pipe that cat fills.")
    if floor is not None:
        how = "GNU time" if GNU_TIME else "wait4, Python's own size included"
        print(f"Peak memory by {how}; /usr/bin/true measures {fmt_kib(floor)} the same way.")
    if args.json:
        dump = {
            "runs": args.runs,
            "quick": args.quick,
            "shell_timeout": args.shell_timeout,
            "memory_floor_kib": floor,
            "shells": {name: argv for name, argv in shell_list},
            "workloads": {
                w.name: {
                    "what": w.what,
                    "unit": w.unit,
                    "count": w.count,
                    "setup_lines": w.setup.count("\n"),
                    "feed": w.feed,
                    "session": w.session,
                    "divisor": w.divisor(),
                    "cost": costs[w.name],
                    "runs": {
                        s: {
                            "timed_out": r.timed_out,
                            "base_seconds": [x.seconds for x in r.base],
                            "full_seconds": [x.seconds for x in r.full],
                            "full_maxrss_kib": [x.maxrss_kib for x in r.full],
                            "per_unit_seconds": r.per_unit,
                        }
                        for s, r in results[w.name].items()
                    },
                }
                for w in workload_list
            },
            "growth_exponents": growth,
        }
        with open(args.json, "w") as f:
            json.dump(dump, f, indent=2)


if __name__ == "__main__":
    main()
