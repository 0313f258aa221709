// The physical limit of the protocol on this machine: a raw ZeroMQ
// request/reply loop over ipc:// that carries the frames of the client's
// send units (workloads.h) and does nothing else. The replier sends prebuilt
// frames; neither side builds, parses or copies a message.

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <zmq.hpp>

#include "bench/workload_benchmarks.h"

namespace {

/// A frame's bytes, sent by reference: ZeroMQ neither copies nor frees them.
zmq::message_t frame_of(std::vector<char>& bytes) {
    return zmq::message_t(bytes.data(), bytes.size(), nullptr, nullptr);
}

/// A private ipc:// endpoint in a fresh folder, removed at destruction.
class PrivateEndpoint {
public:
    PrivateEndpoint() {
        char folder[] = "/tmp/trellan-loop-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            throw std::runtime_error("cannot create a folder for the ipc endpoint");
        }
        m_folder = folder;
    }
    ~PrivateEndpoint() {
        unlink((m_folder + "/loop").c_str());
        rmdir(m_folder.c_str());
    }
    PrivateEndpoint(const PrivateEndpoint&) = delete;
    PrivateEndpoint& operator=(const PrivateEndpoint&) = delete;

    std::string address() const { return "ipc://" + m_folder + "/loop"; }

private:
    std::string m_folder;
};

/// A reply socket on a thread and context of its own that answers the n-th
/// request with the reply frame of exchange n modulo the unit's length, until
/// it receives an empty frame.
class RawReplier {
public:
    RawReplier(const std::string& endpoint, const std::vector<bench::Exchange>& exchanges) {
        for (const auto& exchange : exchanges) {
            m_replies.emplace_back(exchange.reply, 'r');
        }
        m_socket.bind(endpoint);
        m_thread = std::thread([this] { serve(); });
    }
    ~RawReplier() { m_thread.join(); }
    RawReplier(const RawReplier&) = delete;
    RawReplier& operator=(const RawReplier&) = delete;

private:
    void serve() {
        for (size_t next = 0;; next = (next + 1) % m_replies.size()) {
            zmq::message_t request;
            (void)m_socket.recv(request);
            if (request.size() == 0) {
                m_socket.send(zmq::message_t(), zmq::send_flags::none);
                return;
            }
            m_socket.send(frame_of(m_replies[next]), zmq::send_flags::none);
        }
    }

    std::vector<std::vector<char>> m_replies;
    zmq::context_t m_context{1};
    zmq::socket_t m_socket{m_context, zmq::socket_type::rep};
    std::thread m_thread;
};

void BM_RawZmqLoop(benchmark::State& state, const bench::Workload& workload) {
    const std::vector<bench::Exchange> exchanges = bench::unit_exchanges(workload);
    std::vector<std::vector<char>> requests;
    size_t unit_bytes = 0;
    for (const auto& exchange : exchanges) {
        requests.emplace_back(exchange.request, 'q');
        unit_bytes += exchange.request + exchange.reply;
    }

    const PrivateEndpoint endpoint;
    RawReplier replier(endpoint.address(), exchanges);
    zmq::context_t context(1);
    zmq::socket_t socket(context, zmq::socket_type::req);
    socket.connect(endpoint.address());

    zmq::message_t reply;
    for (auto _ : state) {
        for (auto& request : requests) {
            socket.send(frame_of(request), zmq::send_flags::none);
            (void)socket.recv(reply);
        }
    }
    socket.send(zmq::message_t(), zmq::send_flags::none);
    (void)socket.recv(reply);

    const auto units = static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(units * static_cast<double>(workload.reads_per_unit)));
    state.SetBytesProcessed(static_cast<int64_t>(units * static_cast<double>(unit_bytes)));
    state.counters["samples/s"] = benchmark::Counter(
            units * static_cast<double>(workload.reads_per_unit * workload.read_samples), benchmark::Counter::kIsRate);
    state.counters["exchanges/unit"] = static_cast<double>(exchanges.size());
}

}  // namespace

int main(int argc, char** argv) {
    return bench::run_per_workload("BM_RawZmqLoop", BM_RawZmqLoop, argc, argv, true);
}
