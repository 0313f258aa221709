"""One Trellan object used by several calls at once: every method from eight
threads against the test server, collections that overlap (on two threads, or
from a warning handler of a collecting call), and freeing an object whose
clients take long to stop while other threads keep running."""

import itertools
import json
import random
import sys
import threading
import time
import warnings

import numpy as np
import pytest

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
# A read this short is not sent: it is complete the moment it is taken.
SHORT_SAMPLES = 50
# The test server's SAM line for a read of this id breaks in two: converting
# the read warns.
BROKEN_READ_ID = "broken\nread"
# Longer than the test server takes to call a read on a loaded machine.
GIVE_UP_SECONDS = 60
COLLECTING_ROUNDS = 1000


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
    samples = rng.choice([SHORT_SAMPLES, rng.randint(100, BLOCK_SIZE), rng.randint(BLOCK_SIZE + 1, 3 * BLOCK_SIZE)])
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


def tags_returned(groups):
    return sorted(read["read_tag"] for group in groups for read in group)


def aligning_client(address, index):
    """A connected one-client object whose called reads carry SAM records."""
    client = Trellan(address, CONFIG)
    assert client.set_params({"align_ref": index, "query_timeout": 2000, "reconnect_timeout": 2}) == Trellan.success
    assert client.connect() == Trellan.success
    return client


def wait_for_called_reads(client, count):
    """Waits, without taking them, until the one library client of `client`
    holds `count` called reads."""
    give_up = time.monotonic() + GIVE_UP_SECONDS
    while True:
        buffer = json.loads(client.get_internal_state())["Trellan"]["Client"]["ReadBuffer"]
        if buffer["m_reads_out (output queue of reads from server)"] == count:
            return
        assert time.monotonic() < give_up, "the server never called the reads"
        time.sleep(0.01)


@pytest.fixture
def warning_handler(monkeypatch):
    """Installs the function it is given as the handler of every warning."""
    with warnings.catch_warnings():
        warnings.simplefilter("always")
        yield lambda handler: monkeypatch.setattr(warnings, "showwarning", handler)


def test_a_warning_handler_of_a_collecting_call_collects_the_reads_complete_meanwhile(server, reference_files,
                                                                                      warning_handler):
    client = aligning_client(server, reference_files[0])
    assert client.pass_read(make_read(1, read_id=BROKEN_READ_ID)) == Trellan.read_accepted
    wait_for_called_reads(client, 1)
    collected_inside = []

    def collect_inside(*args):
        assert client.pass_read(make_read(7)) == Trellan.read_accepted
        wait_for_called_reads(client, 1)
        collected_inside.append(tags_returned(client.get_completed_reads()))

    warning_handler(collect_inside)
    assert tags_returned(client.get_completed_reads()) == [1]
    assert collected_inside == [[7]]
    assert client.get_completed_reads() == []


def test_a_call_on_another_thread_collects_while_one_converts(server, reference_files, warning_handler):
    client = aligning_client(server, reference_files[0])
    assert client.pass_read(make_read(1, read_id=BROKEN_READ_ID)) == Trellan.read_accepted
    wait_for_called_reads(client, 1)
    converting = threading.Event()
    resume = threading.Event()

    def hold_the_conversion(*args):
        converting.set()
        resume.wait()

    warning_handler(hold_the_conversion)
    collected_first = []
    thread = threading.Thread(target=lambda: collected_first.append(tags_returned(client.get_completed_reads())))
    thread.start()
    try:
        assert converting.wait(GIVE_UP_SECONDS), "the first call never converted read 1"
        assert client.pass_read(make_read(7)) == Trellan.read_accepted
        wait_for_called_reads(client, 1)
        assert tags_returned(client.get_completed_reads()) == [7]
    finally:
        resume.set()
        thread.join()
    assert collected_first == [[1]]
    assert client.get_completed_reads() == []


class HandlerError(Exception):
    """What a failing warning handler raises."""


