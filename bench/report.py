#!/usr/bin/env python3
"""Prints the figures of one scripts/bench run as Markdown tables.

    report.py RESULTS_FOLDER

The folder holds what scripts/bench wrote: rounds.jsonl (rounds.py: each
client run with the raw loop's run of the same round), hot_path.json and
test_server.json (Google Benchmark, with repetitions), motif_matcher.json
(Google Benchmark, every run with its cost and bound counters), memory.jsonl and queued.jsonl (trellan_client_bench, one
object per workload), and machine.json. Parts that were not run are left out.
Exits with 1 when a benchmark missed its bound, after naming each miss in the
report and on standard error.
"""

import json
import os
import statistics
import sys

WORKLOADS = [("long_reads", "long reads (1,024,000 samples, 4 blocks)"),
             ("short_reads", "4,000-sample reads (64 per batch)")]
# Ratios the client aims at, against the loop of the same round.
LOOP_TARGETS = {"long_reads": 0.85, "short_reads": 0.40}
PYTHON_TARGET = 1.0
HOT_PATHS = [("BM_BuildRawBlockMessages", "raw-block messages of a read passed alone"),
             ("BM_BuildBatchMessage", "its share of a batch message"),
             ("BM_AppendReadBlockData", "its read block alone (block builder)"),
             ("BM_UnpackCalledRead", "unpacking its called read, every data set")]
# The Google benchmarks that check a bound, and what they measure; each run
# reports its cost per base and its bound as counters.
BOUND_CHECKS = [("motif_matcher.json", "motif matcher")]


def load(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path) as file:
        if name.endswith(".jsonl"):
            return [json.loads(line) for line in file if line.strip()]
        return json.load(file)


def medians(google_benchmark):
    """The median aggregate of each benchmark, by its run name without the "/real_time" mark."""
    if google_benchmark is None:
        return {}
    return {entry["run_name"].removesuffix("/real_time"): entry for entry in google_benchmark["benchmarks"]
            if entry.get("aggregate_name") == "median"}


def rate(samples, reads):
    return "%.0f M samples/s, %s reads/s" % (samples / 1e6, format(round(reads), ","))


def spread(values, digits=2):
    """Median, then minimum and maximum: "0.41 (0.38-0.44)"."""
    form = "%%.%df" % digits
    return "**%s** (%s-%s)" % (form % statistics.median(values), form % min(values), form % max(values))


class Rounds:
    """The client runs of rounds.py, by workload and client."""

    def __init__(self, entries):
        self.entries = entries or []
        self.count = max((entry["round"] for entry in self.entries), default=0)

    def runs(self, workload, client):
        return [entry for entry in self.entries if entry["workload"] == workload and entry["client"] == client]

    def to_loop(self, workload, client):
        return [entry["samples_per_second"] / entry["loop"]["samples_per_second"]
                for entry in self.runs(workload, client)]

    def to_client(self, workload, client, other):
        """Ratios of @p client to @p other of the same round."""
        others = {entry["round"]: entry for entry in self.runs(workload, other)}
        return [entry["samples_per_second"] / others[entry["round"]]["samples_per_second"]
                for entry in self.runs(workload, client) if entry["round"] in others]

    def loads(self):
        return [entry["load"][0] for entry in self.entries]


def throughput_table(rounds, server_cost):
    if not rounds.entries:
        return []
    rows = ["| end to end, one client, ipc://; median (min-max) of %d rounds | %s |" % (
                rounds.count, " | ".join(title for _, title in WORKLOADS)),
            "|---|---|---|"]

    def row(title, cell):
        cells = [cell(workload) for workload, _ in WORKLOADS]
        if any(cells):
            rows.append("| %s | %s |" % (title, " | ".join(cell or "not run" for cell in cells)))

    def median_rate(entries):
        if not entries:
            return ""
        return rate(statistics.median(entry["samples_per_second"] for entry in entries),
                    statistics.median(entry["reads_per_second"] for entry in entries))

    def loops(workload):
        return [entry["loop"] for entry in rounds.entries if entry["workload"] == workload]

    def ratio(values, suffix=""):
        return spread(values) + suffix if values else ""

    row("raw ZeroMQ request/reply loop carrying the same frames (the limit), every round",
        lambda workload: median_rate(loops(workload)))
    for client, title in [("cpp", "C++ (`apps::Trellan`)"), ("python", "Python (`pelmora`)")]:
        row(title + ", against `trellan_replay_server`",
            lambda workload, client=client: median_rate(rounds.runs(workload, client)))
        row(title + " / the loop of the same round",
            lambda workload, client=client: ratio(rounds.to_loop(workload, client),
                                                  " (target %.2f)" % LOOP_TARGETS[workload] if client == "cpp" else ""))
    row("Python / C++ of the same round",
        lambda workload: ratio(rounds.to_client(workload, "python", "cpp"), " (target %.2f)" % PYTHON_TARGET))
    for client, title in [("cpp_jemalloc", "C++"), ("python_jemalloc", "Python")]:
        row("%s with jemalloc preloaded / the loop of the same round" % title,
            lambda workload, client=client: ratio(rounds.to_loop(workload, client)))
        row("%s with jemalloc preloaded / %s without, same round" % (title, title),
            lambda workload, client=client: ratio(rounds.to_client(workload, client, client.split("_")[0])))
    row("C++, against `trellan_test_server`, which calls every read",
        lambda workload: median_rate(rounds.runs(workload, "cpp_test_server")))

    def server_rate(workload):
        entry = server_cost.get("BM_TestServerCallsUnit/" + workload)
        return rate(entry["samples/s"], entry["items_per_second"]) if entry else ""

    row("`trellan_test_server`'s own calling and replies, one thread", server_rate)
    return rows


