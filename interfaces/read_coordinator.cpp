#include "interfaces/read_coordinator.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/contract.h"

namespace interfaces {
namespace {

std::string display_tag(const ReadHolder& read) {
    return ReadHolder::get_display_tag({read.read_tag, read.sub_tag});
}

}  // namespace

ReadCoordinator::ReadCoordinator(uint64_t read_tag) : m_num_tags(1), m_read_tag(read_tag) {}

uint64_t ReadCoordinator::add_sub_tag() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_num_tags++;
}

void ReadCoordinator::complete_read(std::unique_ptr<ReadHolder> read) {
    if (!read) {
        throw std::invalid_argument("Tried to complete a null read.");
    }
    // Declared before the lock so that it is released after the mutex: the filed read's share
    // may be the last one, and then this coordinator and the read go together.
    std::shared_ptr<ReadCoordinator> dropped_share;
    std::lock_guard<std::mutex> lock(m_mutex);

    CONTRACT_CHECK(m_read_tag == read->read_tag, "Tried to complete read on the wrong coordinator: " +
                                                         std::to_string(m_read_tag) + " vs " + display_tag(*read));
    if (read->sub_tag >= m_num_tags) {
        throw std::runtime_error("Tried to completed unexpected sub_tag: " + display_tag(*read) +
                                 ", #tags=" + std::to_string(m_num_tags));
    }
    const auto same_sub_tag = [&read](const std::unique_ptr<ReadHolder>& filed) {
        return filed->sub_tag == read->sub_tag;
    };
    if (std::any_of(m_completed_reads.begin(), m_completed_reads.end(), same_sub_tag)) {
        throw std::runtime_error("Tried to completed read twice: " + display_tag(*read));
    }

    dropped_share = std::move(read->coordinator);
    m_completed_reads.push_back(std::move(read));
}

bool ReadCoordinator::get_all_reads(ReadList& reads) {
    // Keeps this coordinator alive while the caller's former reads, which may hold the other
    // shares, are destroyed; also the share handed back to every read of the family.
    const std::shared_ptr<ReadCoordinator> self = weak_from_this().lock();
    std::lock_guard<std::mutex> lock(m_mutex);

    if (m_completed_reads.size() != m_num_tags) {
        return false;
    }
    reads.clear();
    for (auto& read : m_completed_reads) {
        read->coordinator = self;
    }
    reads.splice(reads.end(), m_completed_reads);
    return true;
}

}  // namespace interfaces
