"""Collecting called reads while the address space runs short: a caller that
catches MemoryError and calls again gets every read back exactly once, as long
as each read alone fits. The collection runs in a child interpreter, under a
limit on its address space."""

import json
import os
import subprocess
import sys

import pytest

READS = 20
SAMPLES = 200_000
# Room beyond what the child has mapped once every read is back in the
# library: about half of what converting them all at once takes (a read's
# samples alone are 400 kB), many times what one read takes.
HEADROOM_BYTES = 4 << 20
# A call that runs out of memory keeps the reads it converted, and the next
# call returns them: two calls bring back at least one read, and there is room
# for several.
MOST_CALLS = 2 * READS
CHILD_TIMEOUT_SECONDS = 120

CHILD = """
import json
import resource
import sys

sys.path.insert(0, {tests!r})
import numpy as np
from pelmora import Trellan
from read_dicts import make_read

client = Trellan({address!r}, "dna_test", 1)
assert client.connect() == Trellan.success
samples = np.arange({samples}, dtype=np.int16)
for tag in range(1, {reads} + 1):
    assert client.pass_read(make_read(tag, samples=samples)) == Trellan.read_accepted
assert client.finish(60) == Trellan.success

with open("/proc/self/status") as status:
    mapped = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (mapped + {headroom}, resource.getrlimit(resource.RLIMIT_AS)[1]))
returned, calls, memory_errors = [], 0, 0
while len(returned) < {reads} and calls < {most_calls}:
    calls += 1
    try:
        groups = client.get_completed_reads()
    except MemoryError:
        memory_errors += 1
        continue
    returned += [read["read_tag"] for group in groups for read in group]
    del groups
print(json.dumps({{"returned": returned, "calls": calls, "memory_errors": memory_errors}}))
"""


def sanitizer_runtime_loaded():
    with open("/proc/self/maps") as maps:
        return any("libasan" in line or "libtsan" in line for line in maps)


@pytest.mark.skipif(sanitizer_runtime_loaded(), reason="sanitizers reserve address space far beyond any limit set here")
def test_a_caller_that_retries_after_memory_errors_gets_every_read_once(server):
    script = CHILD.format(tests=os.path.dirname(os.path.abspath(__file__)), address=server, samples=SAMPLES,
                          reads=READS, headroom=HEADROOM_BYTES, most_calls=MOST_CALLS)
    # One malloc arena: another thread's arena has address space reserved
    # that it has not used, which would serve the conversion beyond the limit.
    environment = dict(os.environ, MALLOC_ARENA_MAX="1")
    child = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           env=environment, timeout=CHILD_TIMEOUT_SECONDS)
    assert child.returncode == 0, child.stderr
    report = json.loads(child.stdout.splitlines()[-1])
    assert report["memory_errors"] > 0, "the limit leaves room for every read at once: the test shows nothing"
    assert sorted(report["returned"]) == list(range(1, READS + 1)), "every read, once, within %d calls" % MOST_CALLS
