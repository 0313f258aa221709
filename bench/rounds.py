#!/usr/bin/env python3
"""Runs the end-to-end clients in interleaved rounds against the raw ZeroMQ
loop, so that each client's figure is set against the loop measured just
before it, under the same load: per round and workload, loop then client, for
each client in turn (A B A B ...). Appends one JSON object per client run to
OUTPUT: the client's rate, the loop's rate of the same round and the load
average when the pair started.

    rounds.py --build BUILD --output OUTPUT --address NAME=ADDRESS ...
              [--rounds N] [--seconds S] [--workloads W,...] [--clients C,...]
              [--jemalloc PATH]

Clients: cpp and python against the replaying server (address "replay"),
cpp_jemalloc and python_jemalloc the same with jemalloc preloaded (--jemalloc
names its library), cpp_test_server against the test basecall server (address
"test_server"), which calls every read itself.
"""

import argparse
import json
import os
import subprocess
import sys

WORKLOADS = ["long_reads", "short_reads"]
# Client name: (program, server, whether jemalloc is preloaded).
CLIENTS = {
    "cpp": ("cpp", "replay", False),
    "python": ("python", "replay", False),
    "cpp_jemalloc": ("cpp", "replay", True),
    "python_jemalloc": ("python", "replay", True),
    "cpp_test_server": ("cpp", "test_server", False),
}
BENCH_FOLDER = os.path.dirname(os.path.abspath(__file__))


def load_average():
    with open("/proc/loadavg") as file:
        return [float(value) for value in file.read().split()[:3]]


def run_json(command, env=None):
    """The JSON objects the command prints, one per line."""
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True, env=env).stdout
    return [json.loads(line) for line in output.splitlines() if line.strip()]


def run_loop(build, workload, seconds):
    command = [os.path.join(build, "bench", "trellan_zmq_loop_bench"),
               "--benchmark_filter=^BM_RawZmqLoop/%s(/|$)" % workload, "--benchmark_min_time=%g" % seconds,
               "--benchmark_format=json"]
    output = subprocess.run(command, check=True, stdout=subprocess.PIPE, text=True).stdout
    entry = json.loads(output)["benchmarks"][0]
    return {"samples_per_second": entry["samples/s"], "reads_per_second": entry["items_per_second"]}


def run_client(build, client, address, workload, seconds, jemalloc):
    program, _, preloaded = CLIENTS[client]
    env = dict(os.environ)
    if preloaded:
        env["LD_PRELOAD"] = jemalloc
    if program == "cpp":
        command = [os.path.join(build, "bench", "trellan_client_bench"), "throughput", address, str(seconds), workload]
    else:
        env["PYTHONPATH"] = os.path.join(build, "python")
        command = ["/usr/bin/python3", os.path.join(BENCH_FOLDER, "client_bench.py"), address, str(seconds), workload]
    (entry,) = run_json(command, env)
    return {"samples_per_second": entry["samples_per_second"], "reads_per_second": entry["reads_per_second"]}


def comma_list(allowed):
    def parse(text):
        names = [name for name in text.split(",") if name]
        unknown = [name for name in names if name not in allowed]
        if unknown or not names:
            raise argparse.ArgumentTypeError("choose from %s" % ", ".join(allowed))
        return names
    return parse


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--output", required=True)
    parser.add_argument("--address", action="append", default=[], metavar="NAME=ADDRESS")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--workloads", type=comma_list(WORKLOADS), default=WORKLOADS)
    parser.add_argument("--clients", type=comma_list(list(CLIENTS)), default=list(CLIENTS))
    parser.add_argument("--jemalloc", default="")
    options = parser.parse_args()
    addresses = dict(entry.split("=", 1) for entry in options.address)
    for client in options.clients:
        if CLIENTS[client][1] not in addresses:
            sys.exit("rounds.py: client %s needs --address %s=ADDRESS" % (client, CLIENTS[client][1]))
        if CLIENTS[client][2] and not options.jemalloc:
            sys.exit("rounds.py: client %s needs --jemalloc PATH" % client)

    with open(options.output, "a") as output:
        for round_number in range(1, options.rounds + 1):
            # Each round starts with another client, so that none always runs first.
            shift = (round_number - 1) % len(options.clients)
            clients = options.clients[shift:] + options.clients[:shift]
            for workload in options.workloads:
                for client in clients:
                    print("round %d of %d: %s, %s ..." % (round_number, options.rounds, workload, client),
                          file=sys.stderr, flush=True)
                    load = load_average()
                    loop = run_loop(options.build, workload, options.seconds)
                    figures = run_client(options.build, client, addresses[CLIENTS[client][1]], workload,
                                         options.seconds, options.jemalloc)
                    output.write(json.dumps({"round": round_number, "workload": workload, "client": client,
                                             "load": load, "loop": loop, **figures}) + "\n")
                    output.flush()


if __name__ == "__main__":
    main()
