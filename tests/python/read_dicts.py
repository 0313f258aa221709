"""Read dictionaries for the tests, and the results the test basecall server
gives for them."""

import numpy as np

# The test server calls one base per window of this many samples.
MODEL_STRIDE = 5


def make_read(read_tag=1, samples=None, **changes):
    """A read dictionary the module accepts, with `changes` applied; a change
    to None removes the key."""
    if samples is None:
        samples = np.arange(1000, dtype=np.int16)
    read = {
        "read_tag": read_tag,
        "read_id": "read-%s" % read_tag,
        "raw_data": samples,
        "daq_offset": 4.0,
        "daq_scaling": 0.5,
        "sampling_rate": 4000.0,
        "start_time": 100,
    }
    changes.setdefault("read_tag", read_tag)
    for key, value in changes.items():
        if value is None:
            del read[key]
        else:
            read[key] = value
    return read


def expected_calls(samples):
    """(sequence, qstring, moves) the test server calls from `samples`: one
    base per full window, from the window's first sample read as uint16."""
    firsts = np.asarray(samples).view(np.uint16)[: len(samples) // MODEL_STRIDE * MODEL_STRIDE : MODEL_STRIDE]
    sequence = "".join("ACGT"[int(u) % 4] for u in firsts)
    qstring = "".join(chr(33 + int(u) % 41) for u in firsts)
    moves = (firsts % 2).astype(np.uint8)
    return sequence, qstring, moves
