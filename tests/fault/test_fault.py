#!/usr/bin/env python3
"""Checks of the fault injector and of the sweep's judge, against a built ostrel_fault.

    python3 tests/fault/test_fault.py --ostrel build-fault/ostrel_fault

The injector rows run small sessions and read the report. The judge rows take the sweep's own
reference runs and alter them the way a fault would (a signal, a sanitizer report, a dropped
line, a cut write...), so a judge that lets a bad run pass, or fails a good one, shows here
rather than as a silent gap in the sweep.
"""

import argparse
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sweep  # noqa: E402

OSTREL = None  # set from --ostrel


def line_index(text):
    return next(i for i, entry in enumerate(sweep.SESSION) if entry[0] == text)


class InjectorTest(unittest.TestCase):
    def run_lines(self, lines, fault=None, **kwargs):
        return sweep.run_session(OSTREL, [[line] for line in lines], fault, **kwargs)

    def test_counts_and_hits(self):
        # (session, fault, status, lines the report must hold)
        rows = [
            (["exit 3"], None, 3, [f"calls {family} " for family in sweep.FAMILIES]),
            (["exit 3"], ("alloc", 1, "main"), 1, ["calls alloc 1", "fault hit"]),
            (["exit 3"], ("fork", 1000, "main"), 3, ["fault missed"]),
            # A program's child sets up its descriptors with plain system calls, outside the
            # wrapped code: no dup is counted or failed for it, in the interpreter or in a child...
            (["/bin/echo hi", "exit 3"], ("dup", 1, "main"), 3, ["calls dup 0", "fault missed"]),
            (["/bin/echo hi", "exit 3"], ("dup", 1, "child"), 3, ["calls dup 0", "fault missed"]),
            # ...but a helper child runs the interpreter's own code: with the child scope its
            # first read fails, and the interpreter's own counts stay.
            (["pwd | /bin/cat", "exit 3"], ("read", 1, "child"), 3, ["calls read 0", "fault hit"]),
        ]
        for lines, fault, status, expected in rows:
            with self.subTest(lines=lines, fault=fault):
                run = self.run_lines(lines, fault)
                self.assertEqual(run.status, status, run.err)
                self.assertIsNotNone(run.report)
                for text in expected:
                    self.assertIn(text, run.report)

    def test_trace_names_the_failed_call(self):
        # The first getcwd builds the prompt, the second is pwd's, which then prints no path.
        run = self.run_lines(["pwd", "exit 3"], ("getcwd", 2, "main"))
        self.assertNotIn(f"$ pwd\n{sweep.RUN_MARK}\n", run.out)
        self.assertTrue(run.trace.startswith("fault getcwd:2 pid "), run.trace)
        self.assertEqual(run.trace.count("fault "), 1)

    def test_refuses_bad_settings(self):
        rows = [
            {"OSTREL_FAULT": "alloc"},
            {"OSTREL_FAULT": "alloc:0"},
            {"OSTREL_FAULT": "alloc:3x"},
            {"OSTREL_FAULT": "alloc:-1"},
            {"OSTREL_FAULT": "free:1"},
            {"OSTREL_FAULT_SCOPE": "children"},
            {"OSTREL_FAULT_SCOPE": "editors"},
            {"OSTREL_FAULT_SIGNAL": "HUP"},
            {"OSTREL_FAULT_SIGNAL": "HUP:read"},
            {"OSTREL_FAULT_SIGNAL": "HUP:read:0"},
            {"OSTREL_FAULT_SIGNAL": "HUP:free:1"},
            {"OSTREL_FAULT_SIGNAL": "SIGNOPE:read:1"},
            {"OSTREL_FAULT_SIGNAL": "SIG:read:1"},
        ]
        for env in rows:
            with self.subTest(env=env):
                run = self.run_lines(["exit 3"], extra_env=env)
                self.assertEqual(run.status, 2)
                self.assertIn("ostrel_fault: ", run.err)
                self.assertEqual(run.out, "")

    def test_control_variables_are_hidden(self):
        with tempfile.TemporaryDirectory() as top:
            run = self.run_lines(["export", "exit 3"], ("fork", 1000, "main"),
                                 extra_env={"OSTREL_FAULT_SCOPE": "",
                                            "OSTREL_FAULT_SIGNAL": "USR1:fork:1000",
                                            "OSTREL_FAULT_LOG": os.path.join(top, "log")})
        self.assertNotIn("OSTREL_FAULT", run.out)
        self.assertIn('declare -x USER="tester"', run.out)

    def test_signal_point(self):
        # SIGWINCH changes nothing on piped input; the first read of it is at the prompt.
        rows = [("WINCH:read:1", "signal hit"), ("SIGWINCH:read:1", "signal hit"),
                ("WINCH:read:1000", "signal missed")]
        for setting, outcome in rows:
            with self.subTest(setting=setting):
                run = self.run_lines(["exit 3"], extra_env={"OSTREL_FAULT_SIGNAL": setting})
                self.assertEqual(run.status, 3, run.err)
                self.assertIn(outcome, run.report)
                hit = (run.trace or "").startswith("signal WINCH before read:1 pid ")
                self.assertEqual(hit, outcome == "signal hit", run.trace)

    def test_report_lists_open_descriptors(self):
        read_end, write_end = os.pipe()
        try:
            run = self.run_lines(["exit 3"], pass_fds=(write_end,))
        finally:
            os.close(read_end)
            os.close(write_end)
        self.assertIn(f"fd {write_end} -> pipe:", run.report)
        self.assertEqual(run.open_fds(), [line for line in run.report.splitlines()
                                          if line.startswith("fd ")])

    def test_report_lists_unreaped_children(self):
        self.assertEqual(self.run_lines(["/bin/echo hi", "exit 3"]).children(), [])
        # A relay holds what env wrote when the line stops the interpreter: by exit, or by
        # the pipe after env's failing (the relay's own two come first). It is reaped all
        # the same.
        rows = [
            (["env | exit 3"], None, 3),
            (["env | /bin/cat | /bin/cat"], ("pipe", 3, "main"), 0),
        ]
        for lines, fault, status in rows:
            with self.subTest(lines=lines, fault=fault):
                run = self.run_lines(lines, fault)
                self.assertEqual(run.status, status, run.err)
                self.assertIn("calls fork 1\n", run.report)
                if fault is not None:
                    self.assertIn("fault hit", run.report)
                self.assertEqual(run.children(), [], run.report)
        # A stand-in that forks a child, waits for it to end but leaves it unreaped
        # (WNOWAIT), then becomes the interpreter, which inherits the zombie.
        with tempfile.TemporaryDirectory() as top:
            fake = os.path.join(top, "fake")
            with open(fake, "w") as f:
                f.write(f"#!{sys.executable}\n"
                        "import os\n"
                        "child = os.fork()\n"
                        "if child == 0:\n"
                        "    os._exit(0)\n"
                        "os.waitid(os.P_PID, child, os.WEXITED | os.WNOWAIT)\n"
                        f"os.execv({OSTREL!r}, [{OSTREL!r}])\n")
            os.chmod(fake, 0o755)
            run = sweep.run_session(fake, [["exit 3"]])
        self.assertEqual(run.status, 3, run.err)
        children = run.children()
        self.assertEqual(len(children), 1, run.report)
        self.assertRegex(children[0], r"^child \d+ Z$")


