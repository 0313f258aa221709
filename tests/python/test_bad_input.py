"""Bad input from Python callers: an object used before __init__, arguments
of the wrong type or range, malformed reads and parameters on a connected
client, and calls in the wrong order or from another thread at the wrong
moment. Each case checks the result or the exception, and that nothing was
lost: the caller's objects are unchanged, a good read still goes through, and
every accepted read comes back exactly once."""

import array
import copy
import threading

import numpy as np
import pytest

from pelmora import Trellan
from read_dicts import make_read

CONFIG = "dna_test"
NOT_INITIALISED = "Trellan.__init__() must be called before any other method"


@pytest.fixture
def connect():
    """Makes a client of the server at `address` with quick time-outs and
    `params` on top, and connects it."""
    def make(address, num_threads=1, **params):
        client = Trellan(address, CONFIG, num_threads)
        assert client.set_params({"query_timeout": 2000, "reconnect_timeout": 2, **params}) == Trellan.success
        assert client.connect() == Trellan.success, client.get_error_message()
        return client
    return make


def tags_back(client):
    """Every completed read's tag, sorted, and how many of them were called."""
    reads = [read for group in client.get_completed_reads() for read in group]
    return sorted(read["read_tag"] for read in reads), sum("sequence" in read["datasets"] for read in reads)


def same_read(a, b):
    return a.keys() == b.keys() and all(
        np.array_equal(a[key], b[key]) if isinstance(a[key], np.ndarray) else a[key] == b[key] for key in a)


METHODS = [
    ("set_params", ({},)), ("get_status", ()), ("get_error_message", ()), ("get_internal_state", ()),
    ("connect", ()), ("pass_read", (make_read(),)), ("pass_reads", ([make_read()],)),
    ("get_completed_reads", ()), ("finish", ()), ("disconnect", ()), ("get_basecalling_config", ()),
    ("get_alignment_sam_header", ()), ("__repr__", ()),
]


@pytest.mark.parametrize("method, arguments", METHODS, ids=[method for method, _ in METHODS])
def test_an_object_never_initialised_refuses_every_method(method, arguments):
    client = Trellan.__new__(Trellan)
    with pytest.raises(TypeError) as error:
        getattr(client, method)(*arguments)
    assert str(error.value) == NOT_INITIALISED

    client.__init__("127.0.0.1:1", CONFIG)
    assert client.get_status() == Trellan.disconnected
    assert repr(client) == "Trellan(status=disconnected)"


def test_initialisation_happens_once():
    class WithoutInit(Trellan):
        def __init__(self):
            pass

    with pytest.raises(TypeError, match=r"__init__\(\) must be called when overriding __init__"):
        WithoutInit()

    client = Trellan("127.0.0.1:1", CONFIG, 2)
    client.__init__("127.0.0.1:2", CONFIG, 3)  # ignored: the object keeps its clients
    assert repr(client) == "Trellan(status=disconnected)\nTrellan(status=disconnected)"
    # A copy would be an object without clients.
    for make_copy in (copy.copy, copy.deepcopy):
        with pytest.raises(TypeError):
            make_copy(client)


READ = make_read()

WRONG_ARGUMENTS = [
    ("address None", lambda c: Trellan(None, CONFIG)),
    ("config None", lambda c: Trellan("127.0.0.1:1", None)),
    ("num_threads beyond 32 bits", lambda c: Trellan("127.0.0.1:1", CONFIG, 2 ** 31)),
    ("num_threads as text", lambda c: Trellan("127.0.0.1:1", CONFIG, "2")),
    ("params None", lambda c: c.set_params(None)),
    ("params as pairs", lambda c: c.set_params([("query_timeout", 1)])),
    ("read None", lambda c: c.pass_read(None)),
    ("read as pairs", lambda c: c.pass_read(list(READ.items()))),
    ("wait beyond 32 bits", lambda c: c.pass_read(READ, 2 ** 31)),
    ("wait None", lambda c: c.pass_read(READ, None)),
    ("wait as float", lambda c: c.pass_read(READ, 1.5)),
    ("reads None", lambda c: c.pass_reads(None)),
    ("reads as tuple", lambda c: c.pass_reads((READ,))),
    ("one read as reads", lambda c: c.pass_reads(READ)),
    ("list wait beyond 32 bits", lambda c: c.pass_reads([READ], 2 ** 31)),
    ("finish beyond 32 bits", lambda c: c.finish(2 ** 31)),
    ("finish None", lambda c: c.finish(None)),
    ("finish as float", lambda c: c.finish(1.0)),
    ("negative query time-out", lambda c: Trellan.get_barcode_kits("127.0.0.1:1", -1)),
    ("query time-out beyond 32 bits", lambda c: Trellan.get_server_stats("127.0.0.1:1", 2 ** 32)),
    ("query address None", lambda c: Trellan.get_server_information(None, 100)),
    ("query time-out as text", lambda c: Trellan.get_server_internal_state("127.0.0.1:1", "100")),
]


