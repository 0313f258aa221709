"""Ctrl-C stops a call that waits. Each case runs in a child interpreter of its
own (interrupted_call.py), with Python's own SIGINT handler unless the case
installs another, and gets one SIGINT once its call is under way; the call
must raise within a second, and the object must stay usable: every read it
accepted comes back exactly once, and it connects again to a server that
answers."""

import json
import os
import signal
import subprocess
import sys
import time

import pytest

CHILD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "interrupted_call.py")
# Time for the call to get inside the library before the signal.
UNDER_WAY_SECONDS = 0.3
# The library asks for signals every 200 ms at most; the rest is room for a
# loaded machine.
RAISED_WITHIN_SECONDS = 1.0
# A child that has not finished by then is stuck.
CHILD_TIMEOUT_SECONDS = 120


def interrupt(scenario, folder, under_way=UNDER_WAY_SECONDS):
    """Runs `scenario` in a child, sends SIGINT `under_way` seconds after the
    child said it makes its waiting call, and returns the child's report with
    the seconds from the signal to the exception."""
    child = subprocess.Popen([sys.executable, CHILD, scenario, folder], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        said = child.stdout.readline()
        if said != "waiting\n":
            child.wait(timeout=CHILD_TIMEOUT_SECONDS)
            pytest.fail("the child did not get to its call: " + said + child.stderr.read())
        time.sleep(under_way)
        sent_at = time.monotonic()
        child.send_signal(signal.SIGINT)
        output, errors = child.communicate(timeout=CHILD_TIMEOUT_SECONDS)
    finally:
        if child.poll() is None:
            child.kill()
            child.communicate()
    assert child.returncode == 0, errors
    report = json.loads(output.splitlines()[-1])
    report["seconds_to_raise"] = report["caught_at"] - sent_at if report["caught_at"] else None
    return report


def check_usable(report, status="status.disconnected"):
    assert report["status"] == status
    assert report["returned"] == sorted(report["accepted"]), "every accepted read, once"
    assert report["returned_again"] == 0
    assert report["reconnected"] == "result.success"


def check_raised(report, exception="KeyboardInterrupt"):
    assert report["caught"] == exception
    assert 0 <= report["seconds_to_raise"] < RAISED_WITHIN_SECONDS


def test_connect_to_an_address_nobody_serves(short_dir):
    report = interrupt("connect", short_dir)
    check_raised(report)
    check_usable(report)


def test_an_exception_of_the_signal_handler_reaches_the_caller(short_dir):
    report = interrupt("signal_handler_raises", short_dir)
    check_raised(report, "HandlerError")
    check_usable(report)


def test_connect_stopped_at_its_second_client_leaves_every_client_disconnected(short_dir):
    # Time for the first client's handshake before the signal.
    report = interrupt("connect_second_of_three", short_dir, under_way=1.0)
    check_raised(report)
    assert report["clients"] == "\n".join(["Trellan(status=disconnected)"] * 3)
    check_usable(report)


# finish() waits for reads the dead server will never return: while it polls
# for them, and, with a limit, while it waits for the reconnecting worker.
@pytest.mark.parametrize("scenario, under_way", [
    ("finish", UNDER_WAY_SECONDS),
    ("finish_after_its_limit", 2.0),
    ("finish_three_clients", UNDER_WAY_SECONDS),
])
def test_finish_after_the_server_died_with_reads_in_flight(short_dir, scenario, under_way):
    report = interrupt(scenario, short_dir, under_way)
    check_raised(report)
    assert report["accepted"] == [1, 2, 3, 4, 5, 6]
    check_usable(report)


@pytest.mark.parametrize("scenario", ["pass_read", "pass_reads"])
def test_pass_waiting_for_room_takes_no_read(short_dir, scenario):
    report = interrupt(scenario, short_dir)
    check_raised(report)
    # The connection goes on; only the read queued before comes back.
    assert report["accepted"] == [1]
    check_usable(report, status="status.connected")
