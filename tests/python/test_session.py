"""Whole sessions from Python against the test basecall server, which runs as
a process of its own on loopback TCP or ipc://."""

import os
import threading
import warnings

import numpy as np
import pytest

from pelmora import Trellan
from read_dicts import MODEL_STRIDE, expected_calls, make_read

CONFIG = "dna_test"
# Short limits, so that a failing server fails the test quickly.
QUICK = {"query_timeout": 2000, "reconnect_timeout": 2}

ALIGNMENT_FIELDS = [
    ("genome", "|S254", 0), ("direction", "|S2", 254), ("genome_start", "<i4", 256), ("genome_end", "<i4", 260),
    ("strand_start", "<i4", 264), ("strand_end", "<i4", 268), ("num_events", "<i4", 272),
    ("num_insertions", "<i4", 276), ("num_deletions", "<i4", 280), ("num_aligned", "<i4", 284),
    ("num_correct", "<i4", 288), ("coverage", "<f4", 292), ("identity", "<f4", 296), ("accuracy", "<f4", 300),
    ("score", "<i4", 304), ("bed_hits", "<i4", 308), ("mapping_quality", "<i4", 312),
    ("secondary_alignment", "|u1", 316), ("supplementary_alignment", "|u1", 317),
]


def connected_client(address, num_threads=1, **params):
    client = Trellan(address, CONFIG, num_threads)
    assert client.set_params({**QUICK, **params}) == Trellan.success
    assert client.connect() == Trellan.success
    return client


def finished_reads(client):
    """Waits until every passed read is back, then takes the completed reads."""
    assert client.finish(60) == Trellan.success
    return client.get_completed_reads()


def test_static_queries_against_the_test_server(server):
    kits, result = Trellan.get_barcode_kits(server, 2000)
    assert result == Trellan.success
    assert [list(kit.items()) for kit in kits] == [
        [("kit_name", "TEST-KIT-1"), ("first_index", 1), ("last_index", 12), ("is_both_ends", False)],
        [("kit_name", "TEST-KIT-2"), ("first_index", 13), ("last_index", 24), ("is_both_ends", True)],
    ]
    statistics, result = Trellan.get_server_stats(server, 2000)
    assert result == Trellan.success
    assert list(statistics) == ["lifetime_reads_in", "lifetime_reads_out", "period_reads_in", "period_reads_out",
                                "client_statistics"]
    assert all(isinstance(statistics[key], int) for key in list(statistics)[:4])
    assert isinstance(statistics["client_statistics"], list)
    assert Trellan.get_server_internal_state(server, 2000) == ('{"server":"test"}', Trellan.success)
    # The test server's state has no "ServerInformation" member.
    assert Trellan.get_server_information(server, 2000) == ("No information available", Trellan.failed)


def check_called_read(read, sent):
    samples = sent["raw_data"]
    sequence, qstring, moves = expected_calls(samples)
    bases = len(sequence)
    assert list(read) == ["read_tag", "sub_tag", "priority", "metadata", "datasets"]
    assert (read["read_tag"], read["sub_tag"], read["priority"]) == (sent["read_tag"], 0, Trellan.medium_priority)

    datasets = read["datasets"]
    assert list(datasets) == ["raw_data", "sequence", "qstring", "movement", "align_results"]
    assert datasets["raw_data"].dtype == np.int16
    assert np.array_equal(datasets["raw_data"], samples)
    assert datasets["sequence"] == sequence
    assert datasets["qstring"] == qstring
    assert datasets["movement"].dtype == np.uint8
    assert np.array_equal(datasets["movement"], moves)

    alignments = datasets["align_results"]
    assert alignments.shape == (1,)
    assert alignments.dtype.itemsize == 320
    assert [(name, alignments.dtype.fields[name][0].str, alignments.dtype.fields[name][1])
            for name in alignments.dtype.names] == ALIGNMENT_FIELDS
    row = alignments[0]
    assert (row["genome"], row["direction"]) == (b"ref", b"+")
    assert [int(row[field]) for field in ("genome_start", "genome_end", "strand_start", "strand_end", "num_events",
                                          "num_aligned", "num_correct", "score", "bed_hits", "mapping_quality",
                                          "secondary_alignment", "supplementary_alignment")] == [
        100, 100 + bases, 0, bases, bases, bases, bases, 2 * bases, 1, 60, 0, 0]
    assert [float(row[field]) for field in ("coverage", "identity", "accuracy")] == [1.0, 1.0, 1.0]

    metadata = read["metadata"]
    assert metadata["read_id"] == metadata["strand_id"] == sent["read_id"]
    assert metadata["duration"] == len(samples)
    assert metadata["start_time"] == sent["start_time"]
    assert metadata["model_stride"] == MODEL_STRIDE
    assert metadata["sequence_length"] == bases
    assert metadata["trimmed_samples"] == len(samples) % MODEL_STRIDE
    assert metadata["num_events"] == len(samples) // MODEL_STRIDE
    assert metadata["mean_qscore"] == pytest.approx(np.mean([ord(c) - 33 for c in qstring]), rel=1e-6)
    assert metadata["daq_offset"] == sent["daq_offset"]
    assert metadata["barcode_kit"] == "TEST-KIT-1"
    assert metadata["alignment_bed_lines"] == "ref\t100\t%d\t%s\t0\t+" % (100 + bases, sent["read_id"])
    assert metadata["alignment_num_alignments"] == 1
    assert (metadata["base_mod_alphabet"], metadata["base_mod_long_names"]) == ("", "")
    for key in ("is_duplex_parent", "num_dravik_events", "basecall_type", "model_version_id",
                "modbase_model_version_id", "median", "med_abs_dev", "trimmed_duration", "trimmed_events",
                "trim_front", "trim_rear", "barcode_score", "barcode_arrangement", "barcode_variant",
                "barcode_front_score", "barcode_front_foundseq_length", "barcode_front_begin_index",
                "barcode_rear_score", "barcode_rear_foundseq_length", "barcode_rear_end_index"):
        assert key in metadata, key
    # The SAM record the module renders: the server's line with the read's tags appended.
    sam_record = metadata["alignment_sam_record"]
    assert sam_record.startswith("%s\t0\tref\t101\t60\t%dM\t*\t0\t0\t%s\t%s\t" % (sent["read_id"], bases, sequence,
                                                                                qstring))
    assert "\n" not in sam_record


