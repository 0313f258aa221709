"""Which read dictionaries `pass_read` and `pass_reads` accept, checked on a
client that never connects: a dictionary the module accepts reaches the
library, which answers not_accepting_reads; one it refuses is bad_read."""

import numpy as np
import pytest

from pelmora import Trellan
from read_dicts import make_read

ACCEPTED = Trellan.not_accepting_reads
REFUSED = Trellan.bad_read

SAMPLES = np.arange(1000, dtype=np.int16)

CASES = [
    ("valid", {}, ACCEPTED),
    ("largest read tag", {"read_tag": 4294967295}, ACCEPTED),
    ("read tag above 32 bits", {"read_tag": 4294967296}, REFUSED),
    ("negative read tag", {"read_tag": -1}, REFUSED),
    ("bool read tag", {"read_tag": True}, ACCEPTED),
    ("float read tag", {"read_tag": 1.0}, REFUSED),
    ("numpy integer read tag", {"read_tag": np.int64(1)}, REFUSED),
    ("int daq_offset", {"daq_offset": 1}, REFUSED),
    ("numpy float64 daq_scaling", {"daq_scaling": np.float64(1.0)}, ACCEPTED),
    ("numpy float32 sampling_rate", {"sampling_rate": np.float32(1.0)}, REFUSED),
    ("int override_scaling", {"override_scaling": 1}, REFUSED),
    ("bool override_scaling", {"override_scaling": True}, ACCEPTED),
    ("int scaling_med", {"scaling_med": 3}, REFUSED),
    ("two-dimensional raw_data", {"raw_data": SAMPLES.reshape(10, 100)}, REFUSED),
    ("float32 raw_data", {"raw_data": SAMPLES.astype(np.float32)}, REFUSED),
    ("byte-swapped raw_data", {"raw_data": SAMPLES.astype(">i2")}, REFUSED),
    ("list raw_data", {"raw_data": list(range(1000))}, REFUSED),
    ("strided raw_data", {"raw_data": SAMPLES[::2]}, ACCEPTED),
    ("reversed raw_data", {"raw_data": SAMPLES[::-1]}, ACCEPTED),
    ("read-only raw_data", {"raw_data": np.frombuffer(SAMPLES.tobytes(), dtype=np.int16)}, ACCEPTED),
    ("empty read_id", {"read_id": ""}, REFUSED),
    ("bytes read_id", {"read_id": b"r"}, REFUSED),
    ("empty run_id", {"run_id": ""}, ACCEPTED),
    ("int run_id", {"run_id": 5}, REFUSED),
    ("negative mux", {"mux": -1}, ACCEPTED),
    ("float channel", {"channel": 1.0}, REFUSED),
    ("float start_time", {"start_time": 1.0}, REFUSED),
    ("unknown key with any value", {"anything": object()}, ACCEPTED),
    ("no start_time", {"start_time": None}, REFUSED),
]


