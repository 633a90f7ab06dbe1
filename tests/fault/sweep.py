#!/usr/bin/env python3
"""Fault sweep: one run of a fixed session per call of each swept family, that call failing.

A fault-free run of ostrel_fault counts the calls of every family; then each call of each
swept family (FAMILIES) is failed in turn (OSTREL_FAULT=family:N), one run each, and every run
is judged against the fault-free run and against variants of the session in which one command
line (a here-document with its body) is replaced by a no-op. A few more runs fail the first
calls of each family in every forked child instead (OSTREL_FAULT_SCOPE=child). The waits
(ppoll, sigsuspend) are not swept: how many a run makes depends on timing.

Good outcomes:
  same      the run is indistinguishable from the fault-free one
  reported  the output is the fault-free one, and a fault message says what failed; `$?` may
            read 1 after the line where it failed, and after a lost program status must
  dropped   one command line did not happen (in the child runs: every line that starts a
            program), with at least one fault message saying why: the run matches the
            variant without that line but for the echo of the line itself, the "> " prompts
            of any body it read, the fault messages, and `$?` reading 1 after it (the session
            prints `$?` as st=N)
  cut       the output of one line is missing or stops early, a fault message says why, and
            the rest is unchanged but for `$?` reading 1 after it: pwd writing "Error getcwd"
            in place of the directory, or, in the child runs, a helper that lost what a
            built-in wrote into a pipeline (its reader may end a partial last line with a
            newline of its own); the exit status is that of the session's closing `exit 3`,
            so it must be the fault-free one
  byte-lost a write failed: output routines write one byte per call and ignore a failure,
            so standard output or standard error is the fault-free one less exactly one byte,
            silently, and everything else is identical
  ended     the interpreter stopped early, normally: its output is the fault-free output up
            to a line boundary (or the "> " prompts of a body it read), its standard error the
            fault-free one up to there plus fault messages, and its status the `$?` from
            before or after the line it stopped in (or 1, having written nothing)
Bad outcomes: crash (a signal), sanitizer, leak, fd-leak (a descriptor above 2 open at
exit), unreaped (a child, running or a zombie, not reaped at exit), hang (no end within the
timeout), body-ran (a here-document body line ran as a command) and wrong (anything else).
A run whose failed waitpid was the wait for a program's status is wrong whenever the next
st=N that reads that line's `$?` shows anything but 1, even with all else the same: a lost
status is 1, never a success nor an older `$?`. A failed wait for a helper leaves `$?` alone.

A fault message is one of the interpreter's own lines about a failed call; "Error getcwd",
which the directory lookup of pwd, cd and the prompt writes to its output, on either stream,
counts as one only in runs that fail getcwd or an allocation (the lookup allocates first).

The last line of output is "N passed, M failed"; the exit status is 1 when any run is bad.
"""

import argparse
import concurrent.futures
import copy
import difflib
import functools
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

FAMILIES = ["alloc", "pipe", "fork", "dup", "open", "read", "write", "waitpid", "getcwd",
            "chdir"]
GOOD = ["same", "reported", "dropped", "cut", "byte-lost", "ended"]
BAD = ["crash", "sanitizer", "leak", "fd-leak", "unreaped", "hang", "body-ran", "wrong"]
BUILTINS = {"echo", "pwd", "env", "export", "unset", "cd", "exit"}
PATH = "/usr/local/bin:/usr/bin:/bin"

SENTINEL = "bodyline_ran_as_command"
NOOP = "unset"  # prints nothing and leaves $? alone

# Each entry is one command line and, for a here-document, its body and delimiter: the unit
# that a dropped line removes. `$?` is printed as st=N so that the judge can find it. Each line
# leaves a trace that no other line's absence explains: the value echoed after the export, the
# body's [] after the unset, the two lines of out, the prompt after cd. Every reader of a
# built-in's output passes each byte through on its own, so that one byte the built-in failed
# to write is one byte missing from the output, and nothing more (a filter such as grep would
# drop or join whole lines over it). A redirection stays in a line of its own: when its file
# cannot be had only its command is dropped, and the variants here drop whole lines.
SESSION = [
    ["echo \"quoted $USER\" 'single $USER' st=$?"],
    ["export GREETING=\"hello world\""],
    ["export | cat"],
    ["env"],
    ["echo \"[$GREETING]\" st=$?"],
    ["unset GREETING"],
    ["echo three stages | tr a-z A-Z | tr S s"],
    ["echo first > out"],
    ["echo second >> out"],
    ["cat < out"],
    ["cat << EOF", "user $USER [$GREETING] st=$?", SENTINEL, "EOF"],
    ["mkdir sub"],
    ["cd sub"],
    ["pwd"],
    ["cd .."],
    ["nosuchcmd"],
    ["echo st=$?"],
    ["false"],
    ["echo st=$?"],
    ["exit 3"],
]