@pytest.mark.parametrize("call", [case[1] for case in WRONG_ARGUMENTS], ids=[case[0] for case in WRONG_ARGUMENTS])
def test_arguments_of_the_wrong_type_or_range_raise_type_error(client, call):
    before = dict(READ)
    with pytest.raises(TypeError):
        call(client)
    assert same_read(READ, before)
    assert client.get_status() == Trellan.disconnected


@pytest.mark.parametrize("params", [
    {"max_message_size": 2 ** 64}, {"max_reads_queued": -1}, {"query_timeout": 2 ** 32},
    {"reconnect_timeout": 2.0}, {"move_enabled": "yes"},
])
def test_parameter_values_beyond_their_type_are_refused(client, params):
    assert client.set_params(params) == Trellan.failed


# Values the module refuses in a read.
MALFORMED_READS = [
    ("read_tag None", {"read_tag": None}),
    ("read_id None", {"read_id": None}),
    ("daq_offset None", {"daq_offset": None}),
    ("start_time None", {"start_time": None}),
    ("raw_data None", {"raw_data": None}),
    ("raw_data of no dimension", {"raw_data": np.array(5, dtype=np.int16)}),
    ("raw_data as numpy scalar", {"raw_data": np.int16(5)}),
    ("raw_data of uint16", {"raw_data": np.arange(1000, dtype=np.uint16)}),
    ("raw_data of bools", {"raw_data": np.ones(1000, dtype=bool)}),
    ("raw_data of objects", {"raw_data": np.array([1] * 1000, dtype=object)}),
    ("raw_data as bytes", {"raw_data": np.arange(1000, dtype=np.int16).tobytes()}),
    ("raw_data as memoryview", {"raw_data": memoryview(np.arange(1000, dtype=np.int16))}),
    ("raw_data as array.array", {"raw_data": array.array("h", range(1000))}),
    ("read_tag beyond 64 bits", {"read_tag": 2 ** 64}),
    ("huge start_time", {"start_time": 2 ** 64}),
    ("read_id holding a NUL", {"read_id": "read\0x"}),
    ("run_id holding a NUL", {"run_id": "run\0x"}),
    ("key that is not text", {5: "five"}),
    ("read_id that is not UTF-8", {"read_id": "\ud800"}),
]


def test_malformed_reads_on_a_connected_client_lose_nothing(server, connect):
    client = connect(server, num_threads=2)
    good_tags = []
    for tag, (description, changes) in enumerate(MALFORMED_READS, start=1):
        read = make_read(tag)
        read.update(changes)
        before = dict(read)
        assert client.pass_read(read) == Trellan.bad_read, description
        assert client.pass_reads([make_read(1000 + tag), read]) == Trellan.bad_read, description
        assert same_read(read, before), description
        good = make_read(2000 + tag)
        assert client.pass_read(good) == Trellan.read_accepted, description
        good_tags.append(2000 + tag)
    # Elements that are no dictionary fail in dict(); nothing of the list is passed.
    with pytest.raises(TypeError):
        client.pass_reads([make_read(3001), None])
    with pytest.raises(ValueError):
        client.pass_reads([make_read(3002), "not a read"])

    assert client.finish(60) == Trellan.success
    assert tags_back(client) == (good_tags, len(good_tags))


def test_reads_at_the_edges_come_back_once(server, connect):
    client = connect(server)
    unaligned = np.frombuffer(bytes(1) + np.arange(1000, dtype=np.int16).tobytes(), dtype=np.int16, offset=1)
    sent = [
        make_read(1, samples=np.zeros(0, dtype=np.int16)),
        make_read(2, samples=np.arange(1, dtype=np.int16)),
        make_read(3, samples=np.arange(99, dtype=np.int16)),
        make_read(4, samples=np.arange(100, dtype=np.int16)),
        make_read(5, samples=np.broadcast_to(np.int16(7), (1000,))),
        make_read(6, samples=unaligned),
        make_read(0, read_id="réad-ü-" + "x" * 100_000),
        make_read(4294967295, run_id="", channel=-2 ** 31, mux=2 ** 31 - 1),
    ]
    for read in sent:
        assert client.pass_read(read) == Trellan.read_accepted, read["read_tag"]
    assert client.pass_reads([make_read(10, samples=np.arange(5, dtype=np.int16)),
                              make_read(11, samples=np.zeros(0, dtype=np.int16))]) == Trellan.read_accepted
    assert client.pass_reads([]) == Trellan.read_accepted

    assert client.finish(60) == Trellan.success
    back = {read["read_tag"]: read for group in client.get_completed_reads() for read in group}
    assert sorted(back) == [0, 1, 2, 3, 4, 5, 6, 10, 11, 4294967295]
    for read in sent:
        returned = back[read["read_tag"]]
        assert returned["metadata"]["read_id"] == read["read_id"]
        assert returned["datasets"]["raw_data"].dtype == np.int16
        assert np.array_equal(returned["datasets"]["raw_data"], read["raw_data"])
        assert ("sequence" in returned["datasets"]) == (len(read["raw_data"]) >= 100)