@pytest.mark.parametrize("transport", ["tcp", "ipc"])
def test_full_session(start_server, short_dir, reference_files, transport):
    if transport == "tcp":
        address = start_server()
    else:
        address = start_server(endpoint="ipc://" + os.path.join(short_dir, "server"))
    index, bed = reference_files
    client = connected_client(address, client_name="pytest", barcode_kits=["TEST-KIT-1"], align_ref=index,
                              bed_file=bed, move_enabled=True)
    assert client.get_status() == Trellan.connected
    assert client.set_params({"query_timeout": 100}) == Trellan.already_connected
    assert client.get_basecalling_config() == (
        {"config_name": CONFIG, "duplex": False, "model_stride": MODEL_STRIDE, "model_type": "test_model",
         "model_version_id": "test_model_v1"}, Trellan.success)
    assert client.get_alignment_sam_header() == ("@SQ\tSN:ref\tLN:1000\tUR:%s\n" % index, Trellan.success)

    rng = np.random.default_rng(12)
    # Longer than two raw blocks of 256,000 samples, and a view in reverse.
    long_samples = rng.integers(0, 4000, size=600_003, dtype=np.int16)[::-1]
    sent = [make_read(1, samples=long_samples, channel=12, mux=-1, run_id="run", override_scaling=False,
                      scaling_med=1.1, scaling_mad=0.25, duration=7)]
    sent += [make_read(tag, samples=rng.integers(0, 4000, size=4001, dtype=np.int16)[::2]) for tag in (2, 3, 4)]
    assert client.pass_read(sent[0]) == Trellan.read_accepted
    assert client.pass_reads(sent[1:], 1000) == Trellan.read_accepted

    groups = finished_reads(client)
    assert sorted(group[0]["read_tag"] for group in groups) == [1, 2, 3, 4]
    for group in groups:
        assert len(group) == 1
        check_called_read(group[0], sent[group[0]["read_tag"] - 1])
    first = next(group[0] for group in groups if group[0]["read_tag"] == 1)["metadata"]
    assert [first[key] for key in ("channel", "mux", "run_id", "scaling_override", "scaling_override_median",
                                   "scaling_override_med_abs_dev", "sampling_rate")] == [
        12, 4294967295, "run", False, 1.100000023841858, 0.25, 4000.0]

    assert client.get_completed_reads() == []
    # finish() has ended the connection already.
    assert client.get_status() == Trellan.disconnected
    assert client.disconnect() == Trellan.no_connection


def test_disconnect_ends_a_working_connection(server):
    client = connected_client(server, num_threads=2)
    assert repr(client) == "Trellan(status=connected)\nTrellan(status=connected)"
    assert client.disconnect() == Trellan.success
    assert repr(client) == "Trellan(status=disconnected)\nTrellan(status=disconnected)"
    assert client.connect() == Trellan.success
    assert client.disconnect() == Trellan.success