def hot_path_table(hot):
    rows = ["| client CPU per 4,000-sample read | time | allocations | bytes allocated |", "|---|---|---|---|"]
    for name, title in HOT_PATHS:
        entry = hot.get(name)
        if entry is None:
            continue
        per_read_us = 1e6 / entry["items_per_second"]
        rows.append("| %s | %.2f µs | %.1f | %s |" % (
            title, per_read_us, entry["allocs/read"], format(round(entry["alloc_bytes/read"]), ",")))
    return rows if len(rows) > 2 else []


def by_workload(entries, kind):
    return {entry["name"].rsplit("/", 1)[1]: entry for entry in entries or []
            if entry["name"].startswith("cpp_client/%s/" % kind)}


def memory_table(queued, streamed):
    if not queued and not streamed:
        return []
    rows = ["| resident size, one C++ client, 20 units queued at most | " +
            " | ".join(title for _, title in WORKLOADS) + " |", "|---|---|---|"]

    def row(title, cell):
        rows.append("| %s | %s |" % (title, " | ".join(
            cell(entry) if entry else "not run" for entry in cells)))

    if queued:
        cells = [queued.get(workload) for workload, _ in WORKLOADS]
        row("added per queued unit, measured (the server answers NOT_READY, so units stay queued)",
            lambda entry: "%.2f MB (its samples %.2f MB; %d units)" % (
                entry["mb_per_unit"], entry["unit_samples_mb"], entry["units"]))
        row("input queue bound: 20 units of samples and their messages",
            lambda entry: "%.1f MB" % entry["queue_bound_mb"])
    if streamed:
        cells = [streamed.get(workload) for workload, _ in WORKLOADS]
        row("streamed reads", lambda entry: format(entry["reads"], ","))
        row("at the start (connected)", lambda entry: "%.1f MB" % entry["start_rss_mb"])
        row("every tenth of the run", lambda entry: ", ".join("%.0f" % value for value in entry["rss_mb_every_tenth"]))
        row("peak", lambda entry: "%.1f MB" % entry["peak_rss_mb"])
    return rows


def allocation_text(environment):
    """The recorded variables in order: "`LD_PRELOAD` unset, `GLIBC_TUNABLES=...`, ..."."""
    return ", ".join("`%s` unset" % name if value is None else "`%s=%s`" % (name, value)
                     for name, value in environment.items())


def missed_bounds(google_benchmark, title):
    """One line for each benchmark of which one or more runs cost more than their bound."""
    runs = {}
    for entry in (google_benchmark or {}).get("benchmarks", []):
        if entry.get("run_type") == "iteration":
            runs.setdefault(entry["run_name"], []).append(entry)
    lines = []
    for name, entries in runs.items():
        misses = ["%.1f ns per base, above the bound of %.1f ns per base" % (entry["ns/base"], entry["bound ns/base"])
                  for entry in entries if entry["ns/base"] > entry["bound ns/base"]]
        if misses:
            lines.append("%s, `%s`, %d of %d runs: %s" % (title, name, len(misses), len(entries), "; ".join(misses)))
    return lines


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS_FOLDER")
    folder = sys.argv[1]
    machine = load(folder, "machine.json")
    rounds = Rounds(load(folder, "rounds.jsonl"))
    load_text = ""
    if rounds.entries:
        loads = rounds.loads()
        load_text = "; 1-minute load average when each loop-and-client pair started %.1f-%.1f-%.1f (min-median-max)" % (
            min(loads), statistics.median(loads), max(loads))
    print("Machine: %s, %d CPUs, %s; %s; load average %s at the start, %s at the end%s. Allocation environment: %s." % (
        machine["cpu"], machine["cpus"], machine["kernel"], machine["date"], machine["load_start"],
        machine["load_end"], load_text, allocation_text(machine["allocation_environment"])))
    print()
    missed = [line for name, title in BOUND_CHECKS for line in missed_bounds(load(folder, name), title)]
    if missed:
        print("Bounds missed:")
        print()
        print("\n".join("- " + line for line in missed))
        print()
    for line in missed:
        print("report.py: bound missed: " + line, file=sys.stderr)
    for table in (throughput_table(rounds, medians(load(folder, "test_server.json"))),
                  hot_path_table(medians(load(folder, "hot_path.json"))),
                  memory_table(by_workload(load(folder, "queued.jsonl"), "queued"),
                               by_workload(load(folder, "memory.jsonl"), "memory"))):
        if table:
            print("\n".join(table))
            print()
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
