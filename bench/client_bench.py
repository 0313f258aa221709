#!/usr/bin/env python3
"""End to end through one pelmora client against a running basecall server:
the workloads of the C++ client benchmark (workloads.h), with the same one
application thread that passes reads and collects the called ones between
passes. Prints one JSON object per workload.

    client_bench.py ADDRESS [SECONDS [WORKLOAD]]

WORKLOAD (long_reads or short_reads) runs that workload alone.
"""

import json
import sys
import time

import numpy as np

from pelmora import Trellan

BLOCK_SIZE = 256_000
# (name, samples per read, reads per send unit), as in workloads.h.
WORKLOADS = [("long_reads", 4 * BLOCK_SIZE, 1), ("short_reads", 4000, BLOCK_SIZE // 4000)]
MAX_READS_QUEUED = 20
PASS_WAIT_MS = 1000


class BenchClient:
    """One client and the application's one thread, which makes reads, passes
    them and takes the called reads that have come back after each pass."""

    def __init__(self, address):
        self.client = Trellan(address, "bench_config")
        self.client.set_params({"client_name": "pelmora_client_bench", "max_reads_queued": MAX_READS_QUEUED})
        result = self.client.connect()
        if result != Trellan.success:
            raise RuntimeError("connect: %s %s" % (result, self.client.get_error_message()))
        self.next_read_tag = 0
        self.passed = 0
        self.returned = 0

    def make_read(self, samples):
        # The module copies the samples out of the array, so one array serves every read.
        self.next_read_tag += 1
        return {"read_tag": self.next_read_tag, "read_id": "bench-read-%d" % self.next_read_tag,
                "raw_data": samples, "daq_offset": 12.0, "daq_scaling": 0.18, "sampling_rate": 4000.0,
                "start_time": self.next_read_tag * 1000}

    def pass_unit(self, samples, reads_per_unit):
        reads = [self.make_read(samples) for _ in range(reads_per_unit)]
        while True:
            if reads_per_unit == 1:
                result = self.client.pass_read(reads[0], PASS_WAIT_MS)
            else:
                result = self.client.pass_reads(reads, PASS_WAIT_MS)
            self.collect()
            if result == Trellan.read_accepted:
                self.passed += reads_per_unit
                return
            if result != Trellan.queue_full:
                raise RuntimeError("pass: %s %s" % (result, self.client.get_error_message()))

    def collect(self):
        self.returned += len(self.client.get_completed_reads())

    def wait_for_every_read(self):
        while self.returned < self.passed:
            if self.client.get_status() != Trellan.connected:
                raise RuntimeError("the client left the connected state: " + self.client.get_error_message())
            self.collect()

    def disconnect(self):
        self.client.disconnect()


def signal_like(count):
    rng = np.random.default_rng(1)
    levels = np.repeat(rng.integers(400, 600, size=count // 10 + 1), 10)[:count]
    return (levels + rng.integers(-10, 11, size=count)).astype(np.int16)


def main():
    usage = "usage: client_bench.py ADDRESS [SECONDS [WORKLOAD]]"
    if len(sys.argv) not in (2, 3, 4):
        sys.exit(usage)
    address = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) >= 3 else 5.0
    workloads = [workload for workload in WORKLOADS if len(sys.argv) < 4 or workload[0] == sys.argv[3]]
    if not workloads:
        sys.exit(usage)
    for name, read_samples, reads_per_unit in workloads:
        samples = signal_like(read_samples)
        client = BenchClient(address)
        started = time.monotonic()
        while time.monotonic() < started + seconds:
            client.pass_unit(samples, reads_per_unit)
        client.wait_for_every_read()
        elapsed = time.monotonic() - started
        client.disconnect()
        print(json.dumps({"name": "python_client/" + name, "reads": client.returned, "seconds": elapsed,
                          "reads_per_second": client.returned / elapsed,
                          "samples_per_second": client.returned * read_samples / elapsed}), flush=True)


if __name__ == "__main__":
    main()
