#!/usr/bin/env python3
"""The benchmark's report: reads the raw figures that bench/run.sh wrote into
its work space and prints the Markdown report on standard output (medians per
fetch, each tool's ratio to fetchwick, the targets, and the instructions per
body byte).

    bench/report.py WORK_DIR

WORK_DIR holds, one record a line, fields separated by tabs:
  meta.tsv      name, value: what run.sh knows of the run (rounds, source
                revision, the tools' version lines, the profiler, the tools in
                the order measured, the 1 KiB case's name, the https case's
                name)
  results.tsv   case, tool, fetches, bytes per fetch, wall s, user s, sys s,
                peak RSS KiB: one line per measurement (all of a round's
                fetches)
  profile.tsv   coding (plain, chunked), instructions, body bytes: fetchwick's
                callgrind runs
and callgrind.CODING.txt: callgrind_annotate's output for each.

Standard library only.
"""

import datetime
import os
import re
import sys

NULL_CASE = "256 MiB, /dev/null"
PIPE_CASE = "256 MiB, pipe"
TERMINAL_CASE = "256 MiB, terminal"
LIMITS = {
    "small_curl": "0.25",
    "small_wget": "0.5",
    "rss": "2",
    "null_curl": "1.3",
    "null_wget": "1",
    "pipe_curl": "1.5",
    "terminal_curl": "1.5",
    "terminal_own": "1.2",
    "plain": "2",
    "chunked": "3",
    "https": "1.3",
    "redirect": "1.05",
}
FUNCTIONS_SHOWN = 6


