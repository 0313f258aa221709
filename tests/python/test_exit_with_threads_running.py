"""The process exits while the library's threads still work: a daemon thread
waits inside a pass, keeping its objects alive through the exit, while the
worker of one of them still receives called reads. Whatever those threads use
must outlive the exit; under the address sanitizer a read of memory that the
exit freed ends the child with a report."""

import os
import subprocess
import sys

CHILD_TIMEOUT_SECONDS = 120
RUNS = 3

# `receiving` has thousands of reads queued and in flight when the main
# thread ends; `waiting` has a full queue that its server never drains, so
# the daemon thread's pass waits on through the exit. An exit handler
# registered before the module is loaded runs once the module's static
# objects are destroyed: it holds the exit there for half a second (usleep,
# given its argument), well within the seconds the worker still needs for
# its reads, so that the threads surely run on while those objects are gone.
PASSING_WHILE_EXITING = """
import ctypes
import sys
import threading
import time

libc = ctypes.CDLL(None)
libc.__cxa_atexit(ctypes.cast(libc.usleep, ctypes.c_void_p), ctypes.c_void_p(500_000), None)

sys.path.insert(0, {tests!r})
from pelmora import Trellan
from read_dicts import make_read

receiving = Trellan({receiving!r}, "dna_test", 1)
# Barcoding and alignments: their results are unpacked too.
assert receiving.set_params({{"max_reads_queued": 1_000_000, "barcode_kits": ["TEST-KIT-1"],
                              "align_ref": "/tmp/exit-test-ref.mmi"}}) == Trellan.success
assert receiving.connect() == Trellan.success
waiting = Trellan({waiting!r}, "dna_test", 1)
assert waiting.set_params({{"max_reads_queued": 1}}) == Trellan.success
assert waiting.connect() == Trellan.success
assert waiting.pass_read(make_read(1)) == Trellan.read_accepted

assert receiving.pass_reads([make_read(tag) for tag in range(1, 5001)]) == Trellan.read_accepted
while not receiving.get_completed_reads():
    time.sleep(0.01)


def pass_while_the_other_receives(waiting, receiving):
    waiting.pass_read(make_read(2), 600_000)


threading.Thread(target=pass_while_the_other_receives, args=(waiting, receiving), daemon=True).start()
time.sleep(0.2)  # time for the thread to get inside the wait for room
"""


def assert_exits_cleanly(script):
    for run in range(RUNS):
        child = subprocess.run([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, timeout=CHILD_TIMEOUT_SECONDS)
        assert child.returncode == 0, "run %d: %s" % (run, child.stderr)
        assert "Sanitizer" not in child.stderr, "run %d: %s" % (run, child.stderr)


def test_exit_while_a_daemon_thread_passes_and_called_reads_arrive(start_server):
    script = PASSING_WHILE_EXITING.format(tests=os.path.dirname(os.path.abspath(__file__)), receiving=start_server(),
                                          waiting=start_server("PASS_FIRST_RAW_BLOCK=not_ready"))
    assert_exits_cleanly(script)


# Daemon threads whose calls return over and over: at the exit, one returns
# while the interpreter shuts down, which ends a thread that takes the
# interpreter lock back.
RETURNING_WHILE_EXITING = """
import sys
import threading

sys.path.insert(0, {tests!r})
from pelmora import Trellan
from read_dicts import make_read

waiting = Trellan({waiting!r}, "dna_test", 1)
assert waiting.set_params({{"max_reads_queued": 1}}) == Trellan.success
assert waiting.connect() == Trellan.success
assert waiting.pass_read(make_read(1)) == Trellan.read_accepted
returned = threading.Semaphore(0)


def pass_again_and_again():
    while True:
        waiting.pass_read(make_read(2), 1)
        returned.release()


for _ in range(4):
    threading.Thread(target=pass_again_and_again, daemon=True).start()
returned.acquire()
"""


def test_exit_while_daemon_threads_return_from_their_calls(start_server):
    script = RETURNING_WHILE_EXITING.format(tests=os.path.dirname(os.path.abspath(__file__)),
                                            waiting=start_server("PASS_FIRST_RAW_BLOCK=not_ready"))
    assert_exits_cleanly(script)
