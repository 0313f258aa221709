"""The child interpreter of test_interruption.py: sets up one scenario, prints
"waiting" just before its waiting call, and once a signal has stopped that
call prints, as one line of JSON, what was raised and when, and how the
object stands afterwards.

    interrupted_call.py SCENARIO FOLDER

FOLDER holds the ipc:// endpoint of the test servers the scenario starts.
"""

import json
import os
import signal
import sys
import time

from conftest import ServerProcess
from pelmora import Trellan
from read_dicts import make_read

CONFIG = "dna_test"
# Long enough that only the signal can end the wait for room.
LONG_WAIT_MS = 600_000


class HandlerError(ValueError):
    """What the scenario "signal_handler_raises" has its SIGINT handler raise."""


def raise_from_handler(signum, frame):
    raise HandlerError("raised by the signal handler")


class Scenario:
    """A Trellan object of the endpoint, the servers started for it, and the
    reads it accepted."""

    def __init__(self, folder, num_threads=1):
        self.endpoint = "ipc://" + os.path.join(folder, "server")
        self.servers = []
        self.client = Trellan(self.endpoint, CONFIG, num_threads)
        self.accepted = []

    def start_server(self, *rules):
        self.servers.append(ServerProcess(self.endpoint, rules))

    def stop_servers(self):
        for server in self.servers:
            server.stop()
        self.servers = []

    def connect(self, **params):
        assert self.client.set_params(params) == Trellan.success
        assert self.client.connect() == Trellan.success

    def accept(self, tags):
        for tag in tags:
            assert self.client.pass_read(make_read(tag)) == Trellan.read_accepted
            self.accepted.append(tag)


def waiting_call_of(state, scenario):
    """Sets the scenario up; returns its waiting call."""
    if scenario in ("connect", "signal_handler_raises"):
        # Nobody serves the address; "reconnect_timeout" keeps its 300 s.
        if scenario == "signal_handler_raises":
            signal.signal(signal.SIGINT, raise_from_handler)
        return state.client.connect

    if scenario == "connect_second_of_three":
        # The first client connects; the second's CONNECT goes unanswered.
        state.start_server("CONNECT*1=normal", "CONNECT=silent")
        return state.client.connect

    if scenario.startswith("finish"):
        # The server dies with reads in flight: it never returns them.
        state.start_server("GET_FIRST_CALLED_BLOCK=reply:NONE_PENDING")
        state.connect()
        state.accept(range(1, 7))
        time.sleep(0.3)
        state.stop_servers()
        if scenario == "finish_after_its_limit":
            return lambda: state.client.finish(1)
        return state.client.finish

    # The server refuses the queued read for ever, so the queue stays full.
    state.start_server("PASS_FIRST_RAW_BLOCK=not_ready")
    state.connect(max_reads_queued=1)
    state.accept([1])
    if scenario == "pass_read":
        return lambda: state.client.pass_read(make_read(2), LONG_WAIT_MS)
    return lambda: state.client.pass_reads([make_read(2), make_read(3)], LONG_WAIT_MS)


def main(scenario, folder):
    state = Scenario(folder, num_threads=3 if scenario in ("finish_three_clients", "connect_second_of_three") else 1)
    try:
        report(state, waiting_call_of(state, scenario))
    finally:
        state.stop_servers()


def report(state, waiting_call):
    caught, caught_at = None, None
    try:
        print("waiting", flush=True)
        waiting_call()
    except BaseException as error:
        caught_at = time.monotonic()
        caught = type(error).__name__
    signal.signal(signal.SIGINT, signal.default_int_handler)

    client = state.client
    status = str(client.get_status())
    clients = repr(client)
    # A stopped pass leaves the connection as it was; it ends here, so that
    # the accepted read comes back.
    client.disconnect()
    returned = sorted(read["read_tag"] for group in client.get_completed_reads() for read in group)
    returned_again = client.get_completed_reads()

    # A server that answers at the same address: the object connects again.
    state.stop_servers()
    state.start_server()
    reconnected = str(client.connect())
    client.disconnect()
    print(json.dumps({"caught": caught, "caught_at": caught_at, "status": status, "clients": clients,
                      "accepted": state.accepted,
                      "returned": returned, "returned_again": len(returned_again), "reconnected": reconnected}))


if __name__ == "__main__":
    main(*sys.argv[1:])