RUN_MARK = "<RUN>"  # stands for the run's own directory (HOME) in everything compared
TOP_MARK = "<TOP>"  # and its parent, which a dropped `cd sub` and then `cd ..` reach

FAULT_MESSAGE = re.compile(
    r"ostrel: malloc failed"
    r"|ostrel: [a-z0-9]+: (Cannot allocate memory|Too many open files"
    r"|Resource temporarily unavailable|Input/output error|Invalid argument"
    r"|Permission denied)"
    r"|ostrel: [^:\n]+: (Permission denied|No such file or directory)"
    r"|No such file or directory")
GETCWD_MESSAGE = "Error getcwd"
GETCWD_FAMILIES = ("getcwd", "alloc")  # the lookup allocates its buffer, then calls getcwd
GETCWD_LINE = re.compile(r"^" + GETCWD_MESSAGE + r"\n", re.M)
ST = re.compile(r"st=(\d+)")
FILE_REDIRECTION = re.compile(r"(?<!<)<(?!<)|>")  # <, > and >>, not a here-document's <<


def message_pattern(family):
    """What a fault message looks like in a run that fails a call of family."""
    if family in GETCWD_FAMILIES:
        return re.compile(FAULT_MESSAGE.pattern + "|" + GETCWD_MESSAGE)
    return FAULT_MESSAGE


class Run:
    """What one run of the interpreter left: its output, status, report and trace."""

    def __init__(self, fault, out, err, status, report, trace, note="", home="", top=""):
        self.fault = fault  # (family, N, scope), None for a fault-free run
        self.out = out  # with RUN_MARK and TOP_MARK for home and top
        self.err = err
        self.home = home  # the run's own directory, and its parent
        self.top = top
        self.status = status  # negative: the signal that ended it; None: it timed out
        self.report = report  # text of the report, None when none was written
        self.trace = trace
        self.note = note
        self.outcome = None
        self.detail = ""
        self.frames = []  # the interpreter's frames of the failed call, innermost first

    def counts(self):
        found = {}
        for line in (self.report or "").splitlines():
            parts = line.split()
            if len(parts) == 3 and parts[0] == "calls":
                found[parts[1]] = int(parts[2])
        return found

    def open_fds(self):
        return [line for line in (self.report or "").splitlines() if line.startswith("fd ")]

    def children(self):
        """The children the interpreter had not reaped at exit, and any failure to list
        them."""
        return [line for line in (self.report or "").splitlines() if line.startswith("child ")]

    def name(self):
        family, n, scope = self.fault
        return f"{family}:{n}" + (" in children" if scope == "child" else "")


def session_input(entries):
    return "".join(line + "\n" for entry in entries for line in entry).encode()