class HangTest(unittest.TestCase):
    def test_timeout_kills_the_whole_session(self):
        # A stand-in interpreter that leaves a process in a group of its own, as the
        # interpreter's helpers do, then never ends.
        with tempfile.TemporaryDirectory() as top:
            pid_file = os.path.join(top, "pid")
            fake = os.path.join(top, "fake")
            with open(fake, "w") as f:
                f.write("#!/bin/sh\n"
                        f"{sys.executable} -c 'import os, time; os.setpgid(0, 0); "
                        f"time.sleep(300)' &\n"
                        f"echo $! > {pid_file}\n"
                        "exec sleep 300\n")
            os.chmod(fake, 0o755)
            run = sweep.run_session(fake, [["exit 3"]], ("alloc", 1, "main"), timeout=1)
            self.assertIsNone(run.status)
            with open(pid_file) as f:
                pid = int(f.read())
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and alive(pid):
                time.sleep(0.05)
            self.assertFalse(alive(pid), "the run left a process behind")


# ---- signal points ------------------------------------------------------------------------

HANG = 30.0  # seconds: only a run that hangs takes this long

class Call:
    """One call of the injector's log (OSTREL_FAULT_LOG): what it was, and what it returned
    (None while it has not returned)."""

    def __init__(self, family, n, words):
        self.family, self.n, self.words = family, n, words
        self.result = None

    def point(self):
        return f"{self.family}:{self.n}"

    def on_input(self):
        return "input" in self.words

    def waits(self):
        return "waits" in self.words

    def path(self):
        return " ".join(self.words[1:]) if self.words[:1] == ["path"] else None


def read_log(path):
    calls = {}
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    for line in lines:
        parts = line.split()
        if len(parts) >= 3 and parts[0] == "call":
            calls[(parts[1], parts[2])] = Call(parts[1], int(parts[2]), parts[3:])
        elif len(parts) == 5 and parts[0] == "done" and (parts[1], parts[2]) in calls:
            calls[(parts[1], parts[2])].result = int(parts[4])
    return list(calls.values())  # in the order the calls began


def input_wait(calls):
    """The first call that may wait for input once the last byte the interpreter got was
    read: a read of the input, or a ppoll of it that may block."""
    last = -1
    for i, call in enumerate(calls):
        if call.family == "read" and call.on_input() and (call.result or 0) > 0:
            last = i
    for call in calls[last + 1:]:
        if call.on_input() and (call.family == "read" or
                                call.family == "ppoll" and call.waits()):
            return call
    return None


