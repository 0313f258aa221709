/*
 * Checks the message-type name table and the protocol version. Each row of ipc_test::wire_table
 * must sit at the index equal to its numeric type and carry the string message_type_as_string
 * returns. Numbers past the enumeration must map to "<unknown>", and the current version must read
 * 20.0.0.
 */
#include "ipc_tools/message_type.h"

#include <gtest/gtest.h>

#include "ipc_tools/protocol_version.h"
#include "wire_table.h"

namespace {

using ipc_tools::MessageType;

TEST(MessageTypeNames, EveryValueHasItsProtocolName) {
    // The table is indexed by the value itself, so a gap or a reordered row fails here: row N must
    // hold type N.
    for (uint32_t value = 0; value < ipc_test::wire_table.size(); ++value) {
        const auto& row = ipc_test::wire_table[value];
        EXPECT_EQ(static_cast<uint32_t>(row.type), value) << row.name;
        EXPECT_EQ(ipc_tools::message_type_as_string(row.type), row.name);
    }
}

TEST(MessageTypeNames, ValuesOutsideTheEnumerationAreUnknown) {
    for (const uint32_t value : {44u, 45u, 1000u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(ipc_tools::message_type_as_string(static_cast<MessageType>(value)), "<unknown>") << value;
    }
}

TEST(ProtocolVersion, IsTwentyZeroZero) {
    EXPECT_EQ(ipc_tools::current_version_as_string(), "20.0.0");
    const auto& version = ipc_tools::current_version();
    EXPECT_EQ(version.major(), 20u);
    EXPECT_EQ(version.minor(), 0u);
    EXPECT_EQ(version.patch(), 0u);
}

}  // namespace