def session_pids(sid):
    """Processes of the session a run was started in, found through /proc."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if len(fields) > 3 and int(fields[3]) == sid:  # state ppid pgrp session ...
            pids.append(int(name))
    return pids


def end_session(sid):
    """Kills what is left of a run: its process group, then any member of its session that
    moved to a group of its own."""
    try:
        os.killpg(sid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass
    for pid in session_pids(sid):
        try:
            os.kill(pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass


def session_env(home, report, trace):
    """The whole environment of a run in home that writes its report and trace there."""
    return {
        "PATH": PATH,
        "HOME": home,
        "USER": "tester",
        "TERM": "dumb",
        "INPUTRC": "/dev/null",
        "LC_ALL": "C",
        "ASAN_OPTIONS": "detect_leaks=1",
        "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1",
        "OSTREL_FAULT_REPORT": report,
        "OSTREL_FAULT_TRACE": trace,
    }


def run_session(ostrel, entries, fault=None, timeout=30.0, extra_env=None, pass_fds=()):
    """Runs the entries through ostrel in a fresh directory, removed afterwards; extra_env
    and pass_fds add variables and descriptors to what the interpreter gets."""
    top = tempfile.mkdtemp(prefix="ostrel-fault-")
    try:
        real_top = os.path.realpath(top)
        home = os.path.join(real_top, "run")
        os.mkdir(home)
        report = os.path.join(top, "report")
        trace = os.path.join(top, "trace")
        env = session_env(home, report, trace)
        if fault is not None:
            env["OSTREL_FAULT"] = f"{fault[0]}:{fault[1]}"
            if fault[2] in ("child", "editor"):
                env["OSTREL_FAULT_SCOPE"] = fault[2]
        env.update(extra_env or {})
        proc = subprocess.Popen([ostrel], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=home, env=env,
                                start_new_session=True, pass_fds=pass_fds)
        note = ""
        try:
            out, err = proc.communicate(session_input(entries), timeout=timeout)
            status = proc.returncode
        except subprocess.TimeoutExpired:
            status = None
            note = "no end within the timeout"
            if proc.poll() is not None:
                note = (f"the interpreter ended (status {proc.returncode}) but what it "
                        f"started kept its output open")
            end_session(proc.pid)
            out, err = proc.communicate()
        end_session(proc.pid)
        texts = []
        for path in (report, trace):
            try:
                with open(path, errors="replace") as f:
                    texts.append(f.read())
            except FileNotFoundError:
                texts.append(None)

        return Run(fault, clean(out, home, real_top), clean(err, home, real_top), status,
                   texts[0], texts[1], note, home, real_top)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def clean(data, home, top):
    """The text of a run's output with its directories marked. Undecodable bytes stay one
    character each, so that raw() gives back the very bytes."""
    text = data.decode(errors="surrogateescape")
    return text.replace(home, RUN_MARK).replace(top, TOP_MARK)


def raw(text, home, top):
    return text.replace(RUN_MARK, home).replace(TOP_MARK, top).encode(errors="surrogateescape")


# ---- matching ----------------------------------------------------------------------------------
# An expected output is a list of tokens: ("text", s) matches s; ("st", v) matches st=N with N
# equal to v, or 1 while `$?` may still be the 1 of a dropped line or a failed write (until an
# st=N other than 1 agrees); ("relax", None) opens that window; ("echo", (line, most)) matches
# the echo of a dropped line and up to most "> " prompts, and opens the window.

def tokens(text):
    found = []
    pos = 0
    for m in ST.finditer(text):
        if m.start() > pos:
            found.append(("text", text[pos:m.start()]))
        found.append(("st", m.group(1)))
        pos = m.end()
    if pos < len(text):
        found.append(("text", text[pos:]))
    return found


def matches(text, expected, pos=0, k=0, relaxed=False):
    while k < len(expected):
        kind, value = expected[k]
        if kind == "text":
            if not text.startswith(value, pos):
                return False
            pos += len(value)
        elif kind == "st":
            m = ST.match(text, pos)
            if m is None:
                return False
            if m.group(1) == value:
                relaxed = relaxed and value == "1"
            elif not (relaxed and m.group(1) == "1"):
                return False
            pos = m.end()
        elif kind == "relax":
            relaxed = True
        else:
            line, most = value
            if not text.startswith(line + "\n", pos):
                return False
            pos += len(line) + 1
            for prompts in range(most + 1):
                at = pos + 2 * prompts
                if text[pos:at] == "> " * prompts and matches(text, expected, at, k + 1, True):
                    return True
            return False
        k += 1
    return pos == len(text)


def lines_of(text):
    return text.split("\n")


@functools.lru_cache(maxsize=None)
def message_line(family):
    return re.compile(r"^(" + message_pattern(family).pattern + r")$")


def is_fault_message(line, family):
    return message_line(family).match(line) is not None


def extra_messages(run_err, ref_err, family):
    """How many whole lines that are fault messages of a run failing family run_err adds to
    ref_err; -1 when it differs otherwise."""
    ref = lines_of(ref_err)
    k = 0
    extra = 0
    for line in lines_of(run_err):
        if k < len(ref) and line == ref[k]:
            k += 1
        elif is_fault_message(line, family):
            extra += 1
        else:
            return -1
    return extra if k == len(ref) else -1


def err_prefix_with_messages(run_err, ref_err, family):
    """run_err, less its fault-message lines, is ref_err cut at a line boundary."""
    kept = [line for line in lines_of(run_err) if not is_fault_message(line, family)]
    text = "\n".join(kept)
    if text == "":
        return True
    if not text.endswith("\n"):
        text += "\n"
    return ref_err.startswith(text)


def one_byte_less(short, full):
    """short is full with exactly one byte taken out, anywhere."""
    if len(short) != len(full) - 1:
        return False
    at = len(os.path.commonprefix([short, full]))
    return short[at:] == full[at + 1:]


def echo_positions(out, entries):
    """For each entry, the span of its echoed line (prompt, command, newline) in out, as far
    as they are found in order."""
    spans = []
    pos = 0
    for entry in entries:
        needle = "$ " + entry[0] + "\n"
        at = out.find(needle, pos)
        if at == -1:
            break
        begin = out.rfind(RUN_MARK, pos, at)
        begin = at if begin == -1 else begin
        spans.append((begin, at + len(needle)))
        pos = at + len(needle)
    return spans


def stages(entry):
    """The words of each command of the line's pipeline."""
    return [segment.split() for segment in entry[0].split("|")]


