"""The client class without a working server: construction, parameters,
calls in the wrong state, and the queries and connect against a dead port."""

import json
import threading

import pytest

from pelmora import Trellan


def report_of(client):
    """The internal-state report's section of the most recently made library client."""
    return json.loads(client.get_internal_state())["Trellan"]


@pytest.mark.parametrize("num_threads", [0, 101, -1])
def test_number_of_clients_is_limited(num_threads):
    with pytest.raises(RuntimeError) as error:
        Trellan("127.0.0.1:1", "cfg", num_threads)
    assert str(error.value) == "Invalid number of worker threads specified."


def test_a_new_object_is_disconnected_and_refuses_what_needs_a_connection():
    client = Trellan("127.0.0.1:1", "cfg", 100)
    assert client.get_status() == Trellan.disconnected
    assert client.get_error_message() == ""
    assert client.get_basecalling_config() == ({}, Trellan.no_connection)
    assert client.get_alignment_sam_header() == ("", Trellan.no_connection)
    assert client.get_completed_reads() == []
    assert client.finish() == Trellan.no_connection
    assert client.disconnect() == Trellan.no_connection
    assert repr(client) == "\n".join(["Trellan(status=disconnected)"] * 100)
    with pytest.raises(RuntimeError) as error:
        client.finish(-1)
    assert str(error.value) == "Negative timeout specified for finish() method."


def test_internal_state_holds_the_shared_report_once_per_client():
    single = Trellan("127.0.0.1:1", "cfg")
    assert report_of(single)["m_address"] == "127.0.0.1:1"
    # Every client reports the process-wide report, which names the client made last.
    state = Trellan("127.0.0.1:2", "cfg", 3).get_internal_state()
    decoder = json.JSONDecoder()
    reports = []
    position = 0
    while position < len(state):
        report, end = decoder.raw_decode(state, len(state) - len(state[position:].lstrip()))
        reports.append(report)
        position = end
    assert [report["Trellan"]["m_address"] for report in reports] == ["127.0.0.1:2"] * 3


@pytest.mark.parametrize("params", [
    {"query_timeout": 1234, "no_such_key": 1},
    {"query_timeout": 1234, "priority": 1},
    {"query_timeout": 1234, "priority": Trellan.result.success},
    {"query_timeout": 1234.0},
    {"query_timeout": -1},
    {"query_timeout": 1234, "barcode_kits": ["kitA", 5]},
    {"query_timeout": 1234, 5: "key that is not text"},
])
def test_set_params_refuses_the_whole_dictionary(client, params):
    assert client.set_params(params) == Trellan.failed
    report = report_of(client)
    assert report["m_timeout"] == 2000
    assert report["m_barcode_kits"] == ""


def test_set_params_stores_converted_values_and_the_priority(client):
    assert client.set_params({}) == Trellan.success
    assert client.set_params({"query_timeout": 1234, b"barcode_kits": ["kitA", "kitB"], "move_enabled": 1,
                              "max_message_size": 4000}) == Trellan.success
    report = report_of(client)
    assert (report["m_timeout"], report["m_barcode_kits"], report["m_enable_moves"], report["m_block_size"],
            report["priority"]) == (1234, "kitA kitB", True, 4000, 1)
    assert client.set_params({"priority": Trellan.high_priority}) == Trellan.success
    assert report_of(client)["priority"] == 0
    assert report_of(client)["m_timeout"] == 1234


def test_static_queries_against_a_dead_port(dead_address):
    assert Trellan.get_server_information(dead_address, 200) == ("No information available", Trellan.timed_out)
    assert Trellan.get_barcode_kits(dead_address, 200) == (None, Trellan.timed_out)
    assert Trellan.get_server_stats(dead_address, 200) == (None, Trellan.timed_out)
    assert Trellan.get_server_internal_state(dead_address, 200) == (None, Trellan.timed_out)


def test_connect_to_a_dead_port_fails_until_disconnected(dead_address):
    client = Trellan(dead_address, "cfg", 2)
    assert client.set_params({"reconnect_timeout": 0, "query_timeout": 200}) == Trellan.success
    assert client.connect() == Trellan.timed_out
    assert client.get_status() == Trellan.error_state
    message = client.get_error_message()
    assert message.startswith("[timed_out] ")
    # The second client was never asked.
    assert repr(client) == "Trellan(status=error, %s)\nTrellan(status=disconnected)" % message
    assert client.set_params({"query_timeout": 300}) == Trellan.already_connected
    assert client.connect() == Trellan.failed
    assert client.disconnect() == Trellan.no_connection
    assert client.get_status() == Trellan.disconnected
    assert client.get_error_message() == ""


def test_connect_lets_other_python_threads_run_while_it_waits(dead_address):
    client = Trellan(dead_address, "cfg")
    assert client.set_params({"reconnect_timeout": 2, "query_timeout": 200}) == Trellan.success
    results = []
    connecting = threading.Thread(target=lambda: results.append(client.connect()))
    connecting.start()
    # Were the interpreter lock held through connect(), this loop would only
    # run again once connect() had returned, and never see a status in between.
    statuses = set()
    while connecting.is_alive():
        statuses.add(client.get_status())
    connecting.join()
    assert results == [Trellan.timed_out]
    assert Trellan.preparing_connection in statuses
