#!/usr/bin/env python3
"""Basecalls a few thousand synthetic reads through a basecall server with
pelmora, the way an application does: connect, stream reads (short reads in
batches, long reads cut into blocks by the client), collect the called reads
while showing progress, print a summary and one read's SAM line, finish and
disconnect.

    basecall_reads.py ADDRESS [--config NAME] [--align-ref PATH] [--reads N]

ADDRESS is "host:port" or "ipc://<path>". The server answers with SAM lines
only when it aligns, that is when --align-ref names an alignment index.
"""

import argparse
import sys
import time

import numpy as np

from pelmora import Trellan

# The client's default "max_message_size": longer reads travel as several blocks.
BLOCK_SIZE = 256_000
SHORT_READS_PER_CALL = 100
LONG_READ_SHARE = 0.01
# How long a pass call may wait for room in the client's input queue.
PASS_WAIT_MS = 100
PROGRESS_INTERVAL_S = 1.0
RECONNECT_TIMEOUT_S = 10


def synthetic_reads(count, seed):
    """Read dictionaries with signal-like samples: mostly short reads (median
    about 11,000 samples) and a few long ones of 300,000 to 1,200,000."""
    rng = np.random.default_rng(seed)
    for read_tag in range(1, count + 1):
        if rng.random() < LONG_READ_SHARE:
            length = int(rng.integers(300_000, 1_200_000))
        else:
            length = int(np.clip(rng.lognormal(9.3, 0.8), 1_000, BLOCK_SIZE))
        # One level per ten samples, with noise around it.
        levels = np.repeat(rng.integers(400, 600, size=length // 10 + 1), 10)[:length]
        samples = (levels + rng.integers(-10, 11, size=length)).astype(np.int16)
        yield {
            "read_tag": read_tag,
            "read_id": "synthetic-%d-%06d" % (seed, read_tag),
            "raw_data": samples,
            "daq_offset": 12.0,
            "daq_scaling": 0.18,
            "sampling_rate": 4000.0,
            "start_time": read_tag * 4000,
        }


class Tally:
    """What has gone in and come back, and the progress line."""

    def __init__(self, total):
        self.total = total
        self.passed = 0
        self.short_reads = 0
        self.long_reads = 0
        self.samples = 0
        self.returned = 0
        self.without_results = 0
        self.sam_example = None
        self.started = time.monotonic()
        self.last_progress = 0.0
        self.interactive = sys.stdout.isatty()

    def count_passed(self, reads):
        self.passed += len(reads)
        self.samples += sum(len(read["raw_data"]) for read in reads)

    def collect(self, client):
        for group in client.get_completed_reads():
            # One group per read passed; a read the server split comes back as several.
            self.returned += 1
            if all("sequence" not in read["datasets"] for read in group):
                self.without_results += 1
            for read in group:
                sam = read["metadata"].get("alignment_sam_record")
                # The shortest read's line fits on a screen.
                if sam and (self.sam_example is None or len(sam) < len(self.sam_example[1])):
                    self.sam_example = (read["metadata"]["read_id"], sam.split("\n")[0])

    def show_progress(self, final=False):
        now = time.monotonic()
        if not final and now - self.last_progress < (0.1 if self.interactive else PROGRESS_INTERVAL_S):
            return
        self.last_progress = now
        line = "passed %d/%d reads, %d called back (%.1f s)" % (
            self.passed, self.total, self.returned, now - self.started)
        if self.interactive:
            print("\r" + line, end="\n" if final else "", flush=True)
        else:
            print(line, flush=True)


def pass_until_taken(client, tally, call, reads):
    """Passes reads, collecting called reads while the input queue is full."""
    while True:
        result = call()
        if result == Trellan.read_accepted:
            tally.count_passed(reads)
            return
        if result != Trellan.queue_full:
            sys.exit("The client refused reads: %s %s" % (result, client.get_error_message()))
        tally.collect(client)
        tally.show_progress()


def stream_reads(client, tally, count, seed):
    batch = []
    for read in synthetic_reads(count, seed):
        if len(read["raw_data"]) > BLOCK_SIZE:
            tally.long_reads += 1
            pass_until_taken(client, tally, lambda: client.pass_read(read, PASS_WAIT_MS), [read])
        else:
            tally.short_reads += 1
            batch.append(read)
            if len(batch) == SHORT_READS_PER_CALL:
                pass_until_taken(client, tally, lambda: client.pass_reads(batch, PASS_WAIT_MS), batch)
                batch = []
        tally.collect(client)
        tally.show_progress()
    if batch:
        pass_until_taken(client, tally, lambda: client.pass_reads(batch, PASS_WAIT_MS), batch)


def wait_for_called_reads(client, tally):
    while tally.returned < tally.passed:
        if client.get_status() in (Trellan.error_state, Trellan.disconnected):
            break
        tally.collect(client)
        tally.show_progress()
        time.sleep(0.01)


def print_summary(address, config, tally, elapsed):
    print("Summary")
    print("  server            %s (configuration %s)" % (address, config))
    print("  reads passed      %d (%d short reads in batches, %d long reads in blocks)"
          % (tally.passed, tally.short_reads, tally.long_reads))
    print("  reads returned    %d" % tally.returned)
    print("  without results   %d" % tally.without_results)
    print("  samples           %d in %.2f s: %.1f M samples/s"
          % (tally.samples, elapsed, tally.samples / elapsed / 1e6))
    if tally.sam_example:
        print("SAM line of read %s:\n  %s" % tally.sam_example)
    else:
        print("No SAM line: the server aligns only with an alignment index (--align-ref).")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("address", help='the basecall server: "host:port" or "ipc://<path>"')
    parser.add_argument("--config", default="dna_fast", help="basecalling configuration (default %(default)s)")
    parser.add_argument("--align-ref", help="alignment index for the server to align against")
    parser.add_argument("--reads", type=int, default=3000, help="reads to basecall (default %(default)s)")
    parser.add_argument("--seed", type=int, default=1, help="seed of the synthetic reads")
    args = parser.parse_args()

    client = Trellan(args.address, args.config)
    # Give up after ten seconds without an answering server, instead of the default five minutes.
    params = {"client_name": "basecall_reads_example", "reconnect_timeout": RECONNECT_TIMEOUT_S}
    if args.align_ref:
        params["align_ref"] = args.align_ref
    if client.set_params(params) != Trellan.success:
        sys.exit("The client refused its parameters.")
    result = client.connect()
    if result != Trellan.success:
        sys.exit("Could not connect to %s: %s %s" % (args.address, result, client.get_error_message()))
    print("Connected to %s" % args.address, flush=True)

    tally = Tally(args.reads)
    try:
        stream_reads(client, tally, args.reads, args.seed)
        wait_for_called_reads(client, tally)
        result = client.finish()
        tally.collect(client)
        tally.show_progress(final=True)
        elapsed = time.monotonic() - tally.started
        if result != Trellan.success:
            print("finish: %s %s" % (result, client.get_error_message()), file=sys.stderr)
        print_summary(args.address, args.config, tally, elapsed)
    finally:
        client.disconnect()
    return 0 if result == Trellan.success and tally.returned == tally.passed else 1


if __name__ == "__main__":
    sys.exit(main())
