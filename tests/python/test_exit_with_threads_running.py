"""The process exits while the library's threads still work: daemon threads
left inside a call, or whose calls return, while the interpreter shuts down,
and the worker of another object still receiving called reads. The exit must
end the process as it would without them, and whatever those threads use must
outlive it; under the address sanitizer a read of memory that the exit freed
ends the child with a report."""

import os
import subprocess
import sys

CHILD_TIMEOUT_SECONDS = 120
RUNS = 3

# How each child starts: `waiting` has a full queue that its server never
# drains, so that a pass of read 2 waits for room.
WAITING_CLIENT = """
import sys
import threading
import time

sys.path.insert(0, {tests!r})
from pelmora import Trellan
from read_dicts import make_read

waiting = Trellan({waiting!r}, "dna_test", 1)
assert waiting.set_params({{"max_reads_queued": 1}}) == Trellan.success
assert waiting.connect() == Trellan.success
assert waiting.pass_read(make_read(1)) == Trellan.read_accepted
"""

# A daemon thread left waiting in a call when the main thread ends: the library
# keeps asking its interruption check while the interpreter shuts down.
DAEMON_LEFT_WAITING = WAITING_CLIENT + """
threading.Thread(target=waiting.pass_read, args=(make_read(2), 600_000), daemon=True).start()
time.sleep(0.5)  # time for the thread to get inside the wait for room
"""

# As above, while `receiving` has thousands of reads queued and in flight. An
# exit handler registered before the module is loaded runs once the module's
# static objects are destroyed: it holds the exit there for half a second
# (usleep, given its argument), well within the seconds the worker still needs
# for its reads, so that the threads surely run on while those objects are gone.
PASSING_WHILE_EXITING = """
import ctypes

libc = ctypes.CDLL(None)
libc.__cxa_atexit(ctypes.cast(libc.usleep, ctypes.c_void_p), ctypes.c_void_p(500_000), None)
""" + WAITING_CLIENT + """
receiving = Trellan({receiving!r}, "dna_test", 1)
# Barcoding and alignments: their results are unpacked too.
assert receiving.set_params({{"max_reads_queued": 1_000_000, "barcode_kits": ["TEST-KIT-1"],
                              "align_ref": "/tmp/exit-test-ref.mmi"}}) == Trellan.success
assert receiving.connect() == Trellan.success
assert receiving.pass_reads([make_read(tag) for tag in range(1, 5001)]) == Trellan.read_accepted
while not receiving.get_completed_reads():
    time.sleep(0.01)


def pass_while_the_other_receives(waiting, receiving):
    waiting.pass_read(make_read(2), 600_000)


threading.Thread(target=pass_while_the_other_receives, args=(waiting, receiving), daemon=True).start()
time.sleep(0.2)  # time for the thread to get inside the wait for room
"""

# Daemon threads whose calls return over and over: at the exit, one returns
# while the interpreter shuts down, which ends a thread that takes the
# interpreter lock back.
RETURNING_WHILE_EXITING = WAITING_CLIENT + """
returned = threading.Semaphore(0)


def pass_again_and_again():
    while True:
        waiting.pass_read(make_read(2), 1)
        returned.release()


for _ in range(4):
    threading.Thread(target=pass_again_and_again, daemon=True).start()
returned.acquire()
"""


def assert_exits_cleanly(script, runs=RUNS, **servers):
    script = script.format(tests=os.path.dirname(os.path.abspath(__file__)), **servers)
    for run in range(runs):
        child = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, timeout=CHILD_TIMEOUT_SECONDS)
        assert child.returncode == 0, "run %d: %s" % (run, child.stderr)
        assert "Sanitizer" not in child.stderr, "run %d: %s" % (run, child.stderr)


def never_draining(start_server):
    """A server that never takes a read."""
    return start_server("PASS_FIRST_RAW_BLOCK=not_ready", "PASS_READ_BATCH=not_ready")


def test_a_daemon_thread_waiting_in_a_call_lets_the_process_exit(start_server):
    assert_exits_cleanly(DAEMON_LEFT_WAITING, runs=1, waiting=never_draining(start_server))


def test_exit_while_a_daemon_thread_passes_and_called_reads_arrive(start_server):
    assert_exits_cleanly(PASSING_WHILE_EXITING, waiting=never_draining(start_server), receiving=start_server())


def test_exit_while_daemon_threads_return_from_their_calls(start_server):
    assert_exits_cleanly(RETURNING_WHILE_EXITING, waiting=never_draining(start_server))