def test_reads_go_to_the_clients_in_turn(server):
    client = connected_client(server, num_threads=3)
    assert client.pass_read(make_read(1)) == Trellan.read_accepted  # client 0
    assert client.pass_read(make_read(2, read_id="")) == Trellan.bad_read  # takes no turn
    assert client.pass_read(make_read(2)) == Trellan.read_accepted  # client 1
    assert client.pass_reads([make_read(3), make_read(4)]) == Trellan.read_accepted  # client 2, both reads
    assert client.pass_read(make_read(5)) == Trellan.read_accepted  # client 0
    assert client.pass_read(make_read(6)) == Trellan.read_accepted  # client 1
    # Completed reads are gathered client by client, in index order.
    assert tags_of(finished_reads(client)) == [[1], [5], [2], [6], [3], [4]]


def test_connect_stops_at_the_first_failing_client(start_server):
    address = start_server("CONNECT*1=normal", "CONNECT=silent")
    client = Trellan(address, CONFIG, 3)
    # A single attempt each: long enough for the first client's handshake on a
    # loaded machine, while the second's silent CONNECT costs four times this.
    assert client.set_params({"query_timeout": 500, "reconnect_timeout": 0}) == Trellan.success
    assert client.connect() == Trellan.timed_out

    lines = repr(client).split("\n")
    assert lines[0] == "Trellan(status=disconnected)"
    assert lines[1].startswith("Trellan(status=error, [timed_out] ")
    assert lines[2] == "Trellan(status=disconnected)"
    assert client.get_status() == Trellan.disconnected
    assert client.get_error_message() == lines[1][len("Trellan(status=error, "):-1]
    # The failed client refuses parameters, so they are not reported as stored.
    assert client.set_params({"query_timeout": 300}) == Trellan.already_connected

    assert client.disconnect() == Trellan.no_connection
    assert repr(client) == "\n".join(["Trellan(status=disconnected)"] * 3)
    assert client.set_params({"query_timeout": 300}) == Trellan.success


# The server refuses the handshake of one client: the clients before it are
# disconnected again, it stays in error saying why until disconnect(), and the
# clients after it are never asked.
@pytest.mark.parametrize("num_threads, failing, rules, result, reason", [
    (1, 0, ["LOAD_CONFIG*1=reply:REQUEST_FAILED:no such configuration"], Trellan.basecall_config_unavailable,
     "[basecall_config_unavailable] no such configuration"),
    (3, 1, ["CONNECT*1=normal", "CONNECT*1=reply:SUCCESS"], Trellan.invalid_response,
     "[invalid_response] "),
], ids=["unknown configuration, one client", "bad reply to the second of three"])
def test_a_refused_connect_leaves_the_failing_client_in_error(start_server, num_threads, failing, rules, result,
                                                              reason):
    client = Trellan(start_server(*rules), CONFIG, num_threads)
    assert client.set_params(QUICK) == Trellan.success
    assert client.connect() == result
    message = client.get_error_message()
    assert message.startswith(reason)
    expected = ["Trellan(status=disconnected)"] * num_threads
    expected[failing] = "Trellan(status=error, %s)" % message
    assert repr(client) == "\n".join(expected)
    assert client.get_status() == (Trellan.error_state if failing == 0 else Trellan.disconnected)

    # The clients before the failing one connect again, and are disconnected again.
    assert client.connect() == Trellan.failed
    assert repr(client) == "\n".join(expected)
    assert client.get_error_message() == message

    # Only the failing client was connected, so the others answer no_connection.
    assert client.disconnect() == (Trellan.success if failing == num_threads - 1 else Trellan.no_connection)
    assert repr(client) == "\n".join(["Trellan(status=disconnected)"] * num_threads)
    assert client.get_error_message() == ""
    assert client.connect() == Trellan.success
    assert repr(client) == "\n".join(["Trellan(status=connected)"] * num_threads)
    assert client.disconnect() == Trellan.success


@pytest.mark.parametrize("num_threads", [1, 3])
def test_connect_on_a_connected_object_changes_nothing(server, num_threads):
    client = connected_client(server, num_threads=num_threads)
    rng = np.random.default_rng(num_threads)
    # Long reads, so that some are still in flight at the second connect().
    sent = [make_read(tag, samples=rng.integers(0, 4000, size=100_000, dtype=np.int16)) for tag in range(1, 13)]
    for read in sent[:6]:
        assert client.pass_read(read) == Trellan.read_accepted

    assert client.connect() == Trellan.already_connected
    assert repr(client) == "\n".join(["Trellan(status=connected)"] * num_threads)
    for read in sent[6:]:
        assert client.pass_read(read) == Trellan.read_accepted
    reads = [read for group in finished_reads(client) for read in group]
    assert sorted(read["read_tag"] for read in reads) == list(range(1, 13))
    for read in reads:
        assert read["datasets"]["sequence"] == expected_calls(sent[read["read_tag"] - 1]["raw_data"])[0]


