// Uses the installed libtrellan as an application does: connects to the
// basecall server at ADDRESS, passes one read, finishes and checks the
// sequence called back.
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "apps/trellan.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: consumer ADDRESS\n";
        return 2;
    }
    apps::Trellan client(argv[1], "dna_test", "", true);
    if (client.connect() != apps::Result::success) {
        std::cerr << "connect: " << client.get_error_message() << "\n";
        return 1;
    }
    // 40 windows of 5 samples; the test server calls window w as "ACGT"[w % 4].
    std::vector<int16_t> samples(200);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>(i / 5 % 4);
    }
    apps::Read read;
    read.set_read_tag(1);
    read.get_metadata().insert("read_id", std::string("consumer-read"));
    read.get_metadata().insert("daq_offset", 0.0f);
    read.get_metadata().insert("daq_scaling", 1.0f);
    read.get_metadata().insert("sampling_rate", 4000.0f);
    read.get_metadata().insert("start_time", uint64_t{0});
    read.get_datasets()[dataset::raw_data].own(std::move(samples));
    if (client.pass_read(read, 1000) != apps::PassReadResult::success || client.finish(60) != apps::Result::success) {
        std::cerr << "reads: " << client.get_error_message() << "\n";
        return 1;
    }
    std::vector<std::vector<apps::Read>> called;
    client.get_completed_reads(called);
    client.disconnect();
    std::string sequence;
    if (!called.empty() && !called[0].empty() && called[0][0].get_datasets().count(dataset::sequence) != 0) {
        sequence = *called[0][0].get_datasets().at(dataset::sequence).text;
    }
    std::string expected;
    for (int window = 0; window < 40; ++window) {
        expected += "ACGT"[window % 4];
    }
    // The headers compiled in and the library loaded are the same version.
    const apps::VersionTag version = apps::Trellan::get_software_version();
    const bool same_version = version.major == TRELLAN_VERSION_MAJOR && version.minor == TRELLAN_VERSION_MINOR &&
                              version.patch == TRELLAN_VERSION_PATCH;
    std::cout << "sequence " << sequence << "\nlibrary " << version.text << "\n";
    return sequence == expected && same_version ? 0 : 1;
}
