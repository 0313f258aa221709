#!/usr/bin/env python3
"""Prints the figures of one scripts/bench run as Markdown tables.

    report.py RESULTS_FOLDER

The folder holds what scripts/bench wrote: hot_path.json, zmq_loop.json and
test_server.json (Google Benchmark, with repetitions), cpp_client.jsonl,
python_client.jsonl, cpp_client_test_server.jsonl and memory.jsonl (one JSON
object per line and run; the median run of each name is shown), and
machine.json.
"""

import json
import os
import sys

WORKLOADS = [("long_reads", "long reads (1,024,000 samples, 4 blocks)", 0.80),
             ("short_reads", "4,000-sample reads (64 per batch)", 0.50)]
HOT_PATHS = [("BM_BuildRawBlockMessages", "raw-block messages of a read passed alone"),
             ("BM_BuildBatchMessage", "its share of a batch message"),
             ("BM_AppendReadBlockData", "its read block alone (block builder)"),
             ("BM_UnpackCalledRead", "unpacking its called read, every data set")]


def load(folder, name):
    path = os.path.join(folder, name)
    if not os.path.exists(path):
        return None
    with open(path) as file:
        if name.endswith(".jsonl"):
            return median_runs(map(json.loads, filter(str.strip, file)))
        return json.load(file)


def median_runs(entries):
    """Of the runs of each name, the one with the median rate."""
    runs = {}
    for entry in entries:
        runs.setdefault(entry["name"], []).append(entry)
    return {name: sorted(found, key=lambda entry: entry.get("samples_per_second", 0))[(len(found) - 1) // 2]
            for name, found in runs.items()}


def medians(google_benchmark):
    """The median aggregate of each benchmark, by its run name without the "/real_time" mark."""
    if google_benchmark is None:
        return {}
    return {entry["run_name"].removesuffix("/real_time"): entry for entry in google_benchmark["benchmarks"]
            if entry.get("aggregate_name") == "median"}


def rate(samples, reads):
    return "%.0f M samples/s, %s reads/s" % (samples / 1e6, format(round(reads), ","))


def throughput_table(loop, server_cost, cpp, python, cpp_test_server):
    rows = ["| end to end, one client, ipc:// | " + " | ".join(title for _, title, _ in WORKLOADS) + " |",
            "|---|---|---|"]

    def row(title, cell):
        rows.append("| %s | %s |" % (title, " | ".join(cell(workload, target) for workload, _, target in WORKLOADS)))

    def google_rate(figures, name):
        entry = figures.get(name)
        return rate(entry["samples/s"], entry["items_per_second"]) if entry else "not run"

    def client_rate(figures, name):
        entry = figures.get(name)
        return rate(entry["samples_per_second"], entry["reads_per_second"]) if entry else "not run"

    def share(part, whole, whole_key, what):
        if part is None or whole is None:
            return ""
        return ": **%.0f%%** of %s" % (100 * part["samples_per_second"] / whole[whole_key], what)

    row("raw ZeroMQ request/reply loop carrying the same frames (the limit)",
        lambda workload, _: google_rate(loop, "BM_RawZmqLoop/" + workload))
    row("C++ (`apps::Trellan`), against `trellan_replay_server`",
        lambda workload, target: client_rate(cpp, "cpp_client/" + workload) + share(
            cpp.get("cpp_client/" + workload), loop.get("BM_RawZmqLoop/" + workload), "samples/s",
            "the limit (target %.0f%%)" % (100 * target)))
    row("Python (`pelmora`), against `trellan_replay_server`",
        lambda workload, _: client_rate(python, "python_client/" + workload) + share(
            python.get("python_client/" + workload), cpp.get("cpp_client/" + workload), "samples_per_second",
            "C++"))
    row("C++, against `trellan_test_server`, which calls every read",
        lambda workload, _: client_rate(cpp_test_server, "cpp_client/" + workload))
    row("`trellan_test_server`'s own calling and replies, one thread",
        lambda workload, _: google_rate(server_cost, "BM_TestServerCallsUnit/" + workload))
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
    return rows


def memory_table(memory):
    entry = memory.get("cpp_client/memory")
    if entry is None:
        return []
    return ["| resident size, %s 4,000-sample reads streamed through one C++ client | MB |" % format(entry["reads"], ","),
            "|---|---|",
            "| at the start (connected) | %.1f |" % entry["start_rss_mb"],
            "| every tenth of the run | %s |" % ", ".join("%.0f" % value for value in entry["rss_mb_every_tenth"]),
            "| peak | %.1f |" % entry["peak_rss_mb"],
            "| input queue bound (20 units x 256,000 samples, reads and messages) | %.1f |" % entry["queue_bound_mb"]]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: report.py RESULTS_FOLDER")
    folder = sys.argv[1]
    machine = load(folder, "machine.json")
    print("Machine: %s, %d CPUs, %s; %s; load average %s at the start, %s at the end." % (
        machine["cpu"], machine["cpus"], machine["kernel"], machine["date"], machine["load_start"],
        machine["load_end"]))
    print()
    for table in (throughput_table(medians(load(folder, "zmq_loop.json")), medians(load(folder, "test_server.json")),
                                   load(folder, "cpp_client.jsonl") or {}, load(folder, "python_client.jsonl") or {},
                                   load(folder, "cpp_client_test_server.jsonl") or {}),
                  hot_path_table(medians(load(folder, "hot_path.json"))),
                  memory_table(load(folder, "memory.jsonl") or {})):
        if table:
            print("\n".join(table))
            print()


if __name__ == "__main__":
    main()