def test_two_threads_connecting_at_once_leave_every_client_connected(server):
    client = Trellan(server, CONFIG, 3)
    assert client.set_params(QUICK) == Trellan.success
    start = threading.Barrier(2)
    results = []

    def connect():
        start.wait()
        results.append(client.connect())

    threads = [threading.Thread(target=connect) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(results, key=int) == [Trellan.success, Trellan.already_connected]
    assert repr(client) == "\n".join(["Trellan(status=connected)"] * 3)
    for tag in (1, 2, 3):
        assert client.pass_read(make_read(tag)) == Trellan.read_accepted
    assert sorted(group[0]["read_tag"] for group in finished_reads(client)) == [1, 2, 3]


def test_a_read_that_cannot_be_converted_whole_still_comes_back(server, reference_files):
    client = connected_client(server, align_ref=reference_files[0])
    # The server's SAM line for this read breaks in two, which the SAM rendering refuses.
    sent = [make_read(1), make_read(2, read_id="broken\nread"), make_read(3)]
    assert client.pass_reads(sent) == Trellan.read_accepted
    assert client.finish(60) == Trellan.success
    with pytest.warns(RuntimeWarning) as warnings:
        groups = client.get_completed_reads()

    assert [str(warning.message) for warning in warnings] == [
        "Read 'broken\nread' (read tag 2, sub tag 0): SAM records left out: Malformed alignment SAM line: \nbroken"]
    reads = {group[0]["read_tag"]: group[0] for group in groups}
    assert sorted(reads) == [1, 2, 3]
    assert reads[2]["datasets"]["sequence"] == expected_calls(sent[1]["raw_data"])[0]
    for tag in (1, 3):
        assert reads[tag]["metadata"]["alignment_sam_record"].startswith("read-%d\t0\tref\t101\t" % tag)



def tags_of(groups):
    return [[read["read_tag"] for read in group] for group in groups]


def test_reads_whose_collection_was_interrupted_come_back_at_the_next_calls(server, reference_files, monkeypatch):
    client = connected_client(server, align_ref=reference_files[0])
    # The server's SAM line for read 2 breaks in two: collecting it warns.
    assert client.pass_reads([make_read(1), make_read(2, read_id="broken\nread")]) == Trellan.read_accepted
    assert client.finish(60) == Trellan.success

    def interrupted_warn(*args, **kwargs):
        raise KeyboardInterrupt

    with monkeypatch.context() as patch:
        patch.setattr(warnings, "warn", interrupted_warn)
        with pytest.raises(KeyboardInterrupt):
            client.get_completed_reads()
    # Read 1, converted before the interruption, comes back alone; read 2
    # after it, warned about once more.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert tags_of(client.get_completed_reads()) == [[1]]
        assert caught == []
        assert tags_of(client.get_completed_reads()) == [[2]]
        assert [warning.category for warning in caught] == [RuntimeWarning]
    assert client.get_completed_reads() == []


class HandlerError(Exception):
    """What a warning handler that always fails raises."""


def test_a_read_whose_warning_always_fails_holds_back_only_itself(server, reference_files, monkeypatch):
    client = connected_client(server, align_ref=reference_files[0])
    # The server's SAM line for read 3 breaks in two: collecting it warns.
    sent = [make_read(tag) for tag in (1, 2, 4, 5)]
    sent.insert(2, make_read(3, read_id="broken\nread"))
    assert client.pass_reads(sent) == Trellan.read_accepted
    assert client.finish(60) == Trellan.success

    def failing_handler(*args, **kwargs):
        raise HandlerError

    calls = []
    with monkeypatch.context() as patch, warnings.catch_warnings():
        warnings.simplefilter("always")
        patch.setattr(warnings, "showwarning", failing_handler)
        for _ in range(6):
            try:
                calls.append(tags_of(client.get_completed_reads()))
            except HandlerError:
                calls.append("raised")
    # Each failure leaves read 3 behind the reads not yet converted, and the
    # reads converted before it for the next call.
    assert calls == ["raised", [[1], [2]], "raised", [[4], [5]], "raised", "raised"]
    # With a handler that works, read 3 comes back too.
    with pytest.warns(RuntimeWarning):
        assert tags_of(client.get_completed_reads()) == [[3]]
    assert client.get_completed_reads() == []
