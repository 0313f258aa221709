"""One Trellan object used by several Python threads at once: every method
from eight threads against the test server, and freeing an object whose
clients take long to stop while other threads keep running."""

import random
import threading
import time

import numpy as np

from pelmora import Trellan
from read_dicts import make_read

CONFIG = "dna_test"
STORM_THREADS = 8
STORM_SECONDS = 30
# Every call is bounded by the limits set below; a thread that has not come
# back this long after the storm ended is stuck.
STUCK_AFTER_SECONDS = 120
BLOCK_SIZE = 1000
PARAMS = {"query_timeout": 2000, "reconnect_timeout": 1, "max_message_size": BLOCK_SIZE, "max_reads_queued": 4}


class Ledger:
    """The reads the object accepted and the times each came back."""

    def __init__(self):
        self.lock = threading.Lock()
        self.next_tag = 1
        self.accepted = {}
        self.problems = []

    def offer(self, count):
        """Books `count` new reads as accepted before they are passed: another
        thread may collect a short read the moment it is taken."""
        with self.lock:
            tags = list(range(self.next_tag, self.next_tag + count))
            self.next_tag += count
            for tag in tags:
                self.accepted[tag] = 0
        return tags

    def refused(self, tags):
        with self.lock:
            for tag in tags:
                if self.accepted.pop(tag):
                    self.problems.append("read %d came back although it was refused" % tag)

    def returned(self, groups):
        with self.lock:
            for group in groups:
                for read in group:
                    tag = read["read_tag"]
                    if read["sub_tag"] != 0:
                        continue
                    if tag not in self.accepted:
                        self.problems.append("read %d came back but was never accepted" % tag)
                        continue
                    self.accepted[tag] += 1
                    if read["metadata"]["read_id"] != "read-%d" % tag:
                        self.problems.append("read %d came back as %r" % (tag, read["metadata"]["read_id"]))

    def unbalanced(self):
        with self.lock:
            return self.problems + ["read %d came back %d times" % (tag, times)
                                    for tag, times in self.accepted.items() if times != 1]


def random_read(rng, tag):
    samples = rng.choice([50, rng.randint(100, BLOCK_SIZE), rng.randint(BLOCK_SIZE + 1, 3 * BLOCK_SIZE)])
    return make_read(tag, np.arange(samples, dtype=np.int16))


def storm_thread(client, ledger, seed, deadline, connections):
    rng = random.Random(seed)

    def pass_reads():
        count = rng.randint(1, 5)
        tags = ledger.offer(count)
        reads = [random_read(rng, tag) for tag in tags]
        wait = rng.randint(0, 20)
        result = client.pass_read(reads[0], wait) if count == 1 else client.pass_reads(reads, wait)
        if result != Trellan.read_accepted:
            ledger.refused(tags)

    def connect():
        if client.connect() == Trellan.success:
            connections.append(1)

    operations = [
        lambda: client.set_params(dict(PARAMS, move_enabled=rng.random() < 0.5)),
        connect,
        client.get_status,
        client.get_error_message,
        client.get_internal_state,
        lambda: client.finish(rng.randint(0, 1)),
        client.disconnect,
        pass_reads,
        pass_reads,
        lambda: ledger.returned(client.get_completed_reads()),
        client.get_basecalling_config,
        client.get_alignment_sam_header,
        lambda: repr(client),
    ]
    try:
        while time.monotonic() < deadline:
            rng.choice(operations)()
    except Exception as error:  # noqa: BLE001 - any exception is a failure of the storm
        with ledger.lock:
            ledger.problems.append("a storm thread raised %r" % error)


def test_every_method_from_eight_threads_returns_and_every_read_comes_back_once(server):
    client = Trellan(server, CONFIG, 2)
    ledger = Ledger()
    connections = []
    deadline = time.monotonic() + STORM_SECONDS
    threads = [threading.Thread(target=storm_thread, args=(client, ledger, 20270601 + i, deadline, connections),
                                daemon=True)
               for i in range(STORM_THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(max(0.0, deadline + STUCK_AFTER_SECONDS - time.monotonic()))
    assert not any(thread.is_alive() for thread in threads), "a storm thread never came back"

    client.disconnect()
    ledger.returned(client.get_completed_reads())
    assert ledger.accepted, "no read was accepted"
    assert connections, "no connect succeeded"
    assert ledger.unbalanced() == []


def test_freeing_an_object_lets_other_threads_run_while_its_clients_stop(start_server):
    # The server answers the handshake, then falls silent: the connection
    # times out at its next heartbeat and the client keeps reconnecting until
    # its limit, which stopping it has to wait for.
    reconnect_seconds = 5
    address = start_server("HEARTBEAT_PING*1=normal", "HEARTBEAT_PING=silent")
    client = Trellan(address, CONFIG)
    assert client.set_params({"query_timeout": 200, "reconnect_timeout": reconnect_seconds}) == Trellan.success
    assert client.connect() == Trellan.success
    give_up = time.monotonic() + 60
    while client.get_status() == Trellan.connected:
        assert time.monotonic() < give_up, "the connection never timed out"
        time.sleep(0.01)

    holder = [client]
    del client
    times = {}
    freeing = threading.Event()

    def free():
        times["start"] = time.monotonic()
        freeing.set()
        holder.clear()
        times["end"] = time.monotonic()

    thread = threading.Thread(target=free)
    thread.start()
    freeing.wait()
    # This thread needs the interpreter lock to get here.
    ran_at = time.monotonic()
    thread.join()
    assert times["end"] - times["start"] > 1.0, "stopping the client did not wait for its reconnection limit"
    assert ran_at < times["end"] - 1.0, "the other thread was held until the object was freed"