def programs_of(entry):
    """How many children the line starts for programs found along PATH."""
    return sum(1 for words in stages(entry)
               if words and words[0] not in BUILTINS and shutil.which(words[0], path=PATH))


def starts_program(entry):
    """Whether the line starts a child that runs a program found along PATH."""
    return programs_of(entry) > 0


def sets_status(entry):
    """Whether the line changes `$?`: it names a program, found or not."""
    return any(words and words[0] not in BUILTINS for words in stages(entry))


def status_reader(i):
    """The line whose st=$? reads the `$?` that line i leaves, or None when a line in between
    changes it. A line's references, its body's included, expand before it runs."""
    for k in range(i + 1, len(SESSION)):
        if any("st=$?" in text for text in SESSION[k]):
            return k
        if sets_status(SESSION[k]):
            return None
    return None


def feeds_from_builtin(entry):
    """Whether a built-in of the line writes into a pipe, the kind a helper child may hold."""
    return any(words and words[0] in BUILTINS for words in stages(entry)[:-1])


def runs_pwd(entry):
    return any(words[:1] == ["pwd"] for words in stages(entry))


def session_problems(entries):
    """What makes the session unfit for the variants it is judged by."""
    return [f"line {i + 1} ({entry[0]}) has a redirection in a pipeline: a file that cannot "
            f"be had drops only its command, which no variant here models"
            for i, entry in enumerate(entries)
            if len(stages(entry)) > 1 and FILE_REDIRECTION.search(entry[0])]


def without(lines):
    """The session with the given lines replaced by the no-op."""
    return [[NOOP] if i in lines else entry for i, entry in enumerate(SESSION)]


class Reference:
    """The fault-free run, the variants without some lines, and the status after each
    prefix of the session."""

    def __init__(self, base, variants, prefixes):
        self.base = base
        self.variants = variants  # {tuple of dropped lines: run}
        self.prefixes = prefixes  # prefixes[i]: the first i lines, then end of input
        # statuses[i]: $? after the first i lines
        self.statuses = [p.status for p in prefixes] + [base.status]
        self.spans = echo_positions(base.out, SESSION)
        # segments[i]: where the fault-free run prints the output of line i, after its echo
        self.segments = []
        for i, (_, after) in enumerate(self.spans):
            nxt = self.spans[i + 1][0] if i + 1 < len(self.spans) else len(base.out)
            self.segments.append((after, nxt))

    def line_of_call(self, family, n):
        """The line whose run, or the prompt after it, made call n; -1 for start-up. A prefix
        run also counts the `exit` that end of input prints: as start-up writes nothing, that
        is every write of the empty prefix."""
        tail = self.prefixes[0].counts().get(family, 0) if family == "write" else 0
        for i, prefix in enumerate(self.prefixes):
            if n <= prefix.counts().get(family, 0) - tail:
                return i - 1
        return len(SESSION) - 1


def is_dropped(run, ref, lines):
    variant = ref.variants[lines]
    if run.status != variant.status or extra_messages(run.err, variant.err, run.fault[0]) <= 0:
        return False
    pieces = variant.out.split("$ " + NOOP + "\n")
    if len(pieces) != len(lines) + 1:
        return False
    # Each piece but the last ends with the prompt of the next dropped line.
    expected = []
    for k, piece in enumerate(pieces):
        if k > 0:
            line = SESSION[lines[k - 1]]
            expected.append(("echo", (line[0], len(line))))
        expected += tokens(piece + ("$ " if k < len(lines) else ""))
    return matches(run.out, expected)


