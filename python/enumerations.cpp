#include "python/enumerations.h"

#include "apps/read.h"
#include "apps/result_codes.h"

namespace py = pybind11;

namespace pelmora {

namespace {

struct PriorityMember {
    const char* name;
    apps::Read::Priority priority;
};

constexpr PriorityMember priority_members[] = {{"high_priority", apps::Read::Priority::high},
                                               {"medium_priority", apps::Read::Priority::medium},
                                               {"low_priority", apps::Read::Priority::low}};

}  // namespace

void add_enumerations(py::handle scope) {
    py::enum_<apps::ConnectionStatus>(scope, "status")
            .value("disconnected", apps::ConnectionStatus::disconnected)
            .value("preparing_connection", apps::ConnectionStatus::preparing_connection)
            .value("loading_config", apps::ConnectionStatus::loading_config)
            .value("loading_alignment_index", apps::ConnectionStatus::loading_alignment_index)
            .value("loading_bed_file", apps::ConnectionStatus::loading_bed_file)
            .value("connecting", apps::ConnectionStatus::connecting)
            .value("connected", apps::ConnectionStatus::connected)
            .value("error_state", apps::ConnectionStatus::error)
            .export_values();
    py::enum_<apps::Result>(scope, "result")
            .value("success", apps::Result::success)
            .value("no_connection", apps::Result::no_connection)
            .value("already_connected", apps::Result::already_connected)
            .value("not_ready", apps::Result::not_ready)
            .value("timed_out", apps::Result::timed_out)
            .value("invalid_response", apps::Result::invalid_response)
            .value("basecall_config_unavailable", apps::Result::basecall_config_unavailable)
            .value("barcode_kit_unavailable", apps::Result::barcode_kit_unavailable)
            .value("align_index_unavailable", apps::Result::align_index_unavailable)
            .value("bed_file_unavailable", apps::Result::bed_file_unavailable)
            .value("file_load_timeout", apps::Result::file_load_timeout)
            .value("failed", apps::Result::failed)
            .value("bad_request", apps::Result::bad_request)
            .value("bad_reply", apps::Result::bad_reply)
            .value("invalid_aligner_options", apps::Result::invalid_aligner_options)
            .export_values();
    py::enum_<apps::PassReadResult>(scope, "pass_read_result")
            .value("read_accepted", apps::PassReadResult::success)
            .value("not_accepting_reads", apps::PassReadResult::not_accepting_reads)
            .value("queue_full", apps::PassReadResult::queue_full)
            .value("bad_read", apps::PassReadResult::bad_read)
            .export_values();
    py::enum_<apps::Read::Priority> priorities(scope, "read_priority");
    for (const auto& member : priority_members) {
        priorities.value(member.name, member.priority);
    }
    priorities.export_values();
}

py::object priority_member(apps::Read::Priority priority) {
    for (const auto& member : priority_members) {
        if (member.priority == priority) {
            return py::type::of<apps::Read::Priority>().attr(member.name);
        }
    }
    // A stored value outside the three (Priority(-1)) has no member.
    return py::cast(priority);
}

}  // namespace pelmora
