"""The module's surface: exported symbol, class, enumerations, signatures,
docstrings, versions and the test functions."""

import pydoc
import shutil
import subprocess

import numpy as np
import pytest

import pelmora
from pelmora import Trellan

def test_the_entry_point_is_the_only_exported_symbol():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    listing = subprocess.run([nm, "-D", "--defined-only", pelmora.__file__],
                             capture_output=True, text=True, check=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit_pelmora"]


def test_module_and_class_carry_no_docstring_or_extra_attributes():
    assert pelmora.__doc__ is None
    assert Trellan.__doc__ is None
    assert [name for name in dir(pelmora) if not name.startswith("__")] == [
        "Trellan", "test_config_details_to_dict", "test_datasets_to_dict", "test_dict_to_readholder",
        "test_metadata_to_dict", "test_readholder_to_dict", "test_str_list_concat"]


ENUMERATIONS = {
    "status": ["disconnected", "preparing_connection", "loading_config", "loading_alignment_index",
               "loading_bed_file", "connecting", "connected", "error_state"],
    "result": ["success", "no_connection", "already_connected", "not_ready", "timed_out", "invalid_response",
               "basecall_config_unavailable", "barcode_kit_unavailable", "align_index_unavailable",
               "bed_file_unavailable", "file_load_timeout", "failed", "bad_request", "bad_reply",
               "invalid_aligner_options"],
    "pass_read_result": ["read_accepted", "not_accepting_reads", "queue_full", "bad_read"],
    "read_priority": ["high_priority", "medium_priority", "low_priority"],
}


@pytest.mark.parametrize("enumeration, members", ENUMERATIONS.items())
def test_enumeration_members_values_texts_and_class_scope_copies(enumeration, members):
    kind = getattr(Trellan, enumeration)
    assert list(kind.__members__) == members
    for value, name in enumerate(members):
        member = kind.__members__[name]
        assert int(member) == value
        assert member.name == name
        assert kind(value) == member
        assert getattr(Trellan, name) == member
        assert str(member) == "%s.%s" % (enumeration, name)
        assert repr(member) == "<%s.%s: %d>" % (enumeration, name, value)


def test_members_equal_only_members_of_their_own_enumeration():
    assert Trellan.connected == Trellan.status.connected
    assert not Trellan.status.connected == 6
    assert Trellan.status.connected != 6
    assert Trellan.result.success != Trellan.pass_read_result.read_accepted
    assert Trellan.read_priority.high_priority != Trellan.status.disconnected
    assert int(Trellan.status.connected) == 6
    assert int(Trellan.status.error_state) == 7
    assert int(Trellan.pass_read_result.read_accepted) == 0
    with pytest.raises(TypeError):
        Trellan.status.connected < Trellan.status.error_state


def test_static_methods_take_their_arguments_by_position_only(dead_address):
    with pytest.raises(TypeError):
        Trellan.get_barcode_kits(address=dead_address, timeout=100)
    with pytest.raises(TypeError):
        Trellan.get_server_information(dead_address, -1)
    with pytest.raises(TypeError):
        Trellan.get_server_stats(dead_address, 2 ** 32)
    assert Trellan.get_barcode_kits(dead_address, 100) == (None, Trellan.timed_out)


def test_method_arguments_have_their_names_and_defaults():
    client = Trellan(address="127.0.0.1:1", config="cfg", num_threads=2)
    assert client.finish(timeout=0) == Trellan.no_connection
    assert client.pass_read(read={}, wait_duration_ms=0) == Trellan.bad_read
    assert client.pass_reads(reads=[{}]) == Trellan.bad_read
    assert client.set_params(params={}) == Trellan.success
    with pytest.raises(TypeError):
        client.pass_read([])
    with pytest.raises(TypeError):
        client.pass_reads({})
    with pytest.raises(TypeError):
        client.finish(1.5)
    with pytest.raises(TypeError):
        Trellan("127.0.0.1:1", 5)
    # Text arguments also take bytes.
    assert repr(Trellan(b"127.0.0.1:1", bytearray(b"cfg"))) == "Trellan(status=disconnected)"


def test_versions():
    assert Trellan.get_software_version() == (7, 4, 12)
    assert Trellan.get_protocol_version() == (20, 0, 0)


DOCSTRINGS = [
    (Trellan.get_status, "Get the status of the client.\n\n:returns: A code representing the status of the "
                         "client.\n\nPossible return values are:\n\n* connected:           The client is connected "
                         "to the server.\n* disconnected:        The client is not connected to a server, but is "
                         "functioning properly.\n* error_state:         An error has occurred."),
    (Trellan.get_error_message, "Get the error message, if any.\n\n:returns: The current error message string, "
                                "if any."),
    (Trellan.get_completed_reads, "Get completed reads.\n\n:returns: A list of lists of completed reads.\n\nThe "
                                  "list will be empty if no reads are available to be returned. Otherwise, each "
                                  "entry will be a list of dicts\ncontaining the basecalled reads. If the original "
                                  "read was not split during processing, this list will have a length of 1\n\nA call that "
                                  "raises (MemoryError, or what a warning's handler raises, such as "
                                  "KeyboardInterrupt)\nloses no read and returns none twice. The reads it converted "
                                  "before the failure come back from\nthe next call, alone, so that they can be "
                                  "freed before more are converted; a read that failed\nwaits behind the reads "
                                  "pending at that moment, and reads that complete later come after it. A\ncaller "
                                  "that catches MemoryError and calls again thus gets every read exactly once, as "
                                  "long as\neach read alone fits in the memory left, and a read that fails every "
                                  "time holds back only itself.\n\nCalls may overlap (on other threads, or from a "
                                  "warning's handler while a call converts): each\ntakes and converts reads of its "
                                  "own. What a call that raised left behind goes to the next call\nthat starts, "
                                  "whichever thread makes it."),
    (Trellan.get_protocol_version, "Get the protocol version that the server client is using.\n\n:returns: A "
                                   "tuple containing the major, minor, and patch version numbers."),
    (pelmora.test_metadata_to_dict, "Helper function for use in testing conversion of Metadata objects to a "
                                    "Python dicts"),
    (pelmora.test_str_list_concat, "Helper function for use in testing the str_list_to_std_string() function."),
]


@pytest.mark.parametrize("function, text", DOCSTRINGS, ids=[entry[0].__name__ for entry in DOCSTRINGS])
def test_docstrings(function, text):
    # The binding library puts the signature line first.
    signature, body = function.__doc__.split("\n\n", 1)
    assert signature.startswith(function.__name__ + "(")
    assert body.rstrip("\n") == text


# The enumerations are registered before the methods that return them, so the
# signatures name the module's types rather than the library's.
def test_signatures_name_the_modules_own_enumerations():
    returned = {"set_params": "result", "get_status": "status", "connect": "result",
                "pass_read": "pass_read_result", "pass_reads": "pass_read_result", "finish": "result",
                "disconnect": "result"}
    for method, enumeration in returned.items():
        signature = getattr(Trellan, method).__doc__.split("\n", 1)[0]
        assert signature.endswith(") -> pelmora.Trellan." + enumeration), signature
    assert "apps::" not in pydoc.render_doc(Trellan, renderer=pydoc.plaintext)


def test_set_params_docstring_lists_every_accepted_key():
    keys = ["barcode_kits", "require_barcodes_both_ends", "enable_trim_barcodes", "trim_adapters", "trim_primers",
            "align_ref", "bed_file", "minimap_opt_string", "move_enabled", "barcode_list", "pair_by_channel",
            "chunk_size", "client_name", "query_timeout", "pass_read_timeout", "server_file_load_timeout",
            "connection_timeout", "reconnect_timeout", "max_reads_queued", "max_message_size",
            "max_server_read_failures", "priority"]
    listed = [line[2:].split(" ", 1)[0] for line in Trellan.set_params.__doc__.splitlines()
              if line.startswith("* ") and "(" in line.split(":", 1)[0]]
    assert listed == keys


def test_metadata_and_configuration_test_functions():
    for _ in range(2):
        assert list(pelmora.test_metadata_to_dict().items()) == [
            ("channel", 4), ("daq_scaling", 2.700000047683716), ("duration", 12000450138),
            ("read_id", "Test read-id")]
        assert list(pelmora.test_config_details_to_dict().items()) == [
            ("config_name", "test_config_filename.cfg"), ("duplex", False), ("model_stride", 1),
            ("model_type", "test_model_type"), ("model_version_id", "test_model_version_id")]


def assert_samples(array, count):
    assert array.dtype == np.int16
    assert array.shape == (count,)
    assert np.array_equal(array, np.arange(count))


def test_data_set_test_function_returns_new_writable_arrays():
    datasets = pelmora.test_datasets_to_dict()
    assert list(datasets) == ["raw_data", "sequence"]
    assert_samples(datasets["raw_data"], 1000)
    assert datasets["sequence"] == "ACGTCGTGTT"
    datasets["raw_data"][:] = -1
    assert_samples(pelmora.test_datasets_to_dict()["raw_data"], 1000)


def test_read_test_functions():
    converted = pelmora.test_dict_to_readholder()
    assert list(converted) == ["read_tag", "sub_tag", "priority", "metadata", "datasets"]
    assert converted["read_tag"] == 4294967286
    assert converted["sub_tag"] == 0
    assert converted["priority"] == Trellan.read_priority.medium_priority
    assert list(converted["metadata"].items()) == [
        ("daq_offset", 1.5), ("daq_scaling", 2.5), ("read_id", "test_read"), ("sampling_rate", 5.5),
        ("scaling_override", True), ("scaling_override_med_abs_dev", 4.5), ("scaling_override_median", 3.5),
        ("start_time", 6)]
    assert list(converted["datasets"]) == ["raw_data"]
    assert_samples(converted["datasets"]["raw_data"], 100)

    built = pelmora.test_readholder_to_dict()
    assert [built[key] for key in ("read_tag", "sub_tag", "priority")] == [
        4294967286, 0, Trellan.read_priority.medium_priority]
    assert list(built["metadata"].items()) == [
        ("channel", 4), ("daq_offset", 1.7999999523162842), ("daq_scaling", 2.700000047683716),
        ("duration", 12000450138), ("read_id", "Test read-id")]
    assert list(built["datasets"]) == ["raw_data", "sequence"]
    assert_samples(built["datasets"]["raw_data"], 1000)
    assert built["datasets"]["sequence"] == "ACGTCGTGTT"


@pytest.mark.parametrize("items, expected", [
    ([], (True, "")),
    (["a", "b", "c"], (True, "a b c")),
    (["a", "", "b"], (True, "a  b")),
    (["", "b"], (True, "b")),
    (["a", 1, "b"], (False, "a")),
    ([b"a"], (False, "")),
])
def test_str_list_concat(items, expected):
    assert pelmora.test_str_list_concat(items) == expected


@pytest.mark.parametrize("call", [
    lambda: pelmora.test_str_list_concat(("a", "b")),
    lambda: pelmora.test_str_list_concat("a b"),
    lambda: pelmora.test_str_list_concat(items=["a"]),
    lambda: pelmora.test_metadata_to_dict(1),
])
def test_test_functions_refuse_other_arguments(call):
    with pytest.raises(TypeError):
        call()
