#pragma once

// The read buffer's trace domains, switched on for the whole test process
// before their first use (domains are decided once per process), and the
// lines they write.

#include <gtest/gtest.h>

#include "common/trace_builder.h"
#include "common/trace_configuration.h"
#include "tests/common/trace_test_support.h"

namespace read_buffer_test {

class TracedReadBuffer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        common::diagnostics::tracing::testability::set_custom_trace_writer(collector().writer());
        common::diagnostics::tracing::testability::set_enabled_trace_domains(
                "trellan::ReadBuffer,hftrace::trellan::ReadBuffer,"
                "hftrace::trellan::ReadBuffer::MetadataValidationTrace");
    }

    static trace_test::LineCollector& collector() {
        static trace_test::LineCollector lines;
        return lines;
    }
};

}  // namespace read_buffer_test
