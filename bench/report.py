#!/usr/bin/env python3
"""The benchmark's report: reads the raw figures that bench/run.sh wrote into
its work space and prints the Markdown report on standard output (medians per
fetch, each tool's ratio to fetchwick, the targets, and the instructions per
byte of the body copy).

    bench/report.py WORK_DIR

WORK_DIR holds, one record a line, fields separated by tabs:
  meta.tsv      name, value: what run.sh knows of the run (rounds, source
                revision, the tools' version lines, the profiler, the tools in
                the order measured, the 1 KiB case's name, the https case's
                name)
  results.tsv   case, tool, fetches, bytes per fetch, wall s, user s, sys s,
                peak RSS KiB: one line per measurement (all of a round's
                fetches)
  profile.tsv   tool, instructions, cycles (0 under callgrind): the profiled
                fetch of the 64 MiB file
and, under callgrind, callgrind.txt: callgrind_annotate's output for
fetchwick.

Standard library only.
"""

import datetime
import os
import re
import sys

LIMITS = {
    "curl": "0.25",
    "wget": "0.5",
    "rss": "2",
    "floor": "1.15",
    "copy": "1",
    "https": "1.3",
}
FUNCTIONS_SHOWN = 10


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


def shown_name(tool):
    return "floor probe" if tool == "floor" else tool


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
        # User CPU per body byte in the 64 MiB case, ns.
        self.user_ns = {}
        self.size64 = 0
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
            if case == "64 MiB":
                self.user_ns.setdefault(tool, []).append(user / size * 1e9)
                self.size64 = size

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
    print(f"- command: `bench/run.sh {rounds}` ({rounds} round(s) per case; medians); "
          f"source {meta['revision']}")
    print(f"- {meta['fetchwick']}, {meta['build']}; floor probe bench/floor_probe.c, {meta['cc']}")
    print(f"- peers: {meta['peers']}; server nginx {meta['nginx']}")
    print("- Loopback; nginx serves from tmpfs, downloads go to tmpfs. fetchwick and the floor "
          "probe write their console to /dev/null; the peers run quiet (-s, -q) there. In the "
          "pty case every tool shows its own progress on a pseudo-terminal (script -q).")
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
                case, shown_name(tool), wall * 1000, median(results.user[key]) * 1000,
                median(results.sys[key]) * 1000, results.rss[key] / 1024,
                results.bytes[key] / 1048576 / wall, wall / fw_wall,
                median(results.cpu[key]) / fw_cpu))


def target_row(what, value, limit, unit):
    bound = float(limit)
    verdict = "met" if value <= bound else "missed by %.0f%%" % ((value / bound - 1) * 100)
    print("| %s | %.3f%s | %s%s | %s |" % (what, value, unit, limit, unit, verdict))


