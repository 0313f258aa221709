"""Fixtures of the pelmora tests: the test basecall server as a process of its
own, read dictionaries, and addresses where no server answers."""

import os
import shutil
import socket
import subprocess
import tempfile

import pytest

import pelmora

SERVER_EXECUTABLE = os.environ.get("TRELLAN_TEST_SERVER", "trellan_test_server")
SERVER_LIFETIME_SECONDS = "600"


class ServerProcess:
    """trellan_test_server bound to `endpoint`, answering by `rules`."""

    def __init__(self, endpoint, rules):
        arguments = [SERVER_EXECUTABLE, "--endpoint", endpoint, "--lifetime", SERVER_LIFETIME_SECONDS]
        for rule in rules:
            arguments += ["--rule", rule]
        self.process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        # The server prints the address a client connects to once it is bound.
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            self.process.wait(timeout=10)
            raise RuntimeError("trellan_test_server did not start: " + self.process.stderr.read())

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


@pytest.fixture
def short_dir():
    """A fresh folder with a short path: ipc:// paths are limited to about 100 characters."""
    path = tempfile.mkdtemp(prefix="pelmora-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def start_server():
    """Starts a test server on loopback TCP (or the given endpoint) with the
    given rules and returns its address; every server is stopped at the end."""
    servers = []

    def start(*rules, endpoint="tcp://127.0.0.1:*"):
        server = ServerProcess(endpoint, rules)
        servers.append(server)
        return server.address

    yield start
    for server in servers:
        server.stop()


@pytest.fixture
def server(start_server):
    return start_server()


@pytest.fixture
def ipc_server(start_server, short_dir):
    return start_server(endpoint="ipc://" + os.path.join(short_dir, "server"))


@pytest.fixture
def reference_files(short_dir):
    """Paths of an alignment index and a BED file, which the client hands to the test server."""
    index = os.path.join(short_dir, "ref.mmi")
    bed = os.path.join(short_dir, "ref.bed")
    for path in (index, bed):
        with open(path, "w") as file:
            file.write("ref\t0\t10\n")
    return os.path.realpath(index), os.path.realpath(bed)


@pytest.fixture
def dead_address():
    """host:port of a loopback port nobody listens on."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return "127.0.0.1:%d" % port


@pytest.fixture
def client():
    """A single-client object that never connects."""
    return pelmora.Trellan("127.0.0.1:1", "cfg")