def is_reported(run, ref, i):
    base = ref.base
    if run.status != base.status or extra_messages(run.err, base.err, run.fault[0]) <= 0:
        return False
    after = ref.spans[i][1]
    return matches(run.out, tokens(base.out[:after]) + [("relax", None)] +
                   tokens(base.out[after:]))


def is_cut(run, ref, i, reader_newline=False):
    """The output of line i stops early or is missing, with a fault message; reader_newline
    also lets a partial last line end with the newline that a reader such as grep adds."""
    base = ref.base
    if run.status != base.status or extra_messages(run.err, base.err, run.fault[0]) <= 0:
        return False
    begin, end = ref.segments[i]
    tail = [("relax", None)] + tokens(base.out[end:])
    for keep in range(end, begin - 1, -1):
        head = base.out[:keep]
        if not run.out.startswith(head):
            continue
        heads = [head]
        if reader_newline and keep > begin and not head.endswith("\n"):
            heads.append(head + "\n")
        if any(matches(run.out, tokens(h) + tail) for h in heads):
            return True
    return False


def byte_lost(run, ref):
    """The stream that is the fault-free one less exactly one byte, all else the same; None
    when there is none. Compared as the bytes written, directories unmarked, since a byte
    lost from a directory's name leaves that name unmarked."""
    base = ref.base
    if run.status != base.status:
        return None
    got = [raw(text, run.home, run.top) for text in (run.out, run.err)]
    want = [raw(text, run.home, run.top) for text in (base.out, base.err)]
    for k, name in enumerate(("standard output", "standard error")):
        other = 1 - k
        if one_byte_less(got[k], want[k]) and got[other] == want[other]:
            return name
    return None


def with_getcwd_moved(run):
    """The run with every "Error getcwd" line of its standard output moved to the head of
    its standard error, where it is judged as any other fault message, when its family is
    one the directory lookup reports; and whether there was one to move."""
    if run.fault[0] not in GETCWD_FAMILIES:
        return run, False
    found = GETCWD_LINE.findall(run.out)
    if not found:
        return run, False
    moved = copy.copy(run)
    moved.out = GETCWD_LINE.sub("", run.out)
    moved.err = "".join(found) + run.err
    return moved, True


def is_ended(run, ref):
    base = ref.base
    whole = run.out
    while whole.endswith("> "):
        whole = whole[:-2]
    if whole != "" and not whole.endswith("\n"):
        return False
    if len(run.out) == len(base.out) or not base.out.startswith(run.out):
        return False
    if not err_prefix_with_messages(run.err, base.err, run.fault[0]):
        return False
    if run.out == "":
        allowed = {1, ref.statuses[0]}
    else:
        k = len(echo_positions(run.out, SESSION))  # the line it stopped in or after, 1-based
        allowed = {ref.statuses[k - 1], ref.statuses[k]}
    return run.status in allowed


def judge(run, ref):
    """The outcome of a fault run, and a few words on it."""
    err = run.err
    if run.status is None:
        return "hang", run.note
    if run.status < 0:
        return "crash", f"killed by signal {-run.status}"
    if "ERROR: LeakSanitizer" in err and "ERROR: AddressSanitizer" not in err and (
            "runtime error:" not in err):
        return "leak", ""
    if "Sanitizer" in err or "runtime error:" in err:
        return "sanitizer", ""
    if SENTINEL + ": command not found" in err:
        return "body-ran", ""
    if run.report is None:
        return "wrong", "no report: the interpreter did not leave through exit()"
    if run.open_fds():
        return "fd-leak", "; ".join(run.open_fds())
    outcome, note = judge_output(run, ref)
    if run.children():
        # The executor's stop result leaves the children it already started for that line
        # unwaited, as documented; anywhere else a child left behind is lost.
        if outcome != "ended":
            return "unreaped", "; ".join(run.children())
        note = "children of the abandoned line left: " + "; ".join(run.children())
    return outcome, note


def lost_status_passed(run, ref):
    """A few words when the run failed the wait for a program's status and the next st=N
    that reads the `$?` of that line is not 1; "" otherwise. Within a line the waiter makes one
    waitpid per program, as each ends, and only then are the line's helpers reaped."""
    family, n, scope = run.fault
    if family != "waitpid" or scope != "main":
        return ""
    line = ref.line_of_call(family, n)
    if line < 0 or n - ref.prefixes[line].counts().get(family, 0) > programs_of(SESSION[line]):
        return ""
    reader = status_reader(line)
    spans = echo_positions(run.out, SESSION)
    if reader is None or reader >= len(spans):
        return ""
    end = spans[reader + 1][0] if reader + 1 < len(spans) else len(run.out)
    m = ST.search(run.out, spans[reader][1], end)
    if m is None or m.group(1) == "1":
        return ""
    return (f"line {line + 1} lost a program's status, yet line {reader + 1} reads "
            f"st={m.group(1)}")


