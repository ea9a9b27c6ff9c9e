// The archive expander on zip archives (libarchive): names, links, modes and
// damaged or oversized members, expanded beside the archive in a scratch
// folder that nothing may leave.

#include "FuzzScratch.h"

#include "install/elevated/ArchiveExpander.h"

#include <cstdint>

using namespace pelorin::install;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzScratch scratch;
    scratch.reset();
    const std::string archive = scratch.path() + "/pl4_plugins.zip";
    WriteFuzzInput(archive, data, size);
    (void)ExpandArchiveBeside(archive);
    scratch.checkContained();
    return 0;
}