@pytest.mark.parametrize("changes, expected", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_read_dictionaries(client, changes, expected):
    assert client.pass_read(make_read(**changes)) == expected


@pytest.mark.parametrize("key", ["read_tag", "raw_data", "read_id", "daq_offset", "daq_scaling",
                                 "sampling_rate", "start_time"])
def test_every_required_key_is_needed(client, key):
    assert client.pass_read(make_read(**{key: None})) == REFUSED


def test_keys_may_be_bytes_and_each_required_key_counts_once(client):
    read = make_read()
    read[b"read_id"] = read.pop("read_id")
    assert client.pass_read(read) == ACCEPTED

    twice = make_read(start_time=None)
    twice[b"read_id"] = "again"
    assert client.pass_read(twice) == REFUSED


def test_an_empty_dictionary_is_refused(client):
    assert client.pass_read({}) == REFUSED


UNSIGNED_64 = "an int from 0 to 18446744073709551615"
SIGNED_32 = "an int from -2147483648 to 2147483647"


@pytest.mark.parametrize("changes, reason", [
    ({"start_time": -1}, "'start_time' must be %s, not -1." % UNSIGNED_64),
    ({"duration": -1}, "'duration' must be %s, not -1." % UNSIGNED_64),
    ({"duration": 2 ** 64}, "'duration' must be %s, not 18446744073709551616." % UNSIGNED_64),
    ({"channel": 2 ** 40}, "'channel' must be %s, not 1099511627776." % SIGNED_32),
    ({"mux": -2 ** 31 - 1}, "'mux' must be %s, not -2147483649." % SIGNED_32),
    ({"read_tag": 2 ** 70}, "'read_tag' must be an int from 0 to 4294967295, not 1180591620717411303424."),
])
def test_integers_beyond_their_type_are_bad_reads_naming_key_and_value(client, changes, reason):
    with pytest.warns(RuntimeWarning) as warned:
        assert client.pass_read(make_read(**changes)) == REFUSED
        assert client.pass_reads([make_read(2), make_read(**changes)]) == REFUSED
    assert [str(warning.message) for warning in warned] == ["Read refused: " + reason,
                                                            "Read at index 1 refused: " + reason]


def with_key(key):
    read = make_read()
    read[key] = "five"
    return read


# Keys and texts that cannot reach the server as text: a key of another type,
# a str holding a lone surrogate, which has no UTF-8 form, and a text the
# server's messages carry that holds a NUL character, which would cut it short.
@pytest.mark.parametrize("read, reason", [
    (with_key(5), "key 5 (with value 'five') must be a str or bytes."),
    (with_key(("read_id",)), "key ('read_id',) (with value 'five') must be a str or bytes."),
    (with_key("read_id\ud800"), "key 'read_id\\ud800' (with value 'five') must be a str encodable as UTF-8."),
    (make_read(read_id="\ud800"), "'read_id' must be a str encodable as UTF-8, not '\\ud800'."),
    (make_read(run_id="run\udfff"), "'run_id' must be a str encodable as UTF-8, not 'run\\udfff'."),
    (make_read(read_id="read\0x"), "'read_id' must be a str without NUL characters, not 'read\\x00x'."),
    (make_read(run_id="\0"), "'run_id' must be a str without NUL characters, not '\\x00'."),
])
def test_keys_and_texts_that_are_not_text_are_bad_reads_naming_key_and_value(client, read, reason):
    with pytest.warns(RuntimeWarning) as warned:
        assert client.pass_read(read) == REFUSED
        assert client.pass_reads([make_read(2), read]) == REFUSED
    assert [str(warning.message) for warning in warned] == ["Read refused: " + reason,
                                                            "Read at index 1 refused: " + reason]


def test_the_wait_is_checked_only_after_a_successful_conversion(client):
    assert client.pass_read({}, -1) == REFUSED
    assert client.pass_reads([{}], -1) == REFUSED
    # What the conversion accepts and the module then refuses comes after the
    # wait, where the library would refuse it.
    for call in (lambda: client.pass_read(make_read(), -1), lambda: client.pass_reads([make_read()], -1),
                 lambda: client.pass_read(make_read(read_id="a\0b"), -1),
                 lambda: client.pass_reads([make_read(2), make_read(1, run_id="\0")], -1),
                 lambda: client.pass_reads([make_read(1), make_read(1)], -1)):
        with pytest.raises(ValueError) as error:
            call()
        assert str(error.value) == "wait_duration_ms. Must be greater than or equal to zero."


def test_pass_reads_converts_every_element_first(client):
    assert client.pass_reads([make_read(1), make_read(2, read_id=None), make_read(3)]) == REFUSED
    assert client.pass_reads([make_read(1), list(make_read(2).items())]) == ACCEPTED
    assert client.pass_reads([]) == ACCEPTED
    with pytest.raises(TypeError):
        client.pass_reads([make_read(1), 5])
