"""Input meant to break the client: called reads whose base-modification
context a server made huge, texts holding a NUL character, and reads and
parameters the module refuses, each refusal saying why."""

import json
import warnings

import numpy as np
import pytest

from pelmora import Trellan
from read_dicts import make_read

CONFIG = "dna_test"


def connected(address, **params):
    client = Trellan(address, CONFIG)
    assert client.set_params({"query_timeout": 2000, "reconnect_timeout": 2, **params}) == Trellan.success
    assert client.connect() == Trellan.success, client.get_error_message()
    return client


def reads_back(client):
    return [read for group in client.get_completed_reads() for read in group]


def refusals(call):
    """The result of `call` and the texts of the RuntimeWarnings it gave."""
    with pytest.warns(RuntimeWarning) as warned:
        result = call()
    return result, [str(warning.message) for warning in warned]


# A motif of hundreds of thousands of letters once ended the process while
# the read's SAM tags were rendered. The client refuses such a called read;
# the read comes back once, without called results.
@pytest.mark.parametrize("letters", [200_000, 100_000])
def test_a_called_read_with_a_huge_motif_comes_back_uncalled_once(start_server, letters):
    client = connected(start_server("GET_FIRST_CALLED_BLOCK*1=base_mod_motif:%d" % letters))
    assert client.pass_read(make_read(1)) == Trellan.read_accepted

    assert client.finish(60) == Trellan.failed
    reads = reads_back(client)
    assert [read["read_tag"] for read in reads] == [1]
    assert "sequence" not in reads[0]["datasets"]
    assert client.get_error_message() == (
        "[bad_reply] Returned read 1 is malformed: base_mod_context holds %d characters, more than the 4003 allowed"
        % (letters + 6))
    assert client.get_completed_reads() == []


def test_a_called_read_with_a_motif_gets_its_modification_tags(start_server):
    client = connected(start_server("GET_FIRST_CALLED_BLOCK*1=base_mod_motif:2",
                                    "GET_FIRST_CALLED_BLOCK=reply:NONE_PENDING"))
    assert client.pass_read(make_read(1)) == Trellan.read_accepted

    assert client.finish(60) == Trellan.success
    [read] = reads_back(client)
    assert read["metadata"]["base_mod_context"] == "_:XN:_:_"
    assert read["metadata"]["alignment_sam_record"].startswith(
        "strand-1\t4\t*\t0\t0\t*\t*\t0\t0\tCCGT\t!!!!\tMM:Z:C+m?,0,0;\tML:B:C,0,0\tMN:i:4\t")


def test_addresses_and_configuration_names_holding_a_nul_are_refused_by_connect(server):
    for address, config, reason in [(server + "\0x", CONFIG, "The server address holds a NUL character."),
                                    (server, CONFIG + "\0x", "The configuration name holds a NUL character.")]:
        client = Trellan(address, config)
        assert client.connect() == Trellan.failed
        assert client.get_error_message() == "[failed] " + reason
        assert client.get_status() == Trellan.disconnected

    assert Trellan.get_server_internal_state(server + "\0x", 2000) == (None, Trellan.failed)
    assert Trellan.get_server_internal_state(server, 2000)[1] == Trellan.success


@pytest.mark.parametrize("params, key", [
    ({"client_name": "name\0x"}, "client_name"),
    ({"align_ref": "/tmp/ref\0.mmi"}, "align_ref"),
    ({"barcode_kits": ["KIT-1", "KIT\0-2"]}, "barcode_kits"),
])
def test_parameter_texts_holding_a_nul_are_refused_naming_the_key(client, params, key):
    assert refusals(lambda: client.set_params(params)) == (
        Trellan.failed, ["Parameter '%s' refused: it holds a NUL character." % key])


class UnprintableRepr:
    def __repr__(self):
        return "\ud800"


