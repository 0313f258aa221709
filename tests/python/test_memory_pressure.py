"""Calls while the address space runs short, each in a child interpreter under
a limit on its address space: a caller that catches MemoryError and calls
again gets every read back exactly once, as long as each read alone fits; and
a thread's first C++ exception, met when malloc has nothing left, becomes
MemoryError instead of ending the process."""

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


# The interpreter loads the C++ runtime with the module, after it started, so
# glibc makes a thread's copy of the runtime's thread-local storage (the
# state of the exceptions in flight) when the thread first throws, and ends
# the process (exit status 127) when malloc cannot give it. The child takes
# every block malloc can give, on the thread that then calls the module.
FIRST_EXCEPTION_CHILD = """
import ctypes
import resource
import threading

import pelmora
from pelmora import Trellan

libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.malloc.argtypes = [ctypes.c_size_t]
libc.free.argtypes = [ctypes.c_void_p]
Link = ctypes.c_void_p


def exhaust_malloc():
    # Every block malloc still gives, from 1 MiB down to its smallest; each
    # holds the address of the one taken before it.
    head = None
    size = 1 << 20
    while size:
        block = libc.malloc(size)
        while block:
            Link.from_address(block).value = head
            head = block
            block = libc.malloc(size)
        size //= 2
    return head


def release(head):
    while head:
        following = Link.from_address(head).value
        libc.free(head)
        head = following


def call_without_memory(call):
    with open("/proc/self/status") as status:
        mapped = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
    previous = resource.getrlimit(resource.RLIMIT_AS)
    resource.setrlimit(resource.RLIMIT_AS, (mapped + {headroom}, previous[1]))
    head = exhaust_malloc()
    try:
        call()
        outcome = "returned"
    except MemoryError:
        outcome = "MemoryError"
    release(head)
    resource.setrlimit(resource.RLIMIT_AS, previous)
    return outcome


# Made on a thread of its own: the main thread only imports the module.
clients = []
maker = threading.Thread(target=lambda: clients.append(Trellan("127.0.0.1:1", "cfg")))
maker.start()
maker.join()
client = clients[0]
outcomes = []


def first_call_then_failure():
    {first_call}
    # Its first allocation (the binding's list of arguments) fails.
    outcomes.append(call_without_memory(client.get_status))
    outcomes.append(client.get_status() == Trellan.disconnected)


if {on_main_thread}:
    outcomes.append(call_without_memory(client.get_status))
else:
    for _ in range({runs}):
        thread = threading.Thread(target=first_call_then_failure)
        thread.start()
        thread.join()
print(outcomes)
"""
FIRST_EXCEPTION_RUNS = 10
# What the limit leaves beyond the address space in use; the child takes it
# all with malloc.
FIRST_EXCEPTION_HEADROOM_BYTES = 8 << 20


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


@pytest.mark.skipif(sanitizer_runtime_loaded(), reason="sanitizers reserve address space far beyond any limit set here")
@pytest.mark.parametrize("first_call", [None, "client.get_status()", "Trellan.get_software_version()",
                                        "pelmora.test_str_list_concat([])"],
                         ids=["main thread, import only", "method", "static method", "module function"])
def test_a_thread_that_called_the_module_once_meets_its_first_exception_without_memory(first_call):
    on_main_thread = first_call is None
    script = FIRST_EXCEPTION_CHILD.format(first_call=first_call or "pass", on_main_thread=on_main_thread,
                                          runs=FIRST_EXCEPTION_RUNS, headroom=FIRST_EXCEPTION_HEADROOM_BYTES)
    child = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=CHILD_TIMEOUT_SECONDS)
    assert child.returncode == 0, child.stderr
    expected = ["MemoryError"] if on_main_thread else ["MemoryError", True] * FIRST_EXCEPTION_RUNS
    assert child.stdout.splitlines()[-1] == repr(expected), "a call with malloc empty raises MemoryError, then works"