def test_calls_that_raise_one_inside_the_other_lose_no_read(server, reference_files, warning_handler):
    client = aligning_client(server, reference_files[0])
    assert client.pass_reads([make_read(1), make_read(2, read_id=BROKEN_READ_ID)]) == Trellan.read_accepted
    wait_for_called_reads(client, 2)
    warned = []

    def fail_inside_and_out(*args):
        warned.append(1)
        if len(warned) > 1:
            raise HandlerError  # the inner call's warning, about read 4
        # The outer call has converted read 1 and warns about read 2.
        assert client.pass_reads([make_read(3), make_read(4, read_id=BROKEN_READ_ID)]) == Trellan.read_accepted
        wait_for_called_reads(client, 2)
        with pytest.raises(HandlerError):
            client.get_completed_reads()
        raise HandlerError

    warning_handler(fail_inside_and_out)
    with pytest.raises(HandlerError):
        client.get_completed_reads()

    warning_handler(lambda *args: None)
    calls = []
    while groups := client.get_completed_reads():
        calls.append(tags_returned(groups))
    # Each call converted one read before it raised: those come back first,
    # each alone, then the reads they failed on.
    assert sorted(calls[:2]) == [[1], [3]]
    assert sorted(itertools.chain(*calls[2:])) == [2, 4]


@pytest.fixture
def frequent_thread_switches():
    """Has Python threads take turns far more often than every 5 ms, so that a
    call from one thread often comes while a call from another is under way."""
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(interval)


def noting_exceptions(ledger, name, work, *args):
    """Runs `work`, noting in the ledger any exception it raises."""
    try:
        work(*args)
    except Exception as error:  # noqa: BLE001 - any exception is a failure of the test
        with ledger.lock:
            ledger.problems.append("the %s thread raised %r" % (name, error))


def collect_own_reads(client, ledger, calls, ticks, name, start_together):
    """Passes a read complete at once, then collects, over and over; notes in
    `calls` the read and what the collection returned, between two ticks."""
    start_together.wait()
    for _ in range(COLLECTING_ROUNDS):
        [tag] = ledger.offer(1)
        if client.pass_read(make_read(tag, np.arange(SHORT_SAMPLES, dtype=np.int16))) != Trellan.read_accepted:
            ledger.refused([tag])
            continue
        start = next(ticks)
        groups = client.get_completed_reads()
        calls.append((name, tag, start, next(ticks), tags_returned(groups)))
        ledger.returned(groups)


def test_two_threads_collecting_while_reads_arrive_find_every_read_not_taken_by_the_other(
        server, frequent_thread_switches):
    client = Trellan(server, CONFIG, 2)
    assert client.set_params(PARAMS) == Trellan.success
    assert client.connect() == Trellan.success
    ledger = Ledger()
    calls = []
    ticks = itertools.count()
    start_together = threading.Barrier(2)
    collecting = [threading.Thread(target=noting_exceptions, args=(ledger, name, collect_own_reads, client, ledger,
                                                                    calls, ticks, name, start_together))
                  for name in ("first", "second")]
    done = threading.Event()

    def feed():
        rng = random.Random(20270602)
        while not done.is_set():
            tags = ledger.offer(1)
            if client.pass_read(random_read(rng, tags[0]), 20) != Trellan.read_accepted:
                ledger.refused(tags)

    feeding = threading.Thread(target=noting_exceptions, args=(ledger, "feeding", feed))
    feeding.start()
    for thread in collecting:
        thread.start()
    for thread in collecting:
        thread.join()
    done.set()
    feeding.join()
    assert client.finish(60) == Trellan.success
    final = client.get_completed_reads()
    ledger.returned(final)
    calls.append(("final", None, next(ticks), next(ticks), tags_returned(final)))
    assert client.get_completed_reads() == []
    assert ledger.unbalanced() == []

    # A call finds its own read unless a call of the other thread, begun
    # before it ended, took it first.
    returned_by = {tag: (name, start) for name, _, start, _, returned in calls for tag in returned}
    for name, tag, start, end, returned in calls:
        if name != "final" and not returned:
            taker, taker_start = returned_by[tag]
            assert taker not in (name, "final") and taker_start < end, (
                "read %d was complete and not taken when a call of the %s thread returned []" % (tag, name))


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