@pytest.mark.parametrize("changes, reason", [
    ({"raw_data": np.arange(1000, dtype=np.float32)},
     "'raw_data' must be a one-dimensional numpy array of native-order int16, not a numpy array of dtype float32 "
     "with 1 dimensions."),
    ({"raw_data": [1, 2, 3]},
     "'raw_data' must be a one-dimensional numpy array of native-order int16, not [1, 2, 3]."),
    ({"daq_offset": 1}, "'daq_offset' must be a float, not 1."),
    ({"read_id": ""}, "'read_id' must be a non-empty str, not ''."),
    ({"daq_scaling": "x" * 200}, "'daq_scaling' must be a float, not '" + "x" * 96 + "...."),
    # Only the start of a long value is written out.
    ({"raw_data": [0] * 10_000_000},
     "'raw_data' must be a one-dimensional numpy array of native-order int16, not [" + "0, " * 32 + "...."),
    ({"daq_offset": UnprintableRepr()}, "'daq_offset' must be a float, not a value of type UnprintableRepr."),
    ({"override_scaling": 1}, "'override_scaling' must be a bool, not 1."),
    ({"read_id": None, "start_time": None}, "required keys missing: 'read_id', 'start_time'."),
])
def test_refused_reads_say_why(client, changes, reason):
    result, texts = refusals(lambda: client.pass_read(make_read(**changes)))
    assert result == Trellan.bad_read
    assert texts == ["Read refused: " + reason]


# Reads the client refuses for its read tag: the module names the tag and,
# where it can tell, the reads. A refused read is not taken.
def test_reads_refused_for_their_read_tag_name_it(start_server):
    # The server never returns a called read: read 1 stays in flight.
    client = connected(start_server("GET_FIRST_CALLED_BLOCK=reply:NONE_PENDING"))
    assert client.pass_read(make_read(1)) == Trellan.read_accepted
    cases = [
        (lambda: client.pass_reads([make_read(2), make_read(3), make_read(4), make_read(3)]),
         "Read at index 3 refused: 'read_tag' 3 is also the read tag of the read at index 1."),
        (lambda: client.pass_read(make_read(1)),
         "Read refused: 'read_tag' 1 is already queued or in flight in the client."),
        # The client does not say which read's tag it holds.
        (lambda: client.pass_reads([make_read(2), make_read(1)]),
         "Reads refused: a 'read_tag' among them is already queued or in flight in the client."),
    ]
    for call, text in cases:
        assert refusals(call) == (Trellan.bad_read, [text])

    assert client.disconnect() == Trellan.success
    assert [read["read_tag"] for read in reads_back(client)] == [1]


# Where the warning filters make errors of warnings, as test suites run
# Python, a refusal raises that error, as warnings.warn() does, and takes nothing.
def test_refused_reads_raise_where_warnings_are_errors(start_server):
    # The server never returns a called read: read 1 stays in flight.
    client = connected(start_server("GET_FIRST_CALLED_BLOCK=reply:NONE_PENDING"))
    assert client.pass_read(make_read(1)) == Trellan.read_accepted
    cases = [
        (lambda: client.pass_read(make_read(2, daq_offset=1)), "Read refused: 'daq_offset' must be a float, not 1."),
        (lambda: client.pass_read(make_read(2, read_id="a\0b")),
         "Read refused: 'read_id' must be a str without NUL characters, not 'a\\x00b'."),
        (lambda: client.pass_read(make_read(1)),
         "Read refused: 'read_tag' 1 is already queued or in flight in the client."),
        (lambda: client.pass_reads([make_read(2), make_read(3, read_id="")]),
         "Read at index 1 refused: 'read_id' must be a non-empty str, not ''."),
        (lambda: client.pass_reads([make_read(2), make_read(2)]),
         "Read at index 1 refused: 'read_tag' 2 is also the read tag of the read at index 0."),
        (lambda: client.pass_reads([make_read(2), make_read(1)]),
         "Reads refused: a 'read_tag' among them is already queued or in flight in the client."),
    ]
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for call, text in cases:
            with pytest.raises(RuntimeWarning) as raised:
                call()
            assert str(raised.value) == text

    # Read 2 was never taken: the client takes it now, and each read comes back once.
    assert client.pass_reads([make_read(2), make_read(3)]) == Trellan.read_accepted
    assert client.disconnect() == Trellan.success
    assert sorted(read["read_tag"] for read in reads_back(client)) == [1, 2, 3]