def judge_output(run, ref):
    """The outcome of a run that left cleanly, judged by what it wrote and its status."""
    base = ref.base
    passed = lost_status_passed(run, ref)
    if passed:
        return "wrong", passed
    if (run.out, run.err, run.status) == (base.out, base.err, base.status):
        return "same", ""
    family, _, scope = run.fault
    if family == "write":
        stream = byte_lost(run, ref)
        if stream is not None:
            return "byte-lost", stream
    view, moved = with_getcwd_moved(run)
    for i in range(len(SESSION)):
        if is_reported(view, ref, i):
            return "reported", ""
    if moved:
        for i, entry in enumerate(SESSION):
            if runs_pwd(entry) and is_cut(view, ref, i):
                return "cut", f"line {i + 1}: Error getcwd in place of the directory"
    if scope == "child":
        programs = tuple(i for i, entry in enumerate(SESSION) if starts_program(entry))
        if is_dropped(view, ref, programs):
            return "dropped", "every line that starts a program"
        for i, entry in enumerate(SESSION):
            if feeds_from_builtin(entry) and is_cut(view, ref, i, reader_newline=True):
                return "cut", f"line {i + 1}: a helper lost the built-in's output"
    else:
        for i in range(len(SESSION)):
            if is_dropped(view, ref, (i,)):
                return "dropped", f"line {i + 1}"
    if is_ended(view, ref):
        return "ended", ""
    return "wrong", ""


# ---- reporting ---------------------------------------------------------------------------------

def short_diff(ref_text, run_text, name, limit=12):
    diff = list(difflib.unified_diff(ref_text.splitlines(), run_text.splitlines(),
                                     f"fault-free {name}", f"this run's {name}", n=1,
                                     lineterm=""))
    if len(diff) > limit:
        diff = diff[:limit] + [f"... ({len(diff) - limit} more diff lines)"]
    return diff


