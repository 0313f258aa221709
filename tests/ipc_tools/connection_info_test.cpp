// The connection string: building it from a registration request, refusing
// values that pair notation cannot carry, and the server's reading of it.

#include "ipc_tools/connection_info.h"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using ipc_tools::ConnectionInfo;

// A registration request with config, timeout, name and two client options; the first build test
// checks its expected connection string.
ConnectionInfo example_request() {
    ConnectionInfo info;
    info.config = "cfg";
    info.timeout_ms = 15000;
    info.client_name = "reader";
    info.client_options.insert("barcode_kits", std::string("kitA"));
    info.client_options.insert("move_enabled", true);
    return info;
}

// A fresh folder made the working directory for the test's lifetime.
class WorkingFolder {
public:
    // The folder name carries the process id so separate test processes do not collide; the
    // previous working directory is saved before switching.
    explicit WorkingFolder(const std::string& name)
            : m_previous(fs::current_path()), m_folder(fs::temp_directory_path() / (name + std::to_string(getpid()))) {
        fs::create_directories(m_folder);
        fs::current_path(m_folder);
    }
    // Restores the saved directory first, then removes the folder and everything in it.
    ~WorkingFolder() {
        fs::current_path(m_previous);
        fs::remove_all(m_folder);
    }
    // Writes a one-byte file so the path has something to resolve to.
    void add_file(const std::string& name) const { std::ofstream(m_folder / name) << "x"; }
    // fs::canonical resolves the path to an absolute one and throws if the file is missing.
    std::string canonical(const std::string& name) const { return fs::canonical(m_folder / name).string(); }

private:
    fs::path m_previous;
    fs::path m_folder;
};

// Checks both ways a bad value is reported: find_unsafe_value returns it as text, and building
// throws invalid_argument with the same text. The info is taken by value because building may
// rewrite its fields.
void expect_invalid_argument(ConnectionInfo info, const std::string& text) {
    EXPECT_EQ(info.find_unsafe_value(), text);
    try {
        info.build_connection_string();
        ADD_FAILURE() << "built, expected: " << text;
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(error.what(), text);
    }
}

TEST(BuildConnectionString, WritesConfigFixedPairsAndRegisteredOptionsInRegistrationOrder) {
    // The string is the config, a colon, then '>'-prefixed key=value pairs: timeout_interval and
    // client_name always, then the registered options, with booleans written as 1 or 0.
    EXPECT_EQ(example_request().build_connection_string(),
              "cfg:>timeout_interval=15000>client_name=reader>barcode_kits=kitA>move_enabled=1");

    ConnectionInfo bare;
    bare.config = "cfg";
    // With nothing else set, the fixed pairs still appear, with 0 and an empty name.
    EXPECT_EQ(bare.build_connection_string(), "cfg:>timeout_interval=0>client_name=");

    ConnectionInfo typed;
    typed.config = "cfg";
    // Inserted out of order, with types other than the registered ones and
    // one option that is not registered.
    typed.client_options.insert("chunk_size", int32_t{-7});
    typed.client_options.insert("max_reads_queued", uint64_t{10});
    typed.client_options.insert("trim_primers", false);
    typed.client_options.insert("pair_by_channel", true);
    typed.client_options.insert("bed_file", std::string("/data/regions.bed"));
    // Only trim_primers, bed_file, pair_by_channel and chunk_size appear, in that order whatever
    // the insertion order. max_reads_queued is dropped as unregistered, and the int32 -7 is
    // written as given.
    EXPECT_EQ(typed.build_connection_string(),
              "cfg:>timeout_interval=0>client_name=>trim_primers=0>bed_file=/data/regions.bed"
              ">pair_by_channel=1>chunk_size=-7");
}

