// A resumed download's response headers: the header lines of every response
// of a transfer (redirects and interim answers included), and the
// Content-Range that tells where the server's bytes start.
//
// Input: header lines as libcurl hands them over, each ending in LF.

#include "engine/http/ResponseHeaders.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace pelorin::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    ResponseHeaders headers;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
        const std::string_view line = rest.substr(0, length);
        headers.addLine(line);
        (void)ContentRangeFirst(line);
        rest.remove_prefix(length);
    }
    // Only a start the server named, never a negative offset into the partial file.
    if (headers.rangeFirst() < -1) {
        std::fprintf(stderr, "fuzz_content_range: a negative range start\n");
        std::abort();
    }
    return 0;
}
