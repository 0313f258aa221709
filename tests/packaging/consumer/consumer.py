"""Uses the installed pelmora as an application does: connects to the basecall
server at ADDRESS, passes one read, finishes and checks the sequence called
back and the module's version.

    consumer.py ADDRESS VERSION
"""

import sys

import numpy as np
import pelmora

address, version = sys.argv[1:]
client = pelmora.Trellan(address, "dna_test")
assert client.connect() == pelmora.Trellan.success, client.get_error_message()
# 40 windows of 5 samples; the test server calls window w as "ACGT"[w % 4].
read = {
    "read_tag": 1,
    "read_id": "consumer-read",
    "raw_data": (np.arange(200) // 5 % 4).astype(np.int16),
    "daq_offset": 0.0,
    "daq_scaling": 1.0,
    "sampling_rate": 4000.0,
    "start_time": 0,
}
assert client.pass_read(read, 1000) == pelmora.Trellan.read_accepted, client.get_error_message()
assert client.finish(60) == pelmora.Trellan.success, client.get_error_message()
called = client.get_completed_reads()
client.disconnect()

sequence = called[0][0]["datasets"].get("sequence")
print(f"sequence {sequence}\nmodule {pelmora.__version__} from {pelmora.__file__}")
assert sequence == "ACGT" * 10, sequence
assert pelmora.__version__ == version, pelmora.__version__