TEST(BuildConnectionString, MakesRelativePathsCanonicalInTheRecordOnly) {
    const WorkingFolder folder("trellan_connection_paths_");
    folder.add_file("ref.mmi");
    folder.add_file("regions.bed");

    ConnectionInfo info = example_request();
    // Both relative forms, a plain name and ./name, are resolved against the working directory.
    info.align_ref = "ref.mmi";
    info.bed_file = "./regions.bed";
    const std::string text = info.build_connection_string();
    // Building rewrites the fields themselves to canonical absolute paths.
    EXPECT_EQ(info.align_ref, folder.canonical("ref.mmi"));
    EXPECT_EQ(info.bed_file, folder.canonical("regions.bed"));
    EXPECT_EQ(text, "cfg:>timeout_interval=15000>client_name=reader>barcode_kits=kitA>move_enabled=1")
            << "paths travel only as client options";

    ConnectionInfo absolute;
    absolute.align_ref = "/no/such/../index.mmi";
    // An absolute path is left alone even when it names nothing and contains '..', so no existence
    // check applies to it.
    absolute.build_connection_string();
    EXPECT_EQ(absolute.align_ref, "/no/such/../index.mmi") << "absolute paths stay as given";
}

TEST(BuildConnectionString, RelativePathNamingNoFileThrowsAndLaterPathsStayUntouched) {
    const WorkingFolder folder("trellan_connection_missing_");
    folder.add_file("regions.bed");

    ConnectionInfo info;
    info.align_ref = "missing.mmi";
    info.bed_file = "regions.bed";
    // align_ref is resolved before bed_file. Its failure throws runtime_error with the filesystem
    // message, and neither field changes.
    try {
        info.build_connection_string();
        ADD_FAILURE() << "built a string for a missing index";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Error while converting relative path missing.mmi to file: No such file or directory");
    }
    EXPECT_EQ(info.align_ref, "missing.mmi");
    EXPECT_EQ(info.bed_file, "regions.bed");

    // Reversed order: align_ref now resolves and is written back before bed_file fails, so a
    // failed build can leave the record partly rewritten.
    info.align_ref = "regions.bed";
    info.bed_file = "missing.bed";
    EXPECT_THROW(info.build_connection_string(), std::runtime_error);
    EXPECT_EQ(info.align_ref, folder.canonical("regions.bed")) << "a path replaced before the failure stays";
}

TEST(BuildConnectionString, RefusesValuesThatWouldAddPairsOfTheirOwn) {
    // A value holding '>' would start a new pair on the reading side; this one would read back as
    // an extra align_ref pair.
    const std::string injected = "x>align_ref=/other/index.mmi";
    struct Case {
        const char* parameter;
        void (*set)(ConnectionInfo&, const std::string&);
    };
    // Every string field and two string options. The path fields get a leading '/' so they count
    // as absolute and skip canonicalisation, and the message then includes that '/'.
    const Case fields[] = {
            {"client_name", [](ConnectionInfo& i, const std::string& v) { i.client_name = v; }},
            {"barcode_kits", [](ConnectionInfo& i, const std::string& v) { i.barcode_kits = v; }},
            {"align_ref", [](ConnectionInfo& i, const std::string& v) { i.align_ref = "/" + v; }},
            {"minimap_opt_string", [](ConnectionInfo& i, const std::string& v) { i.minimap_opt_string = v; }},
            {"bed_file", [](ConnectionInfo& i, const std::string& v) { i.bed_file = "/" + v; }},
            {"barcode_list",
             [](ConnectionInfo& i, const std::string& v) { i.client_options.insert("barcode_list", v); }},
            {"barcode_kits",
             [](ConnectionInfo& i, const std::string& v) { i.client_options.insert("barcode_kits", v); }},
    };
    for (const auto& field : fields) {
        SCOPED_TRACE(field.parameter);
        ConnectionInfo info = example_request();
        field.set(info, injected);
        const bool is_path = std::string(field.parameter) == "align_ref" || std::string(field.parameter) == "bed_file";
        expect_invalid_argument(info, std::string("Connection parameter '") + field.parameter +
                                              "' must not contain '>': " + (is_path ? "/" : "") + injected);
    }

    // The config is refused if it holds ':' or '>' anywhere, including a config that is empty
    // before the separator.
    for (const char* config : {"cfg:x", "cfg>x", ":>timeout_interval=1"}) {
        ConnectionInfo info = example_request();
        info.config = config;
        expect_invalid_argument(info,
                                std::string("Connection parameter 'config' must not contain ':' or '>': ") + config);
    }

    // Unregistered options are skipped by both the check and the build, so their contents are
    // never looked at.
    ConnectionInfo unsent = example_request();
    unsent.client_options.insert("note", std::string("a>b"));
    EXPECT_FALSE(unsent.find_unsafe_value()) << "an option that is not registered is never sent";
    EXPECT_NO_THROW(unsent.build_connection_string());
}

