#pragma once

// Helpers for logging tests: records with chosen attributes, rendered through a
// sink that writes into a string, and a scratch folder that is the working
// directory while it lives.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <boost/log/attributes/attribute_set.hpp>
#include <boost/log/attributes/attribute_value_set.hpp>
#include <boost/log/attributes/constant.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/make_shared.hpp>

namespace log_test {

// Renders one record carrying exactly @p attributes and @p message through
// @p formatter; returns the text the sink wrote, line end included.
inline std::string render(const boost::log::formatter& formatter, const boost::log::attribute_set& attributes,
                          const std::string& message) {
    namespace sinks = boost::log::sinks;
    auto stream = boost::make_shared<std::ostringstream>();
    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    backend->add_stream(stream);
    auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
    sink->set_formatter(formatter);

    auto core = boost::log::core::get();
    core->add_sink(sink);
    if (auto record = core->open_record(attributes)) {
        boost::log::record_ostream out(record);
        out << message;
        out.flush();
        core->push_record(std::move(record));
    }
    core->remove_sink(sink);
    return stream->str();
}

// The attribute values a filter sees for a record carrying @p attributes.
inline boost::log::attribute_value_set values_of(const boost::log::attribute_set& attributes) {
    const boost::log::attribute_set none;
    boost::log::attribute_value_set values(attributes, none, none);
    values.freeze();
    return values;
}

template <typename T>
void add_constant(boost::log::attribute_set& attributes, const char* name, const T& value) {
    attributes.insert(name, boost::log::attributes::constant<T>(value));
}

// A fresh folder that is the working directory while the object lives.
class ScratchDirectory {
public:
    ScratchDirectory()
            : m_previous(boost::filesystem::current_path()),
              m_path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("log-test-%%%%-%%%%")) {
        boost::filesystem::create_directories(m_path);
        boost::filesystem::current_path(m_path);
    }
    ~ScratchDirectory() {
        boost::system::error_code ignored;
        boost::filesystem::current_path(m_previous, ignored);
        boost::filesystem::remove_all(m_path, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const boost::filesystem::path& path() const { return m_path; }

private:
    boost::filesystem::path m_previous;
    boost::filesystem::path m_path;
};

// Names of the regular files directly in @p folder, sorted.
inline std::vector<std::string> file_names(const boost::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
        if (boost::filesystem::is_regular_file(entry.path())) {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The contents of all regular files in @p folder, concatenated in name order.
inline std::string all_file_contents(const boost::filesystem::path& folder) {
    std::string text;
    for (const auto& name : file_names(folder)) {
        std::ifstream file((folder / name).string(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return text;
}

}  // namespace log_test