def input_call_after(count):
    """The first call on the input, a read or a ppoll of it, once count bytes of it
    were read: with more bytes waiting, the interpreter may read on without a wait."""
    def find(calls):
        got = 0
        for call in calls:
            if got >= count and call.on_input() and call.family in ("read", "ppoll"):
                return call
            if call.family == "read" and call.on_input():
                got += call.result or 0
        return None
    return find


def program_wait(calls):
    """The waiter's wait: the first call after the last start of a child that may block."""
    forks = [i for i, call in enumerate(calls) if call.family == "fork"]
    for call in calls[forks[-1] + 1:] if forks else []:
        if call.family in ("waitpid", "sigsuspend", "ppoll") and call.waits():
            return call
    return None


def fifo_open(calls):
    return next((c for c in calls if c.family == "open" and
                 os.path.basename(c.path() or "") == "fifo"), None)


class Live:
    """ostrel_fault on pipes in a fresh directory, its input open until close_input, so that
    only a signal or the session itself ends it; its report, trace and log (OSTREL_FAULT_LOG)
    are kept beside that directory. A context manager: leaving it ends whatever is left of the
    run and removes it all."""

    def __init__(self, extra_env=None, prepare=None):
        self.top = os.path.realpath(tempfile.mkdtemp(prefix="ostrel-signal-"))
        self.home = os.path.join(self.top, "run")
        os.mkdir(self.home)
        if prepare is not None:
            prepare(self.home)
        self.report = os.path.join(self.top, "report")
        self.trace_path = os.path.join(self.top, "trace")
        self.log = os.path.join(self.top, "log")
        env = sweep.session_env(self.home, self.report, self.trace_path)
        env["OSTREL_FAULT_LOG"] = self.log
        env.update(extra_env or {})
        self.proc = subprocess.Popen([OSTREL], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=self.home, env=env,
                                     start_new_session=True)
        self.pid = self.proc.pid
        self.streams = {self.proc.stdout.fileno(): bytearray(),
                        self.proc.stderr.fileno(): bytearray()}
        self.open_streams = set(self.streams)
        self.mark = 0
        self.status = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close_input()
        sweep.end_session(self.pid)
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()
        shutil.rmtree(self.top, ignore_errors=True)

    @property
    def prompt(self):
        return f"{self.home}$ "

    @property
    def out(self):
        return self.streams[self.proc.stdout.fileno()].decode(errors="replace")

    @property
    def err(self):
        return self.streams[self.proc.stderr.fileno()].decode(errors="replace")

    def send(self, text):
        self.proc.stdin.write(text.encode())
        self.proc.stdin.flush()

    def close_input(self):
        if not self.proc.stdin.closed:
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass

    def pump(self, timeout):
        """Reads what the output pipes hold, waiting up to timeout for some."""
        if not self.open_streams:
            return
        ready, _, _ = select.select(list(self.open_streams), [], [], timeout)
        for fd in ready:
            data = os.read(fd, 65536)
            if data:
                self.streams[fd] += data
            else:
                self.open_streams.discard(fd)

    def expect(self, text, timeout=HANG):
        """Waits for text on standard output after the mark, and moves the mark past it;
        False when output ended first or nothing came in time (a hang)."""
        deadline = time.monotonic() + timeout
        while True:
            at = self.out.find(text, self.mark)
            if at != -1:
                self.mark = at + len(text)
                return True
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.stdout.fileno() not in self.open_streams:
                return False
            self.pump(left)

    def wait_exit(self, timeout=HANG):
        """The exit status (negative: the signal that ended it), once every output has
        ended; None on a hang."""
        deadline = time.monotonic() + timeout
        while self.open_streams and time.monotonic() < deadline:
            self.pump(deadline - time.monotonic())
        try:
            self.status = self.proc.wait(max(0.0, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            return None
        return self.status

    def trace(self):
        return read_text(self.trace_path)

    def report_text(self):
        return read_text(self.report)

    def calls(self):
        return read_log(self.log)

    def left(self):
        """Live processes of the run's session."""
        return [pid for pid in sweep.session_pids(self.pid) if alive(pid)]

    def describe(self):
        frames = "\n  ".join(sweep.symbolize(OSTREL, self.trace()))
        return (f"stdout:\n{self.out}\nstderr:\n{self.err}\n"
                f"signal point: {self.trace().partition(chr(10))[0]}\n  {frames}")


def with_fifo(home):
    os.mkfifo(os.path.join(home, "fifo"))


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class CompletionFaultTest(unittest.TestCase):
    """Each allocation that Tab makes failing in turn (piped input goes through the line
    editor, Tab and all): said, and the line runs as typed."""

    def test_a_failing_tab_is_said_and_the_line_runs_as_typed(self):
        with tempfile.TemporaryDirectory() as top:
            with open(os.path.join(top, "old notes.txt"), "w"):
                pass
            lines = [[f"echo {top}/ol\t"], ["echo after"], ["exit 3"]]
            ref = sweep.run_session(OSTREL, lines, extra_env={"OSTREL_FAULT_SCOPE": "editor"})
            self.assertEqual(ref.status, 3, ref.err)
            self.assertIn(f"\n{top}/old notes.txt\n", ref.out)
            self.assertEqual(ref.err, "")
            count = ref.counts()["alloc"]  # the editor's calls only, in this scope
            self.assertGreater(count, 0)
            for n in range(1, count + 1):
                with self.subTest(n=n):
                    run = sweep.run_session(OSTREL, lines, ("alloc", n, "editor"))
                    self.assertIn("fault hit", run.report or "", run.err)
                    self.assertEqual(run.status, 3, run.err)
                    self.assertEqual(run.err, "ostrel: malloc failed\n")
                    self.assertIn(f"\n{top}/ol\n", run.out)
                    self.assertIn("\nafter\n", run.out)
                    self.assertEqual(run.open_fds(), [])


class SignalPointTest(unittest.TestCase):
    """A signal that lands right before a wait, an open or a read is not lost: the wait still
    ends, and the interpreter does what the signal asks. Each point is found in a run first
    (the injector's log), then the signal is sent there in a run of its own."""

    def point_after(self, text, find, prepare=None):
        """The call find picks in a run of text with the input then closed."""
        with Live(prepare=prepare) as run:
            run.send(text)
            run.close_input()
            self.assertEqual(run.wait_exit(), 0, run.describe())
            call = find(run.calls())
        self.assertIsNotNone(call, f"no such call in the run of {text!r}")
        return call

    def program_point(self):
        """The waiter's wait for `sleep 1000`; the sleep is ended once the wait has begun, so
        that the calls before it are those of a program that runs on."""
        with Live() as run:
            run.send("sleep 1000\n")
            deadline = time.monotonic() + HANG
            while (call := program_wait(run.calls())) is None and time.monotonic() < deadline:
                time.sleep(0.01)  # the log has no event to wait on; the deadline is for a hang
            self.assertIsNotNone(call, "no wait for the program began\n" + run.describe())
            started = [c for c in run.calls() if c.family == "fork"][-1].result
            os.kill(started, signal.SIGKILL)
            run.close_input()
            self.assertIsNotNone(run.wait_exit(), run.describe())
        return call

    def signalled(self, name, call, prepare=None):
        return Live({"OSTREL_FAULT_SIGNAL": f"{name}:{call.point()}"}, prepare)

    def assert_sent(self, run, name, call):
        self.assertIn(f"signal {name} before {call.point()} pid {run.pid}\n", run.trace())

    def assert_ended_by(self, run, name):
        self.assertEqual(run.wait_exit(), -signal.Signals[f"SIG{name}"], run.describe())
        self.assertNotIn("ran", run.out.splitlines(), "a line after the signal ran")
        self.assertEqual(run.err, "")

    def assert_ends_cleanly(self, run):
        run.send("exit 3\n")
        run.close_input()
        self.assertEqual(run.wait_exit(), 3, run.describe())
        self.assertIn("signal hit", run.report_text())
        report = run.report_text().splitlines()
        self.assertEqual([line for line in report if line.startswith(("fd ", "child "))], [])

    def test_ending_signal_before_the_wait_for_a_line(self):
        # Ends the interpreter at once: with nothing more to read, where only the signal can
        # end the wait, and with a line waiting, which must not run.
        for before in ("", "echo ready\n"):
            for waiting in ("", "echo ran\n"):
                call = (self.point_after(before, input_wait) if waiting == "" else
                        self.point_after(before + waiting, input_call_after(len(before))))
                for name in ("TERM", "HUP"):
                    with self.subTest(signal=name, before=before, waiting=waiting):
                        with self.signalled(name, call) as run:
                            run.send(before + waiting)
                            self.assert_ended_by(run, name)
                            self.assert_sent(run, name, call)
                            self.assertEqual(run.left(), [])

    def fifo_point(self):
        """The open of the FIFO, found while this process holds its other end, so that the
        open finds a peer at once."""
        readers = []

        def with_fifo_and_reader(home):
            with_fifo(home)
            readers.append(os.open(os.path.join(home, "fifo"), os.O_RDONLY | os.O_NONBLOCK))

        try:
            return self.point_after("echo x > fifo\n", fifo_open, with_fifo_and_reader)
        finally:
            for fd in readers:
                os.close(fd)

    def test_sigint_gives_up_the_line(self):
        # SIGINT right before the wait for a body line gives the body up and drops its
        # command; before the open of a FIFO with no peer, gives the open up; before the wait
        # for a program, ends it with it. Then the prompt comes back and the next line runs.
        rows = [
            ("cat << E", lambda: self.point_after("cat << E\n", input_wait), None,
             "echo next", "next", "the body is still read"),
            ("echo x > fifo", self.fifo_point, with_fifo, "echo next", "next",
             "the open still waits"),
            ("sleep 1000", self.program_point, None, "echo st=$?", "st=130",
             "the program still runs"),
        ]
        for line, find, prepare, then, output, stuck in rows:
            with self.subTest(line=line):
                call = find()
                with self.signalled("INT", call, prepare) as run:
                    run.send(line + "\n")
                    self.assertTrue(run.expect(line + "\n"), run.describe())
                    self.assertTrue(run.expect(run.prompt), stuck + "\n" + run.describe())
                    run.send(then + "\n")
                    self.assertTrue(run.expect(f"{then}\n{output}\n{run.prompt}"),
                                    run.describe())
                    self.assert_sent(run, "INT", call)
                    self.assert_ends_cleanly(run)
                    self.assertEqual(run.err, "")

    def test_sighup_before_the_wait_for_a_program(self):
        # The program gets it too: nothing of the session is left once the interpreter ended.
        call = self.program_point()
        with self.signalled("HUP", call) as run:
            run.send("sleep 1000\necho ran\n")
            self.assert_ended_by(run, "HUP")
            self.assert_sent(run, "HUP", call)
            deadline = time.monotonic() + HANG
            while run.left() and time.monotonic() < deadline:
                time.sleep(0.01)  # a process of the session is reaped by init once it died
            self.assertEqual(run.left(), [], "the program did not get the signal")


class TerminalSession:
    """ostrel_fault on a terminal of its own, typed at as a person does; ended by its
    session's process ids when closed."""

    def __init__(self, fault):
        self.top = tempfile.mkdtemp(prefix="ostrel-fault-")
        home = os.path.realpath(self.top)
        env = {"PATH": sweep.PATH, "HOME": home, "USER": "tester", "TERM": "dumb",
               "INPUTRC": "/dev/null", "LC_ALL": "C", "ASAN_OPTIONS": "detect_leaks=0",
               "OSTREL_FAULT": f"{fault[0]}:{fault[1]}"}
        if fault[2] == "child":
            env["OSTREL_FAULT_SCOPE"] = "child"
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(home)
                os.execve(OSTREL, [OSTREL], env)
            finally:
                os._exit(127)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 500, 0, 0))
        self.prompt = home + "$ "
        self.shown = ""
        self.mark = 0

    def line(self, text):
        os.write(self.fd, text.encode() + b"\r")

    def expect(self, text, timeout=20.0):
        """Waits for text after the read mark and moves the mark past it; False when it does
        not come in time (a hang) or the terminal's output ends first."""
        deadline = time.monotonic() + timeout
        while text not in self.shown[self.mark:]:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return False
            try:
                data = os.read(self.fd, 65536)
            except OSError:  # EIO: nothing has the terminal open any more
                return False
            self.shown += data.decode(errors="replace").replace("\r", "")
        self.mark = self.shown.index(text, self.mark) + len(text)
        return True

    def close(self):
        sweep.end_session(self.pid)
        os.waitpid(self.pid, 0)
        os.close(self.fd)
        shutil.rmtree(self.top, ignore_errors=True)


