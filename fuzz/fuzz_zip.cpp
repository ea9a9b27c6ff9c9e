// The archive expander on zip archives (libarchive): names, links, modes and
// damaged or oversized members, expanded beside the archive in a scratch
// folder that nothing may leave. The paths the elevated step moves on are
// named as well, so that the walk along them (no link on the way) is fuzzed:
// some fixed ones, as the elevated step names them, and some taken from the
// input, where a zip keeps its member names, so that they meet its entries.

#include "FuzzScratch.h"

#include "install/elevated/ArchiveExpander.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using namespace pelorin::install;

namespace {

bool NameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '/' || c == '_' || c == '-' || c == ' ';
}

// Runs of name bytes in the input that look like a member name (a dot or a
// slash in them), at most a few.
std::vector<std::string> NamesIn(std::string_view input) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < input.size() && names.size() < 4) {
        std::size_t end = at;
        while (end < input.size() && NameByte(static_cast<unsigned char>(input[end])))
            ++end;
        const std::string_view run = input.substr(at, end - at);
        // The program names no path that climbs out with "..".
        if (run.size() >= 2 && run.size() <= 200 && run.find_first_of("./") != std::string::npos &&
            run.find("..") == std::string::npos)
            names.emplace_back(run);
        at = end + 1;
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzScratch scratch;
    scratch.reset();
    const std::string archive = scratch.path() + "/pl4_plugins.zip";
    WriteFuzzInput(archive, data, size);
    std::vector<std::string> named{scratch.path() + "/pl4_plugins/Pelorin4.vst",
                                   scratch.path() + "/pl4_plugins/Pelorin4.component",
                                   scratch.path() + "/Pelorin4.app"};
    for (const std::string& name :
         NamesIn(std::string_view(reinterpret_cast<const char*>(data), size))) {
        named.push_back(scratch.path() + "/" + name);
        named.push_back(scratch.path() + "/pl4_plugins/" + name);
    }
    (void)ExpandArchiveBeside(archive, named);
    scratch.checkContained();
    return 0;
}
