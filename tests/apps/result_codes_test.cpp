/*
 * Checks that the three public enumerations Result, ConnectionStatus and PassReadResult turn into
 * fixed texts chosen by their number. Each test lists the texts in a vector whose index is the
 * enumerator's integer value, so the order of the list is the numbering being pinned down. Raw
 * integers just outside each range are cast into the enum to show that to_string throws
 * std::runtime_error with a message specific to the type. The streaming tests show that operator<<
 * writes the bare text, and that it throws on an unknown value before any character reaches the
 * stream.
 */
#include "apps/result_codes.h"

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using apps::ConnectionStatus;
using apps::PassReadResult;
using apps::Result;
using testing::StrEq;
using testing::ThrowsMessage;

namespace {

// The numbering is part of the interface, so each text is checked against its number.
TEST(ResultCodes, ResultTextsFollowTheirNumbers) {
    // Fifteen texts for the values 0 to 14, so for example texts[4] is what Result(4) must print,
    // and Result(0) is success.
    const std::vector<std::string> texts = {"success",
                                            "no_connection",
                                            "already_connected",
                                            "not_ready",
                                            "timed_out",
                                            "invalid_response",
                                            "basecall_config_unavailable",
                                            "barcode_kit_unavailable",
                                            "align_index_unavailable",
                                            "bed_file_unavailable",
                                            "file_load_timeout",
                                            "failed",
                                            "bad_request",
                                            "bad_reply",
                                            "invalid_aligner_options"};
    // The streamed index names the failing value, because the texts alone would not show which
    // number drifted.
    for (int value = 0; value < static_cast<int>(texts.size()); ++value) {
        EXPECT_EQ(apps::to_string(Result(value)), texts[value]) << value;
    }
    // 15 is one past the last listed value and -1 is one below the first, so both edges of the
    // range are probed.
    for (const int value : {15, -1}) {
        EXPECT_THAT([&] { apps::to_string(Result(value)); },
                    ThrowsMessage<std::runtime_error>(StrEq("unrecognised Result value")))
                << value;
    }
}

TEST(ResultCodes, ConnectionStatusTextsFollowTheirNumbers) {
    const std::vector<std::string> texts = {
            "disconnected",     "preparing_connection", "loading_config", "loading_alignment_index",
            "loading_bed_file", "connecting",           "connected",      "error"};
    for (int value = 0; value < static_cast<int>(texts.size()); ++value) {
        EXPECT_EQ(apps::to_string(ConnectionStatus(value)), texts[value]) << value;
    }
    // Eight statuses are numbered 0 to 7, so 8 is the first unknown value.
    for (const int value : {8, -1}) {
        EXPECT_THAT([&] { apps::to_string(ConnectionStatus(value)); },
                    ThrowsMessage<std::runtime_error>(StrEq("unrecognised connection status")))
                << value;
    }
}

TEST(ResultCodes, PassReadResultTextsFollowTheirNumbers) {
    const std::vector<std::string> texts = {"success", "not_accepting_reads", "queue_full", "bad_read"};
    for (int value = 0; value < static_cast<int>(texts.size()); ++value) {
        EXPECT_EQ(apps::to_string(PassReadResult(value)), texts[value]) << value;
    }
    // Four results are numbered 0 to 3, so 4 is the first unknown value.
    for (const int value : {4, -1}) {
        EXPECT_THAT([&] { apps::to_string(PassReadResult(value)); },
                    ThrowsMessage<std::runtime_error>(StrEq("unrecognised PassReadResult")))
                << value;
    }
}

TEST(ResultCodes, StreamingWritesOnlyTheText) {
    std::ostringstream out;
    // The '|' separators are written straight to the stream, so any prefix or type name added by
    // the enum inserters would show up in the compared string.
    out << ConnectionStatus::error << '|' << Result::invalid_aligner_options << '|' << PassReadResult::bad_read;
    EXPECT_EQ(out.str(), "error|invalid_aligner_options|bad_read");
}

TEST(ResultCodes, StreamingAnUnknownValueThrowsBeforeWriting) {
    std::ostringstream out;
    // Writing a marker first lets the last check prove that each failing insertion added nothing,
    // not even part of a text.
    out << "kept";
    EXPECT_THROW(out << Result(15), std::runtime_error);
    EXPECT_THROW(out << ConnectionStatus(8), std::runtime_error);
    EXPECT_THROW(out << PassReadResult(4), std::runtime_error);
    EXPECT_EQ(out.str(), "kept");
}

}  // namespace
