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
import struct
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
        ]
        for env in rows:
            with self.subTest(env=env):
                run = self.run_lines(["exit 3"], extra_env=env)
                self.assertEqual(run.status, 2)
                self.assertIn("ostrel_fault: ", run.err)
                self.assertEqual(run.out, "")

    def test_control_variables_are_hidden(self):
        run = self.run_lines(["export", "exit 3"], ("fork", 1000, "main"),
                             extra_env={"OSTREL_FAULT_SCOPE": ""})
        self.assertNotIn("OSTREL_FAULT", run.out)
        self.assertIn('declare -x USER="tester"', run.out)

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
        # grep's status lost: $? reads 1 in the echo after it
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
