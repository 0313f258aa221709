#pragma once

// Helpers shared by the builder tests: field presence in built tables and the
// contract policy switched for one scope.

#include <flatbuffers/flatbuffers.h>

#include "common/contract.h"

namespace ipc_test {

/// Whether @p table stores the field of vtable slot @p field. Generated
/// tables hide their flatbuffers::Table base, whose layout they share.
template <typename T>
bool stores(const T& table, flatbuffers::voffset_t field) {
    return static_cast<const flatbuffers::Table*>(static_cast<const void*>(&table))->CheckField(field);
}

/// Switches the process's contract policy for the object's lifetime.
class ContractPolicy {
public:
    explicit ContractPolicy(common::contract::ContractViolationPolicy policy)
            : m_previous(common::contract::set_contract_violation_policy(policy)) {}
    ~ContractPolicy() { common::contract::set_contract_violation_policy(m_previous); }
    ContractPolicy(const ContractPolicy&) = delete;
    ContractPolicy& operator=(const ContractPolicy&) = delete;

private:
    common::contract::ContractViolationPolicy m_previous;
};

/// A policy outside the named ones: a failed check is logged and the call goes on.
constexpr auto continue_after_violation = static_cast<common::contract::ContractViolationPolicy>(99);

}  // namespace ipc_test
