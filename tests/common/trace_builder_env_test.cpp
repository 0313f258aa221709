// QEL_BASECALL_TRACE_FOLDER takes precedence over the builder's folder; run
// with that variable naming an existing folder.

#include <cstdlib>
#include <regex>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "common/trace.h"
#include "common/trace_builder.h"
#include "common/trace_configuration.h"
#include "common/trace_writer.h"
#include "trace_test_support.h"

namespace builder_env_test {

namespace tracing = common::diagnostics::tracing;

// An empty tag type whose qualified name, builder_env_test::ToFile, is the trace domain that is
// given the trace_file mode below.
struct ToFile {};

TEST(TraceBuilderWithEnvironment, EnvironmentFolderBeatsTheBuildersFolder) {
    // The test needs the variable to be set, and ASSERT stops it here rather than letting it go on
    // without one.
    const char* env_folder = std::getenv(tracing::ZORVAN_TRACE_FOLDER);
    ASSERT_NE(env_folder, nullptr);
    // Emptying the environment folder first means the single file counted below can only have been
    // written by this run.
    for (const auto& name : trace_test::file_names(env_folder)) {
        boost::filesystem::remove(boost::filesystem::path(env_folder) / name);
    }
    trace_test::TemporaryFolder builder_folder;
    tracing::details::TraceConfiguration::instance().add_trace_domain_mode("builder_env_test::ToFile",
                                                                           tracing::TraceMode::trace_file);

    // The builder names its own folder and the unique id 7. The file still goes to the environment
    // folder, but the id 7 still shows in its name.
    tracing::context().using_trace_output_folder(builder_folder.string()).with_trace_file_unique_id(7).initialise();
    tracing::TraceDomain<ToFile>::write_trace("line", "text");
    // flush waits until the queued line is in the file, so the folders can be listed afterwards.
    tracing::flush();

    EXPECT_TRUE(trace_test::file_names(builder_folder.path()).empty());
    const auto names = trace_test::file_names(env_folder);
    ASSERT_EQ(names.size(), 1u);
    // The expected name is the executable name, then the id 7, then the UTC start time, then index
    // 0.
    EXPECT_TRUE(std::regex_match(
            names[0], std::regex(R"(trace_builder_env_test_7_\d{4}-\d{2}-\d{2}_T\d{2}-\d{2}-\d{2}_0\.trace)")))
            << names[0];
}

}  // namespace builder_env_test