TEST(BuildConnectionString, WorkingDirectoryHoldingSeparatorIsCaughtAfterPathsAreMadeCanonical) {
    // The folder name itself contains '>', so a relative path that passes the check becomes unsafe
    // only once made canonical; building has to check after rewriting the paths.
    const WorkingFolder folder("trellan_a>b_");
    folder.add_file("ref.mmi");
    ConnectionInfo info;
    info.align_ref = "ref.mmi";
    // Before canonicalisation the relative name holds no '>', so the check on its own passes.
    EXPECT_FALSE(info.find_unsafe_value());
    try {
        info.build_connection_string();
        ADD_FAILURE() << "built a string with '>' in a path";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(error.what(),
                  "Connection parameter 'align_ref' must not contain '>': " + folder.canonical("ref.mmi"));
    }
}

TEST(ParseConnectionString, ReadsTheExampleBackWithTypedOptions) {
    // Seeded with text to show that a successful parse clears the error.
    std::string error = "stale";
    const auto info = ConnectionInfo::parse(
            "cfg:>timeout_interval=15000>client_name=reader>barcode_kits=kitA>move_enabled=1", error);
    ASSERT_TRUE(info);
    EXPECT_EQ(error, "");
    EXPECT_EQ(info->config, "cfg");
    EXPECT_EQ(info->timeout_ms, 15000u);
    EXPECT_EQ(info->client_name, "reader");
    EXPECT_EQ(info->barcode_kits, "kitA");
    // priority is not in the string, so 2 is the parsed record's default.
    EXPECT_EQ(info->priority, 2);
    std::string* kits = nullptr;
    // barcode_kits lands both in its own field and, as a string, in client_options; extract
    // succeeds only when the key holds the requested type.
    ASSERT_TRUE(info->client_options.extract("barcode_kits", kits));
    EXPECT_EQ(*kits, "kitA");
    bool* move_enabled = nullptr;
    ASSERT_TRUE(info->client_options.extract("move_enabled", move_enabled));
    EXPECT_TRUE(*move_enabled);
    // Only options present in the string are added; timeout and name go to their fields, not to
    // client_options.
    EXPECT_EQ(info->client_options.size(), 2u);
}

TEST(ParseConnectionString, RoundTripsEveryRegisteredOptionAndFillsTheStringFields) {
    ConnectionInfo sent;
    sent.config = "dna_r10";
    // Values holding '=' or spaces round-trip, so only '>' acts as a pair separator.
    sent.client_name = "c=1";
    // 4294967295 is the uint32 maximum and chunk_size below is the uint64 maximum, so both numbers
    // must survive at full width.
    sent.timeout_ms = 4294967295u;
    auto& options = sent.client_options;
    options.insert("barcode_kits", std::string("kitA kitB"));
    options.insert("require_barcodes_both_ends", true);
    options.insert("enable_trim_barcodes", false);
    options.insert("trim_adapters", true);
    options.insert("trim_primers", false);
    options.insert("align_ref", std::string("/data/ref.mmi"));
    options.insert("bed_file", std::string("/data/r.bed"));
    options.insert("minimap_opt_string", std::string("-k 15 -w=5"));
    options.insert("move_enabled", true);
    options.insert("barcode_list", std::string("barcode01,barcode02"));
    options.insert("pair_by_channel", false);
    options.insert("chunk_size", uint64_t{18446744073709551615u});

    std::string error;
    const auto received = ConnectionInfo::parse(sent.build_connection_string(), error);
    ASSERT_TRUE(received) << error;
    EXPECT_EQ(received->config, "dna_r10");
    EXPECT_EQ(received->client_name, "c=1");
    EXPECT_EQ(received->timeout_ms, 4294967295u);
    // Every registered option comes back equal to what was sent.
    EXPECT_TRUE(received->client_options == sent.client_options);
    // The string options also fill the matching fields of the received record.
    EXPECT_EQ(received->barcode_kits, "kitA kitB");
    EXPECT_EQ(received->align_ref, "/data/ref.mmi");
    EXPECT_EQ(received->bed_file, "/data/r.bed");
    EXPECT_EQ(received->minimap_opt_string, "-k 15 -w=5");
}