def print_targets(results, small_case, tls_case):
    # Per-byte figures: user CPU of the 64 MiB case from the timed rounds.
    # What fetchwick spends above the floor probe is its body copy's own cost:
    # the probe does the receiving, progress printing and file writing that
    # fetchwick's rules ask for and copies with memcpy.
    def wall(case, tool):
        return median(results.wall[(case, tool)])

    def cpu(case, tool):
        return median(results.cpu[(case, tool)])

    print("### Targets")
    print()
    print("| target | measured | limit | verdict |")
    print("|---|---:|---:|---|")
    fw_small = wall(small_case, "fetchwick")
    target_row("1 KiB per-fetch wall time, fetchwick ÷ curl",
               fw_small / wall(small_case, "curl"), LIMITS["curl"], "")
    target_row("1 KiB per-fetch wall time, fetchwick ÷ wget",
               fw_small / wall(small_case, "wget"), LIMITS["wget"], "")
    target_row("fetchwick peak RSS, every plain-http case",
               results.fetchwick_rss(leave_out=(tls_case,)) / 1024, LIMITS["rss"], " MiB")
    target_row("1 GiB wall time, fetchwick ÷ floor probe",
               wall("1 GiB", "fetchwick") / wall("1 GiB", "floor"), LIMITS["floor"], "")
    target_row("1 GiB CPU time, fetchwick ÷ floor probe",
               cpu("1 GiB", "fetchwick") / cpu("1 GiB", "floor"), LIMITS["floor"], "")
    if (tls_case, "fetchwick") in results.count and (tls_case, "curl") in results.count:
        target_row(tls_case + " wall time, fetchwick ÷ curl",
                   wall(tls_case, "fetchwick") / wall(tls_case, "curl"), LIMITS["https"], "")
        print("| %s peak RSS, fetchwick (curl: %.2f MiB) | %.2f MiB | reported | |" % (
            tls_case, results.rss[(tls_case, "curl")] / 1024,
            results.rss[(tls_case, "fetchwick")] / 1024))
    fw_ns = median(results.user_ns["fetchwick"])
    floor_ns = median(results.user_ns["floor"])
    target_row("64 MiB user CPU per byte of the body copy (fetchwick − floor probe)",
               fw_ns - floor_ns, LIMITS["copy"], " ns")


def print_per_byte(results, profile, profiler):
    instructions = {row[0]: float(row[1]) for row in profile}
    cycles = {row[0]: float(row[2]) for row in profile}
    size = results.size64
    print()
    print("Per body byte, 64 MiB, whole process:")
    print()
    if profiler == "none":
        print("| program | user CPU ns |")
        print("|---|---:|")
    elif profiler == "perf":
        print("| program | user CPU ns | instructions (perf stat) | cycles (perf stat) |")
        print("|---|---:|---:|---:|")
    else:
        print("| program | user CPU ns | instructions (callgrind; perf has no hardware counters "
              "here) |")
        print("|---|---:|---:|")

    def row(name, ns, instr, cyc):
        if profiler == "none":
            print("| %s | %.2f |" % (name, ns))
        elif profiler == "perf":
            print("| %s | %.2f | %.2f | %.2f |" % (name, ns, instr / size, cyc / size))
        else:
            print("| %s | %.2f | %.2f |" % (name, ns, instr / size))

    for tool in ("fetchwick", "floor"):
        row(shown_name(tool), median(results.user_ns[tool]), instructions.get(tool, 0),
            cycles.get(tool, 0))
    row("fetchwick − floor probe",
        median(results.user_ns["fetchwick"]) - median(results.user_ns["floor"]),
        instructions.get("fetchwick", 0) - instructions.get("floor", 0),
        cycles.get("fetchwick", 0) - cycles.get("floor", 0))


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


def print_functions(annotate_path, size):
    print()
    print("fetchwick's costliest functions, 64 MiB (callgrind, own instructions per body byte):")
    print()
    print("| instructions/byte | function |")
    print("|---:|---|")
    if not os.path.exists(annotate_path):
        return
    with open(annotate_path, encoding="utf-8", errors="replace") as f:
        for count, name in costliest_functions(f, FUNCTIONS_SHOWN):
            print("| %.3f | %s |" % (count / size, name))


def main(argv):
    if len(argv) != 2:
        print("usage: bench/report.py WORK_DIR", file=sys.stderr)
        return 2
    work = argv[1]
    meta = dict((row + [""])[:2] for row in read_tsv(os.path.join(work, "meta.tsv")))
    results = Results(read_tsv(os.path.join(work, "results.tsv")))
    profile = read_tsv(os.path.join(work, "profile.tsv"))
    profiler = meta["profiler"]
    print_header(meta)
    print_medians(results, meta["tools"].split())
    print()
    print_targets(results, meta["small_case"], meta.get("tls_case", ""))
    print_per_byte(results, profile, profiler)
    if profiler == "callgrind":
        print_functions(os.path.join(work, "callgrind.txt"), results.size64)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