class TostopTest(unittest.TestCase):
    """A helper lives in a process group of its own, in the terminal's background. With
    `stty tostop` a message it writes to the terminal must not stop it, or the command it
    holds data for waits for it forever."""

    def test_a_helpers_message_does_not_hang_the_line(self):
        big = ["export X=xxxxxxxxxx"] + ["export X=$X$X$X$X$X$X$X$X$X$X"] * 3
        big += ["export BIG=$X$X$X$X$X$X$X"]  # 70,000 bytes: more than a pipe holds
        rows = [
            # (what, fault, lines before, the line and its body, the helper's message)
            ("the relay of a built-in's output has no memory", ("alloc", 1, "child"), [],
             ["pwd | cat"], "ostrel: malloc failed\n"),
            ("the feeder of a long body fails to write", ("write", 1, "child"), big,
             ["cat << EOF | wc -c", "$BIG", "EOF"], "ostrel: write: Input/output error\n"),
        ]
        for what, fault, setup, lines, message in rows:
            with self.subTest(what):
                sh = TerminalSession(fault)
                try:
                    self.assertTrue(sh.expect(sh.prompt), sh.shown)
                    for text in setup + ["stty tostop"]:
                        sh.line(text)
                        self.assertTrue(sh.expect(text + "\n" + sh.prompt), sh.shown)
                    for text in lines:
                        sh.line(text)
                    self.assertTrue(sh.expect(message), "no message: " + sh.shown[-300:])
                    self.assertTrue(sh.expect(sh.prompt), "the line hangs: " + sh.shown[-300:])
                    sh.line("echo al''ive")
                    self.assertTrue(sh.expect("\nalive\n" + sh.prompt), sh.shown[-300:])
                finally:
                    sh.close()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class JudgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        def run_all(plan):
            return [sweep.run_session(OSTREL, entries, fault) for entries, fault in plan]

        cls.ref, problems = sweep.make_reference(run_all)
        if problems:
            raise AssertionError("\n".join(problems))

    def altered(self, fault=("alloc", 1, "main"), source=None, **changes):
        base = source or self.ref.base
        run = sweep.Run(fault, base.out, base.err, base.status, base.report, "", home=base.home,
                        top=base.top)
        for name, value in changes.items():
            setattr(run, name, value)
        return run

    def dropped(self, text, err_extra, fault=("read", 1, "main"), prompts=0, st=None):
        """The variant without line text, as the run that dropped it would look; st is a
        replacement made in the first st=N after the line."""
        i = line_index(text)
        variant = self.ref.variants[(i,)]
        head, tail = variant.out.split("$ unset\n")
        if st is not None:
            tail = tail.replace(*st, 1)
        out = head + f"$ {text}\n" + "> " * prompts + tail
        return self.altered(fault, variant, out=out, err=err_extra + variant.err)

    def test_outcomes(self):
        base = self.ref.base
        cut_at = base.out.index("quoted tester") + len("quoted tes")
        # env's status lost: $? reads 1 in the echo after it
        lost = base.out.replace("[hello world] st=0", "[hello world] st=1", 1)
        line7_end = self.ref.spans[line_index("echo first > out")][1]
        # The first waitpid of a line waits for its first program; a helper is reaped after.
        wait_cat = self.first_wait("export | cat")
        wait_out = self.first_wait("cat < out")
        waited = "ostrel: waitpid: Invalid argument\n" + base.err
        body_lost = base.out.replace("user tester [] st=0", "user tester [] st=1", 1)
        rows = [
            ("fault-free", self.altered(), "same"),
            ("timed out", self.altered(status=None), "hang"),
            ("signal", self.altered(status=-11), "crash"),
            ("leak report", self.altered(
                err=base.err + "==7==ERROR: LeakSanitizer: detected memory leaks\n"
                "SUMMARY: AddressSanitizer: 8 byte(s) leaked in 1 allocation(s).\n"), "leak"),
            ("address report", self.altered(
                err=base.err + "==7==ERROR: AddressSanitizer: heap-use-after-free\n"),
             "sanitizer"),
            ("undefined behaviour", self.altered(
                err=base.err + "src/a.cpp:3:5: runtime error: signed integer overflow\n"),
             "sanitizer"),
            ("body line ran", self.altered(
                err="ostrel: bodyline_ran_as_command: command not found\n" + base.err),
             "body-ran"),
            ("open descriptor", self.altered(report=base.report + "fd 5 -> /tmp/x\n"),
             "fd-leak"),
            ("zombie child", self.altered(report=base.report + "child 4242 Z\n"), "unreaped"),
            ("running child", self.altered(report=base.report + "child 4242 S\n"), "unreaped"),
            ("children not listed", self.altered(
                report=base.report + "child listing failed: Permission denied\n"), "unreaped"),
            ("no report", self.altered(report=None), "wrong"),
            ("one byte lost", self.altered(out=base.out.replace("quoted", "uoted", 1)), "wrong"),
            ("status changed", self.altered(status=0), "wrong"),
            ("status lost and reported", self.altered(
                ("waitpid", 1, "main"), out=lost,
                err="ostrel: waitpid: Invalid argument\n" + base.err), "reported"),
            ("status lost silently", self.altered(("waitpid", 1, "main"), out=lost), "wrong"),
            ("a message and nothing else", self.altered(
                ("waitpid", 3, "main"), err="ostrel: waitpid: Invalid argument\n" + base.err),
             "reported"),
            # A lost status never reads as 0 where the session prints $? next.
            ("status lost, $? left at 0", self.altered(("waitpid", wait_cat, "main"),
                                                       err=waited), "wrong"),
            ("status lost, $? left at 0 silently", self.altered(("waitpid", wait_cat, "main")),
             "wrong"),
            ("status lost, the body reads $? 0", self.altered(("waitpid", wait_out, "main"),
                                                              err=waited), "wrong"),
            ("status lost, the body reads $? 1", self.altered(
                ("waitpid", wait_out, "main"), out=body_lost, err=waited), "reported"),
            ("a helper's reap failed, then succeeded", self.altered(
                ("waitpid", wait_cat + 1, "main")), "same"),
            ("last newline of standard error lost", self.altered(
                ("write", 492, "main"), err=base.err[:-1]), "byte-lost"),
            # A failed probe drops `cat < out`; $? then reads 1 in the body that follows.
            ("dropped", self.dropped("cat < out", "ostrel: out: Permission denied\n",
                                     st=("st=0", "st=1")), "dropped"),
            ("dropped silently", self.dropped("cat < out", ""), "wrong"),
            ("dropped, $? made up", self.dropped("cat < out", "ostrel: malloc failed\n",
                                                 st=("st=0", "st=5")), "wrong"),
            ("dropped, $? of 1 before the line", self.altered(
                ("read", 1, "main"), out=self.dropped("cat < out", "").out.replace(
                    "st=0", "st=1", 1), err="ostrel: out: Permission denied\n" + base.err),
             "wrong"),
            ("dropped with another message", self.dropped(
                "cat < out", "ostrel: cat: command not found\n"), "wrong"),
            ("here-document dropped after two body lines", self.dropped(
                "cat << EOF", "ostrel: malloc failed\n", prompts=2), "dropped"),
            # The interpreter's own output routines never stop a line or say a write failed.
            ("cut write", self.altered(
                ("write", 9, "main"), out=base.out[:cut_at] + base.out[base.out.index(
                    "\n", cut_at) + 1:], err="ostrel: write: Input/output error\n" + base.err),
             "wrong"),
            ("cut write without a message", self.altered(
                ("write", 9, "main"), out=base.out[:cut_at] + base.out[base.out.index(
                    "\n", cut_at) + 1:]), "wrong"),
            ("cut message", self.altered(
                ("write", 470, "main"), err=base.err.replace(
                    "cmd: command not found\n", "ostrel: write: Input/output error\n")), "wrong"),
            ("cut is judged for writes only", self.altered(
                ("alloc", 9, "main"), out=base.out[:cut_at] + base.out[base.out.index(
                    "\n", cut_at) + 1:], err="ostrel: malloc failed\n" + base.err), "wrong"),
            ("ended after a line", self.altered(
                ("fork", 2, "main"), out=base.out[:line7_end], err="", status=0), "ended"),
            ("ended with a made-up status", self.altered(
                ("fork", 2, "main"), out=base.out[:line7_end], err="", status=9), "wrong"),
            ("ended inside a line", self.altered(
                ("fork", 2, "main"), out=base.out[:cut_at], err="", status=0), "wrong"),
            ("start-up failed", self.altered(out="", err="", status=1), "ended"),
            ("every program dropped in the children", self.altered(
                ("dup", 1, "child"), source=self.ref.variants[self.programs()],
                out=self.programs_echoed(), err="ostrel: dup2: Too many open files\n"
                + self.ref.variants[self.programs()].err), "dropped"),
        ]
        for name, run, outcome in rows:
            with self.subTest(name):
                self.assertEqual(sweep.judge(run, self.ref)[0], outcome)

    def test_lost_bytes(self):
        base = self.ref.base
        quoted = base.out.index("quoted tester")
        listed = base.out.index('declare -x GREETING="hello world"\n')
        newline = base.out.index("\n", listed)
        lost = drop(base.out, quoted)
        # A byte lost from the directory pwd prints leaves that directory unmarked.
        raw_out = sweep.raw(base.out, base.home, base.top)
        in_dir = raw_out.index(f"$ pwd\n{base.home}".encode()) + len("$ pwd\n") + 5
        dir_lost = sweep.clean(drop(raw_out, in_dir), base.home, base.top)
        write = ("write", 9, "main")
        rows = [
            ("a byte of echo", write, {"out": lost}, "byte-lost"),
            ("the newline of a listing line", write, {"out": drop(base.out, newline)},
             "byte-lost"),
            ("a byte of the directory pwd prints", write, {"out": dir_lost}, "byte-lost"),
            ("a byte of a message", write, {"err": drop(base.err, 3)}, "byte-lost"),
            ("a byte written in a child", ("write", 1, "child"), {"err": drop(base.err, 0)},
             "byte-lost"),
            ("two bytes in a row", write, {"out": drop(lost, quoted)}, "wrong"),
            ("two bytes far apart", write, {"out": drop(lost, newline - 1)}, "wrong"),
            ("a byte of each stream", write, {"out": lost, "err": drop(base.err, 3)}, "wrong"),
            ("a byte and the status", write, {"out": lost, "status": 0}, "wrong"),
            ("a byte and a message", write,
             {"out": lost, "err": "ostrel: write: Input/output error\n" + base.err}, "wrong"),
            ("a byte and $? read 1", write,
             {"out": lost.replace("[hello world] st=0", "[hello world] st=1", 1)}, "wrong"),
            ("a byte added", write, {"out": base.out[:quoted] + "x" + base.out[quoted:]},
             "wrong"),
            ("a byte changed", write, {"out": base.out.replace("quoted", "quotex", 1)}, "wrong"),
            ("a byte in a run that fails no write", ("alloc", 9, "main"), {"out": lost},
             "wrong"),
        ]
        for name, fault, changes, outcome in rows:
            with self.subTest(name):
                self.assertEqual(sweep.judge(self.altered(fault, **changes), self.ref)[0],
                                 outcome)

    def test_error_getcwd(self):
        base = self.ref.base
        message = "Error getcwd\n"
        after_cd = self.ref.spans[line_index("cd sub")][1]
        cd_said = base.out[:after_cd] + message + base.out[after_cd:]
        begin, end = self.ref.segments[line_index("pwd")]
        pwd_said = base.out[:begin] + message + base.out[end:]
        # The prompt after `cd sub` could not be built: nothing more is echoed.
        before_pwd = base.out[:self.ref.spans[line_index("pwd")][0]]
        prompt = {"out": before_pwd, "err": message,
                  "status": self.ref.statuses[line_index("cd sub") + 1]}
        rows = [
            ("pwd, in place of the directory", ("getcwd", 15, "main"), {"out": pwd_said},
             "cut"),
            ("pwd, its buffer not had", ("alloc", 5, "main"), {"out": pwd_said}, "cut"),
            ("cd, which then moves all the same", ("getcwd", 13, "main"), {"out": cd_said},
             "reported"),
            ("cd, its buffer not had", ("alloc", 432, "main"), {"out": cd_said}, "reported"),
            ("the prompt, and the interpreter ends", ("getcwd", 14, "main"), prompt, "ended"),
            ("pwd's in a run failing read", ("read", 5, "main"), {"out": pwd_said}, "wrong"),
            ("cd's in a run failing dup", ("dup", 1, "main"), {"out": cd_said}, "wrong"),
            ("the prompt's in a run failing chdir", ("chdir", 1, "main"), prompt, "wrong"),
            ("pwd's directory gone without it", ("getcwd", 15, "main"),
             {"out": base.out[:begin] + base.out[end:]}, "wrong"),
            ("inside a line", ("getcwd", 13, "main"),
             {"out": base.out.replace("THREE sTAGEs\n", "THREE s" + message + "TAGEs\n", 1)},
             "wrong"),
            ("cd's, and an echo cut short", ("getcwd", 13, "main"),
             {"out": cd_said.replace(" single $USER st=0\n", "", 1)}, "wrong"),
            ("pwd, with part of the directory too", ("getcwd", 15, "main"),
             {"out": base.out[:begin] + message + base.out[begin:begin + 7] + "\n" +
              base.out[end:]}, "wrong"),
        ]
        for name, fault, changes, outcome in rows:
            with self.subTest(name):
                self.assertEqual(sweep.judge(self.altered(fault, **changes), self.ref)[0],
                                 outcome)

    def test_helper_lost_output(self):
        """A helper child that held what a built-in wrote into a pipeline lost it: its reader
        saw its input end early."""
        base = self.ref.base
        begin, end = self.ref.segments[line_index("export | cat")]
        listing = base.out[begin:end]
        two_lines = listing[:listing.index("\n", listing.index("\n") + 1) + 1]
        inside = listing[:listing.index("hello")]
        malloc = "ostrel: malloc failed\n" + base.err
        read = "ostrel: read: Input/output error\n" + base.err
        other_begin, other_end = self.ref.segments[line_index("cat < out")]

        def kept(text):
            return base.out[:begin] + text + base.out[end:]

        rows = [
            ("all of it", ("alloc", 1, "child"), {"out": kept(""), "err": malloc}, "cut"),
            ("after two lines", ("read", 2, "child"), {"out": kept(two_lines), "err": read},
             "cut"),
            ("inside a line", ("read", 2, "child"), {"out": kept(inside), "err": read}, "cut"),
            ("inside a line its reader ended", ("read", 2, "child"),
             {"out": kept(inside + "\n"), "err": read}, "cut"),
            ("silently", ("alloc", 1, "child"), {"out": kept("")}, "wrong"),
            ("and the status changed", ("alloc", 1, "child"),
             {"out": kept(""), "err": malloc, "status": 0}, "wrong"),
            ("with more than the built-in wrote", ("alloc", 1, "child"),
             {"out": kept(two_lines + "x\n"), "err": malloc}, "wrong"),
            ("from a line no built-in feeds", ("alloc", 1, "child"),
             {"out": base.out[:other_begin] + base.out[other_end:], "err": malloc}, "wrong"),
        ]
        for name, fault, changes, outcome in rows:
            with self.subTest(name):
                self.assertEqual(sweep.judge(self.altered(fault, **changes), self.ref)[0],
                                 outcome)

    def test_session_problems(self):
        # (session, how many lines are unfit)
        rows = [
            ([["cat < f | cat"]], 1),
            ([["echo a | cat > f"]], 1),
            ([["echo a | cat >> f"], ["cat < f | cat"]], 2),
            ([["cat << EOF | cat", "x", "EOF"]], 0),
            ([["cat < f"], ["echo a > f"], ["echo a >> f"]], 0),
            (sweep.SESSION, 0),
        ]
        for entries, unfit in rows:
            with self.subTest(entries=entries):
                self.assertEqual(len(sweep.session_problems(entries)), unfit)

    def first_wait(self, text):
        """The number of the first waitpid call that the line text makes."""
        return self.ref.prefixes[line_index(text)].counts()["waitpid"] + 1

    def programs(self):
        return tuple(i for i, entry in enumerate(sweep.SESSION) if sweep.starts_program(entry))

    def programs_echoed(self):
        out = self.ref.variants[self.programs()].out
        for i in self.programs():
            out = out.replace("$ unset\n", f"$ {sweep.SESSION[i][0]}\n", 1)
        return out


def drop(text, at):
    """text less the character (or byte) at index at."""
    return text[:at] + text[at + 1:]


def main():
    global OSTREL
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ostrel", required=True, help="the ostrel_fault binary")
    args, rest = parser.parse_known_args()
    OSTREL = os.path.abspath(args.ostrel)
    if not os.access(OSTREL, os.X_OK):
        parser.error(f"not an executable: {args.ostrel}")
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