def read_tsv(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    if n % 2:
        return ordered[n // 2]
    return (ordered[n // 2 - 1] + ordered[n // 2]) / 2


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(": ", 1)[1].strip() if ": " in line else ""
    except OSError:
        pass
    return ""


class Results:
    """The measurements, per case and tool, as per-fetch figures."""

    def __init__(self, rows):
        self.cases = []
        self.count = {}
        self.bytes = {}
        self.wall = {}
        self.cpu = {}
        self.user = {}
        self.sys = {}
        self.rss = {}
        for case, tool, count, size, wall, user, sys_, rss in rows:
            count, size = int(count), int(size)
            wall, user, sys_, rss = float(wall), float(user), float(sys_), int(rss)
            key = (case, tool)
            if case not in self.cases:
                self.cases.append(case)
            self.count[key] = count
            self.bytes[key] = size
            self.wall.setdefault(key, []).append(wall / count)
            self.cpu.setdefault(key, []).append((user + sys_) / count)
            self.user.setdefault(key, []).append(user / count)
            self.sys.setdefault(key, []).append(sys_ / count)
            self.rss[key] = max(self.rss.get(key, 0), rss)

    def median_wall(self, case, tool):
        return median(self.wall[(case, tool)])

    def fetchwick_rss(self, leave_out=()):
        return max((rss for (case, tool), rss in self.rss.items()
                    if tool == "fetchwick" and case not in leave_out), default=0)


def print_header(meta):
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    cores = len(os.sched_getaffinity(0))
    model = cpu_model()
    rounds = meta["rounds"]
    print("## fetchwick benchmark")
    print()
    print(f"- {now}; {cores} cores{f' ({model})' if model else ''}; Linux {os.uname().release}")
    print(f"- command: `bench/run.sh {rounds}` ({rounds} round(s) per case, tools interleaved; "
          f"medians); source {meta['revision']}")
    print(f"- {meta['fetchwick']}, {meta['build']}; {meta['cc']}")
    print(f"- peers: {meta['peers']}; server nginx {meta['nginx']}; {meta['tmux']}")
    print("- Loopback; nginx serves from tmpfs, downloads go to tmpfs. /dev/null: the console "
          "goes to /dev/null, the peers run quiet (-s, -q). pipe: standard output and error go "
          "into a pipe that `cat > /dev/null` reads. terminal: a detached tmux session of "
          "120x30, timed from inside the pane. In the pipe and on the terminal every tool shows "
          "its own progress. Over https: the same nginx with its TLS defaults and a certificate of "
          "tests/make_test_ca.sh, console to /dev/null.")
    print("- Times are per fetch, in ms. Peak RSS is the largest of the rounds. MiB/s counts the "
          "bytes sent. ×fw is the tool's figure divided by fetchwick's (wall time; user + system "
          "CPU).")
    print()


def print_medians(results, tools):
    print("| case | tool | wall ms | user ms | sys ms | peak RSS MiB | MiB/s | wall ×fw | CPU ×fw |")
    print("|---|---|---:|---:|---:|---:|---:|---:|---:|")
    for case in results.cases:
        fw = (case, "fetchwick")
        fw_wall, fw_cpu = median(results.wall[fw]), median(results.cpu[fw])
        for tool in tools:
            key = (case, tool)
            if key not in results.count:
                continue
            wall = median(results.wall[key])
            print("| %s | %s | %.3f | %.3f | %.3f | %.2f | %.1f | %.2f | %.2f |" % (
                case, tool, wall * 1000, median(results.user[key]) * 1000,
                median(results.sys[key]) * 1000, results.rss[key] / 1024,
                results.bytes[key] / 1048576 / wall, wall / fw_wall,
                median(results.cpu[key]) / fw_cpu))


def target_row(what, value, limit, unit, below=False):
    """One target: met when value is at most limit (below: strictly under it)."""
    bound = float(limit)
    met = value < bound if below else value <= bound
    verdict = "met" if met else "missed by %.0f%%" % ((value / bound - 1) * 100)
    shown = ("below " if below else "") + limit + unit
    print("| %s | %.3f%s | %s | %s |" % (what, value, unit, shown, verdict))


def print_targets(work, results, small_case, tls_case, redirect_case, profile):
    wall = results.median_wall
    print("### Targets")
    print()
    print("| target | measured | limit | verdict |")
    print("|---|---:|---:|---|")
    fw_small = wall(small_case, "fetchwick")
    target_row("1 KiB per-fetch wall time, fetchwick ÷ curl",
               fw_small / wall(small_case, "curl"), LIMITS["small_curl"], "")
    target_row("1 KiB per-fetch wall time, fetchwick ÷ wget",
               fw_small / wall(small_case, "wget"), LIMITS["small_wget"], "")
    target_row("fetchwick peak RSS, every plain-http case",
               results.fetchwick_rss(leave_out=(tls_case,)) / 1024, LIMITS["rss"], " MiB")
    fw_null = wall(NULL_CASE, "fetchwick")
    target_row("256 MiB to /dev/null, wall time, fetchwick ÷ curl",
               fw_null / wall(NULL_CASE, "curl"), LIMITS["null_curl"], "")
    target_row("256 MiB to /dev/null, wall time, fetchwick ÷ wget",
               fw_null / wall(NULL_CASE, "wget"), LIMITS["null_wget"], "", below=True)
    target_row("256 MiB into a pipe, wall time, fetchwick ÷ curl",
               wall(PIPE_CASE, "fetchwick") / wall(PIPE_CASE, "curl"), LIMITS["pipe_curl"], "")
    fw_terminal = wall(TERMINAL_CASE, "fetchwick")
    target_row("256 MiB on a terminal, wall time, fetchwick ÷ curl",
               fw_terminal / wall(TERMINAL_CASE, "curl"), LIMITS["terminal_curl"], "")
    target_row("256 MiB on a terminal ÷ fetchwick's own to /dev/null",
               fw_terminal / fw_null, LIMITS["terminal_own"], "")
    if (tls_case, "fetchwick") in results.count and (tls_case, "curl") in results.count:
        target_row(tls_case + " wall time, fetchwick ÷ curl",
                   wall(tls_case, "fetchwick") / wall(tls_case, "curl"), LIMITS["https"], "")
        print("| %s peak RSS, fetchwick (curl: %.2f MiB) | %.2f MiB | reported | |" % (
            tls_case, results.rss[(tls_case, "curl")] / 1024,
            results.rss[(tls_case, "fetchwick")] / 1024))
    if (redirect_case, "fetchwick-L") in results.count:
        target_row(redirect_case + ", wall time, fetchwick -L ÷ fetchwick directly",
                   wall(redirect_case, "fetchwick-L") / wall(redirect_case, "fetchwick"),
                   LIMITS["redirect"], "")
    for coding, instructions, size in profile:
        target_row("instructions per body byte, %s (callgrind, 64 MiB, whole process)" % coding,
                   float(instructions) / float(size), LIMITS[coding], "")
    # The progress line's cost follows the run's timing under valgrind (the
    # rate is shown only once a whole second has passed), so the whole figure
    # moves by a tenth or more with no change to the code; the rest is the
    # figure to compare two trees by.
    for coding, instructions, size in profile:
        progress = progress_instructions(work, coding)
        if progress is not None:
            print("| instructions per body byte, %s, outside the progress line's formatting | "
                  "%.3f | reported | |" % (coding, (float(instructions) - progress) / float(size)))


def costliest_functions(annotate_lines, limit):
    """(count, function) of callgrind_annotate's function list, costliest first."""
    found = []
    dashes = 0
    for line in annotate_lines:
        if "PROGRAM TOTALS" in line:
            continue
        if re.fullmatch(r"-+", line.rstrip("\n")):
            dashes += 1
            continue
        fields = line.split()
        if dashes < 3 or len(fields) < 2 or not re.fullmatch(r"[0-9,]+", fields[0]):
            continue
        count = int(fields[0].replace(",", ""))
        name = " ".join(fields[1:])
        name = re.sub(r"^\([^)]*\) +", "", name, count=1)  # the percentage column, when shown
        name = re.sub(r"^[^ :]*:", "", name, count=1)  # the source file
        shared_object = re.search(r" \[[^]]*\]$", name)  # the object file, by its name
        if shared_object:
            object_name = re.sub(r".*/", "", shared_object.group(0)[2:-1])
            name = f"{name[:shared_object.start()]} ({object_name})"
        found.append((count, name))
        if len(found) == limit:
            break
    return found


def progress_instructions(work, coding):
    """The instructions of ProgressLine's own functions in a callgrind run, or
    None without its callgrind_annotate output."""
    path = os.path.join(work, "callgrind.%s.txt" % coding)
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8", errors="replace") as f:
        return sum(count for count, name in costliest_functions(f, None)
                   if name.startswith("ProgressLine::"))


def print_functions(work, profile):
    for coding, _, size in profile:
        path = os.path.join(work, "callgrind.%s.txt" % coding)
        if not os.path.exists(path):
            continue
        print()
        print("fetchwick's costliest functions, 64 MiB %s (callgrind, own instructions per body "
              "byte):" % coding)
        print()
        print("| instructions/byte | function |")
        print("|---:|---|")
        with open(path, encoding="utf-8", errors="replace") as f:
            for count, name in costliest_functions(f, FUNCTIONS_SHOWN):
                print("| %.3f | %s |" % (count / float(size), name))


def main(argv):
    if len(argv) != 2:
        print("usage: bench/report.py WORK_DIR", file=sys.stderr)
        return 2
    work = argv[1]
    meta = dict((row + [""])[:2] for row in read_tsv(os.path.join(work, "meta.tsv")))
    results = Results(read_tsv(os.path.join(work, "results.tsv")))
    profile = read_tsv(os.path.join(work, "profile.tsv"))
    print_header(meta)
    print_medians(results, meta["tools"].split())
    print()
    print_targets(work, results, meta["small_case"], meta.get("tls_case", ""),
                  meta.get("redirect_case", ""), profile)
    print_functions(work, profile)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
