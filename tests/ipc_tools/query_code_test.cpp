/*
 * Tests the query-code helpers. create_query_request builds a QUERY message whose
 * SimpleRequestData value holds the code and whose client id is the given string, and
 * get_query_code maps that value back. Misuse raises ContractViolation, which the fixture makes
 * catchable by switching the contract policy to throwing.
 */
#include "ipc_tools/query_code.h"

#include <gtest/gtest.h>

#include "common/contract.h"

namespace {

using common::contract::ContractViolation;
using ipc_tools::Message;
using ipc_tools::MessageType;
using ipc_tools::QueryCode;

class QueryCodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        common::contract::set_contract_violation_policy(common::contract::ContractViolationPolicy::throw_exception);
    }
};

TEST_F(QueryCodeTest, RequestCarriesTheCodeAsItsValue) {
    const Message request = ipc_tools::create_query_request(QueryCode::minimap_help_and_version, "client");
    EXPECT_EQ(request.get_type(), MessageType::QUERY);
    EXPECT_EQ(request.get_message_data()->content_as_SimpleRequestData()->value(), 2u);
    EXPECT_EQ(request.get_message_data()->client_id()->str(), "client");
    EXPECT_EQ(ipc_tools::get_query_code(request), QueryCode::minimap_help_and_version);
}

TEST_F(QueryCodeTest, ReceivedValuesMapToCodes) {
    struct Case {
        uint32_t value;
        QueryCode expected;
    };
    // Values 0 to 2 map to named codes. Every other value, 3 and 7 as well as the 32-bit maximum,
    // decodes as unknown rather than failing.
    const Case cases[] = {
            {0, QueryCode::undefined}, {1, QueryCode::internal_state}, {2, QueryCode::minimap_help_and_version},
            {3, QueryCode::unknown},   {7, QueryCode::unknown},        {0xFFFFFFFF, QueryCode::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ipc_tools::get_query_code(Message(MessageType::QUERY, "", c.value, "")), c.expected) << c.value;
    }
}

TEST_F(QueryCodeTest, ContractViolations) {
    // Building a request with the undefined code is a violation. So is asking a non-QUERY message,
    // or a default-constructed Message, for its code.
    EXPECT_THROW(ipc_tools::create_query_request(QueryCode::undefined, "client"), ContractViolation);
    EXPECT_THROW(ipc_tools::get_query_code(Message(MessageType::RESPONSE, "", 1, "")), ContractViolation);
    EXPECT_THROW(ipc_tools::get_query_code(Message()), ContractViolation);
}

}  // namespace