TEST(ParseConnectionString, TextWithoutPairsIsAllConfigAndLeavesTheErrorAlone) {
    struct Case {
        const char* text;
        const char* config;
    };
    // Without ':>' the whole text is the config, even with a trailing colon or when empty, and the
    // defaults and the error stay unchanged.
    for (const Case& c : {Case{"cfg", "cfg"}, Case{"cfg:", "cfg:"}, Case{"a:b", "a:b"}, Case{"", ""}}) {
        std::string error = "untouched";
        const auto info = ConnectionInfo::parse(c.text, error);
        ASSERT_TRUE(info) << c.text;
        EXPECT_EQ(info->config, c.config);
        EXPECT_EQ(info->timeout_ms, 0u);
        EXPECT_TRUE(info->client_options.empty());
        EXPECT_EQ(error, "untouched");
    }

    std::string error;
    // Pairs with no ':' before them are still read, while the whole text also stays in config.
    const auto pairs_only = ConnectionInfo::parse(">client_name=x>timeout_interval=5", error);
    ASSERT_TRUE(pairs_only);
    EXPECT_EQ(pairs_only->config, ">client_name=x>timeout_interval=5");
    EXPECT_EQ(pairs_only->client_name, "x");
    EXPECT_EQ(pairs_only->timeout_ms, 5u);
}

TEST(ParseConnectionString, ReadsNumbersByFormattedExtraction) {
    std::string error;
    // Numbers are read as stream extraction does, skipping leading spaces and ignoring text after
    // the digits: ' 250ms' gives 250, '12 rows' gives 12 and '1x' gives true.
    const auto info = ConnectionInfo::parse("cfg:>timeout_interval= 250ms>chunk_size=12 rows>trim_adapters=1x", error);
    ASSERT_TRUE(info) << error;
    EXPECT_EQ(info->timeout_ms, 250u);
    uint64_t* chunk_size = nullptr;
    ASSERT_TRUE(info->client_options.extract("chunk_size", chunk_size));
    EXPECT_EQ(*chunk_size, 12u);
    bool* trim_adapters = nullptr;
    ASSERT_TRUE(info->client_options.extract("trim_adapters", trim_adapters));
    EXPECT_TRUE(*trim_adapters);
}

TEST(ParseConnectionString, UnreadablePairsReturnNothingAndSayWhy) {
    // Each part fails: a non-number, an empty pair in '>>', a pair with no '=', a bool written as
    // 'true' or left empty, and 2 for a bool, which takes only 0 or 1. parse returns nothing and
    // the error quotes the whole option part.
    const char* option_parts[] = {
            ">timeout_interval=soon", ">client_name=x>>move_enabled=1",
            ">client_name",           ">move_enabled=true",
            ">move_enabled=",         ">chunk_size=many",
            ">trim_primers=2",
    };
    for (const char* option_part : option_parts) {
        std::string error;
        EXPECT_FALSE(ConnectionInfo::parse(std::string("cfg:") + option_part, error)) << option_part;
        EXPECT_EQ(error, std::string("Failed to parse barcoding options in connection string: ") + option_part);
    }
}

}  // namespace