def symbolize(ostrel, trace):
    """The interpreter's frames of the first failed call in trace, innermost first, as
    "function file:line"."""
    offsets = []
    for line in (trace or "").splitlines()[1:]:
        if line.startswith("fault "):
            break
        m = re.match(r"(.*)\(\+(0x[0-9a-f]+)\)", line)
        if m and os.path.basename(m.group(1)) == os.path.basename(ostrel):
            offsets.append(hex(int(m.group(2), 16) - 1))  # return address: the call is before
    if not offsets or shutil.which("addr2line") is None:
        return []
    try:
        text = subprocess.run(["addr2line", "-f", "-C", "-e", ostrel] + offsets,
                              capture_output=True, text=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return []
    frames = []
    lines = text.splitlines()
    for func, where in zip(lines[0::2], lines[1::2]):
        if "fault_inject.cpp" in where or func in ("_start", "??"):
            continue
        where = re.sub(r".*/(src|tests)/", r"\1/", where.split(" ")[0])
        func = func.replace("(anonymous namespace)::", "").split("(")[0]
        frames.append(f"{func} {where}")
    return frames


def print_table(runs, rows):
    columns = GOOD + BAD
    width = max(len(c) for c in columns) + 1
    print("family".ljust(20) + "".join(c.rjust(width) for c in columns) + "total".rjust(width))
    for label, family, scope in rows:
        mine = [r for r in runs if r.fault[0] == family and r.fault[2] == scope]
        if scope == "child" and not mine:
            continue
        cells = [sum(1 for r in mine if r.outcome == c) for c in columns]
        print(label.ljust(20) + "".join(str(c).rjust(width) for c in cells) +
              str(len(mine)).rjust(width))


def ranges(numbers):
    """1,2,3,7 as "1-3,7"."""
    parts = []
    for n in sorted(numbers):
        if parts and parts[-1][1] == n - 1:
            parts[-1][1] = n
        else:
            parts.append([n, n])
    return ",".join(str(a) if a == b else f"{a}-{b}" for a, b in parts)


def print_groups(bad):
    """Bad runs gathered by family, scope, outcome and the innermost frames of the failed
    call."""
    groups = {}
    for run in bad:
        # The failing call's own line, and who called it.
        callers = [frame.split(" ")[0] for frame in run.frames[1:3]]
        site = " <- ".join(run.frames[:1] + callers) or "(no trace)"
        key = (run.fault[0], run.fault[2], run.outcome, site)
        groups.setdefault(key, []).append(run.fault[1])
    for (family, scope, outcome, site), ns in sorted(groups.items(),
                                                     key=lambda g: (g[0][:2], g[1])):
        where = " in children" if scope == "child" else ""
        print(f"{len(ns):5d} {outcome:<9} {family}:{ranges(ns)}{where}")
        print(f"      at {site}")


def print_bad(run, ref):
    family, n, scope = run.fault
    if scope == "child":
        where = "in every child"
    else:
        line = ref.line_of_call(family, n)
        where = "start-up" if line < 0 else f"line {line + 1}: {SESSION[line][0]}"
    print(f"{run.name()} {run.outcome} ({where}){': ' + run.detail if run.detail else ''}")
    if run.frames:
        print("  failed call: " + " <- ".join(run.frames[:4]))
    if run.status != ref.base.status:
        status = "none (timed out)" if run.status is None else run.status
        print(f"  status {status}, fault-free {ref.base.status}")
    for text in short_diff(ref.base.out, run.out, "stdout") + short_diff(
            ref.base.err, run.err, "stderr"):
        print("  " + text)


def check_base(base, again):
    problems = session_problems(SESSION)
    if base.status != 3:
        problems.append(f"status {base.status}, where the session ends with exit 3")
    if "Sanitizer" in base.err or "runtime error:" in base.err or SENTINEL in base.err:
        problems.append("standard error:\n" + base.err)
    if base.report is None:
        problems.append("no report")
    elif base.open_fds():
        problems.append("open descriptors: " + "; ".join(base.open_fds()))
    elif base.children():
        problems.append("children left: " + "; ".join(base.children()))
    # Waits (ppoll, sigsuspend) are counted too, but how many a run makes depends on when its
    # input and its children come: only the families the sweep fails must match.
    def swept(run):
        return {family: n for family, n in run.counts().items() if family in FAMILIES}

    if (base.out, base.err, base.status, swept(base)) != (
            again.out, again.err, again.status, swept(again)):
        problems.append("two fault-free runs differ: the session is not deterministic")
    if len(echo_positions(base.out, SESSION)) != len(SESSION):
        problems.append("the output does not echo every line of the session")
    return problems


def make_reference(run_all):
    """The runs every fault run is judged against, and what is wrong with the fault-free
    one (the reference is None then). run_all takes a list of (entries, fault) and returns
    their runs in order."""
    base, again = run_all([(SESSION, None)] * 2)
    problems = check_base(base, again)
    if problems:
        return None, problems
    dropped = [(i,) for i in range(len(SESSION))]
    dropped.append(tuple(i for i, entry in enumerate(SESSION) if starts_program(entry)))
    variants = dict(zip(dropped, run_all([(without(d), None) for d in dropped])))
    prefixes = run_all([(SESSION[:i], None) for i in range(len(SESSION))])
    return Reference(base, variants, prefixes), []


def choose_jobs(durations, driver_cpu, cores):
    """Runs at a time for the sweep, from the fault-free runs made before it: each took a
    median of w seconds and cost this driver p seconds of its own CPU time. Python runs one
    of its threads at a time, so the driver keeps at most about w / p runs going. More do
    not go faster; they make every run wait for the driver, whose own cost per run then
    grows (threads contending, more of /proc to scan for what each run left): on 15 cores,
    15 jobs cost it several times the CPU of 2 and took longer, the more so on a loaded
    machine. Never more than the cores, never fewer than one."""
    if not durations or driver_cpu <= 0:
        return min(cores, 2)
    per_run = driver_cpu / len(durations)
    return max(1, min(cores, round(statistics.median(durations) / per_run)))


class Progress:
    """Runs done of a sweep's total: one line rewritten in place on a terminal, otherwise a
    line at every tenth of the way, so that a log shows the sweep moving too."""

    def __init__(self, label, total, out=sys.stdout):
        self.label, self.total, self.out = label, total, out
        self.done = 0
        self.tty = out.isatty()
        self.shown_tenths = 0
        self.show()

    def show(self):
        text = f"{self.label}: {self.done} of {self.total}"
        if self.tty:
            self.out.write("\r" + text + ("\n" if self.done == self.total else ""))
        else:
            tenths = self.done * 10 // self.total if self.total else 10
            if self.done == 0 or (self.done != self.total and tenths == self.shown_tenths):
                return
            self.shown_tenths = tenths
            self.out.write(f"{text} ({tenths * 10}%)\n")
        self.out.flush()

    def step(self):
        self.done += 1
        self.show()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ostrel", required=True, help="the ostrel_fault binary")
    parser.add_argument("--jobs", type=int, default=None,
                        help="runs at a time (default: chosen from the fault-free runs, "
                        "at most the CPU count)")
    parser.add_argument("--families", default=",".join(FAMILIES),
                        help="comma-separated families to sweep (default: all)")
    parser.add_argument("--max-n", type=int, default=None,
                        help="fail at most the first N calls of each family")
    parser.add_argument("--child-n", type=int, default=2,
                        help="also fail calls 1..N of each family in every child (0: none)")
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="seconds before a run counts as a hang")
    parser.add_argument("--verbose", action="store_true", help="print every run's outcome")
    args = parser.parse_args()

    ostrel = os.path.abspath(args.ostrel)
    families = [f for f in args.families.split(",") if f]
    unknown = [f for f in families if f not in FAMILIES]
    if unknown or not families:
        parser.error(f"unknown families: {','.join(unknown)} (known: {','.join(FAMILIES)})")
    if not os.access(ostrel, os.X_OK):
        parser.error(f"not an executable: {args.ostrel}")
    cores = os.cpu_count() or 2
    started = time.monotonic()
    durations = []

    def timed_run(entries, fault):
        start = time.monotonic()
        run = run_session(ostrel, entries, fault, args.timeout)
        durations.append(time.monotonic() - start)
        return run

    def sweep(pool, plan, label=None):
        futures = [pool.submit(timed_run, entries, fault) for entries, fault in plan]
        if label is not None:
            progress = Progress(label, len(futures))
            for _ in concurrent.futures.as_completed(futures):
                progress.step()
        return [f.result() for f in futures]

    # The fault-free runs two at a time, which crowds neither the machine nor this driver:
    # they measure what a run costs, for choosing the job count of the sweep.
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs or min(cores, 2)) as pool:
        cpu_before = time.process_time()
        ref, problems = make_reference(functools.partial(sweep, pool))
        driver_cpu = time.process_time() - cpu_before
    if problems:
        print("the fault-free run is not clean:\n" + "\n".join(problems))
        print("0 passed, 1 failed")
        return 1
    jobs = max(1, args.jobs) if args.jobs else choose_jobs(durations, driver_cpu, cores)

    counts = ref.base.counts()
    print("calls in the session: " +
          ", ".join(f"{f} {counts.get(f, 0)}" for f in FAMILIES))
    plan = []
    for family in families:
        total = counts.get(family, 0)
        if args.max_n is not None:
            total = min(total, args.max_n)
        plan += [(SESSION, (family, n, "main")) for n in range(1, total + 1)]
    for family in families:
        plan += [(SESSION, (family, n, "child")) for n in range(1, args.child_n + 1)]
    why = ""
    if not args.jobs:
        why = (f" (for {cores} cores: a fault-free run took "
               f"{statistics.median(durations) * 1000:.0f} ms, and "
               f"{driver_cpu * 1000 / len(durations):.0f} ms of this driver's CPU time)")
    print(f"{len(plan)} fault runs on {jobs} jobs{why}")
    sys.stdout.flush()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        runs = sweep(pool, plan, "fault runs")

    for run in runs:
        run.outcome, run.detail = judge(run, ref)
        if args.verbose:
            missed = " (fault missed)" if run.report and "fault missed" in run.report else ""
            print(f"{run.name()} {run.outcome} {run.detail}{missed}")
    elapsed = time.monotonic() - started
    print()
    rows = [(f, f, "main") for f in families]
    rows += [(f"{f} (children)", f, "child") for f in families]
    print_table(runs, rows)
    bad = [r for r in runs if r.outcome in BAD]
    if bad:
        for run in bad:
            run.frames = symbolize(ostrel, run.trace)
        print()
        print("bad runs by failed call:")
        print_groups(bad)
        print()
        print("bad runs:")
        for run in bad:
            print_bad(run, ref)
    print()
    print(f"{len(runs)} runs in {elapsed:.1f} s on {jobs} jobs")
    print(f"{len(runs) - len(bad)} passed, {len(bad)} failed")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