def test_refused_parameters_name_the_key(client):
    cases = [
        ({"query_timeout": -1}, "Parameter 'query_timeout' refused: it must be an int from 0 to 4294967295, not -1."),
        ({"move_enabled": "yes"}, "Parameter 'move_enabled' refused: it must be a bool, not 'yes'."),
        ({"priority": 1}, "Parameter 'priority' refused: it must be a member of Trellan.read_priority, not 1."),
        ({"no_such_key": 1}, "Parameter 'no_such_key' refused: the client has no such parameter."),
        ({"barcode_kits": ["KIT-1", 5]},
         "Parameter 'barcode_kits' refused: Could not convert python list to string."),
        ({5: 1}, "Parameter key 5 refused: it is not a str."),
        ({"\ud800": 1}, "Parameter key '\\ud800' refused: it cannot be encoded as UTF-8."),
    ]
    for params, text in cases:
        assert refusals(lambda: client.set_params({"client_name": "kept", **params})) == (Trellan.failed, [text])


def test_a_parameter_refusal_turned_into_an_error_by_the_warning_filters_still_returns(client):
    # set_params never raises: the error is reported as unraisable.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert client.set_params({"no_such_key": 1}) == Trellan.failed


class Failing:
    """A number whose every conversion (index, int, float, truth) raises `error`."""

    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error

    __int__ = __float__ = __bool__ = __index__

    def __repr__(self):
        return "Failing(%s)" % type(self.error).__name__


class UnmeasurableList(list):
    """A list whose length cannot be taken: its __len__ raises `error`."""

    def __init__(self, error):
        super().__init__()
        self.error = error

    def __len__(self):
        raise self.error


# A value is refused only for what a bad value raises while it is converted,
# and the refusal keeps its usual text.
@pytest.mark.parametrize("error", [TypeError, ValueError, OverflowError])
def test_a_conversion_failing_as_a_bad_value_does_is_a_refusal(client, error):
    for key, expected in [("max_reads_queued", "an int from 0 to 18446744073709551615"), ("move_enabled", "a bool")]:
        assert refusals(lambda: client.set_params({key: Failing(error("no"))})) == (
            Trellan.failed, ["Parameter '%s' refused: it must be %s, not Failing(%s)." % (key, expected, error.__name__)])


# Running out of memory, or a KeyboardInterrupt that a signal handler raised
# meanwhile, is not the value's fault: it reaches the caller unchanged, and
# nothing was stored or passed.
@pytest.mark.parametrize("error", [MemoryError, KeyboardInterrupt])
def test_a_conversion_that_runs_out_of_memory_or_is_interrupted_raises(client, error):
    settings = json.loads(client.get_internal_state())["Trellan"]
    for params in ({"max_reads_queued": 5, "query_timeout": Failing(error())},
                   {"query_timeout": 1234, "move_enabled": Failing(error())}):
        with pytest.raises(error):
            client.set_params({"client_name": "unseen", **params})
        assert json.loads(client.get_internal_state())["Trellan"] == settings
    # A refused read's value is described in the warning, which fails the same way.
    read = make_read(raw_data=UnmeasurableList(error()))
    with pytest.raises(error):
        client.pass_read(read)
    with pytest.raises(error):
        client.pass_reads([make_read(2), read])
    assert client.set_params({"query_timeout": 1000}) == Trellan.success


@pytest.mark.parametrize("error", [MemoryError, KeyboardInterrupt])
def test_a_failure_while_warning_of_a_refusal_is_raised(client, monkeypatch, error):
    def failing_warn(*args, **kwargs):
        raise error()

    monkeypatch.setattr(warnings, "warn", failing_warn)
    with pytest.raises(error):
        client.pass_read(make_read(daq_offset=1))
    with pytest.raises(error):
        client.set_params({"no_such_key": 1})