@pytest.mark.parametrize("key", ["max_message_size", "query_timeout"])
def test_zero_block_size_or_reply_timeout_is_refused_by_connect(server, connect, key):
    client = Trellan(server, CONFIG, 2)
    assert client.set_params({key: 0}) == Trellan.success
    assert client.connect() == Trellan.failed
    assert client.get_error_message() == "[failed] Parameter '%s' must be at least 1: 0" % key
    assert repr(client) == "Trellan(status=disconnected)\nTrellan(status=disconnected)"
    assert client.pass_read(make_read(1)) == Trellan.not_accepting_reads

    assert client.set_params({key: 1000}) == Trellan.success
    assert client.connect() == Trellan.success
    assert client.get_error_message() == ""
    assert client.pass_reads([make_read(1), make_read(2)]) == Trellan.read_accepted
    assert client.finish(60) == Trellan.success
    assert tags_back(client) == ([1, 2], 2)


def test_parameters_at_the_edges_of_their_range(server, connect):
    largest = {key: 2 ** 32 - 1 for key in ("query_timeout", "pass_read_timeout", "server_file_load_timeout",
                                             "connection_timeout", "reconnect_timeout")}
    largest.update({key: 2 ** 64 - 1 for key in ("max_message_size", "max_reads_queued",
                                                  "max_server_read_failures")})
    client = connect(server, **largest)
    assert client.pass_reads([make_read(1), make_read(2)]) == Trellan.read_accepted
    assert client.finish(60) == Trellan.success
    assert tags_back(client) == ([1, 2], 2)

    # Without room in the input queue only reads too short to be sent are taken.
    client = connect(server, max_reads_queued=0)
    long_read = make_read(1)
    assert client.pass_read(long_read, 20) == Trellan.queue_full
    assert client.pass_reads([long_read], 20) == Trellan.queue_full
    assert client.pass_read(make_read(2, samples=np.arange(50, dtype=np.int16))) == Trellan.read_accepted
    assert client.finish() == Trellan.success
    assert tags_back(client) == ([2], 0)


def test_calls_after_finish(server, connect):
    client = connect(server, num_threads=2)
    assert client.pass_reads([make_read(1), make_read(2)]) == Trellan.read_accepted
    assert client.pass_read(make_read(3)) == Trellan.read_accepted
    assert client.finish(60) == Trellan.success

    for _ in range(2):  # every client refuses, whichever takes the turn
        assert client.pass_read(make_read(4)) == Trellan.not_accepting_reads
        assert client.pass_reads([make_read(5)]) == Trellan.not_accepting_reads
    assert client.finish() == Trellan.no_connection
    assert client.finish(5) == Trellan.no_connection
    assert client.disconnect() == Trellan.no_connection
    assert client.get_basecalling_config()[1] == Trellan.success
    assert client.get_alignment_sam_header() == ("", Trellan.success)
    assert tags_back(client) == ([1, 2, 3], 3)
    assert client.get_completed_reads() == []

    assert client.set_params({"query_timeout": 1000}) == Trellan.success
    assert client.connect() == Trellan.success
    assert client.pass_read(make_read(4)) == Trellan.read_accepted
    assert client.finish(60) == Trellan.success
    assert tags_back(client) == ([4], 1)


def test_disconnect_while_reads_are_in_flight_gives_them_back(start_server, connect):
    client = connect(start_server("GET_FIRST_CALLED_BLOCK=reply:NONE_PENDING"))
    assert client.pass_read(make_read(1)) == Trellan.read_accepted
    assert client.pass_reads([make_read(2), make_read(3)]) == Trellan.read_accepted
    assert client.disconnect() == Trellan.success
    assert tags_back(client) == ([1, 2, 3], 0)
    assert client.get_completed_reads() == []


@pytest.mark.parametrize("stop", ["disconnect", "finish"])
def test_stopping_the_client_releases_a_waiting_pass(server, connect, stop):
    client = connect(server, max_reads_queued=0)
    read = make_read(1)
    before = dict(read)
    results = []
    waiting = [threading.Thread(target=lambda: results.append(client.pass_read(read, 600_000))),
               threading.Thread(target=lambda: results.append(client.pass_reads([make_read(2)], 600_000)))]
    for thread in waiting:
        thread.start()
    waiting[0].join(0.2)

    assert getattr(client, stop)() == Trellan.success
    for thread in waiting:
        thread.join(20)
        assert not thread.is_alive()
    assert results == [Trellan.not_accepting_reads] * 2
    assert same_read(read, before)


@pytest.mark.parametrize("address", ["", "tcp://127.0.0.1:1", "::::", "ipc://" + "p" * 300])
def test_queries_of_addresses_that_name_no_server(address):
    for timeout in (0, 100):
        assert Trellan.get_barcode_kits(address, timeout)[0] is None
        assert Trellan.get_server_stats(address, timeout)[0] is None
        assert Trellan.get_server_internal_state(address, timeout)[0] is None
        text, result = Trellan.get_server_information(address, timeout)
        assert text == "No information available"
        assert result in (Trellan.timed_out, Trellan.failed)
