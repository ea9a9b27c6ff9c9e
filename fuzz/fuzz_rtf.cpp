// The licence agreement as the vendor serves it: RTF, turned into the text
// box's rich text. Whatever arrives, the conversion ends, stays bounded,
// emits only its own tags and keeps the document's words.

#include "FuzzFail.h"
#include "base/RtfText.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace pelorin::base;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    FuzzFail("fuzz_rtf", what);
}

// Every '<' opens one of the converter's own tags; every '&' an entity.
void CheckMarkup(std::string_view rich) {
    static const std::string_view kTags[] = {"<p>", "</p>", "<br>", "<b>", "</b>",
                                             "<i>", "</i>", "<u>",  "</u>"};
    for (std::size_t at = rich.find('<'); at != std::string_view::npos;
         at = rich.find('<', at + 1)) {
        bool known = false;
        for (std::string_view tag : kTags)
            known = known || rich.substr(at, tag.size()) == tag;
        if (!known)
            Fail("a tag of the input's own reached the rich text: " +
                 std::string(rich.substr(at, 16)));
    }
    for (std::size_t at = rich.find('&'); at != std::string_view::npos;
         at = rich.find('&', at + 1)) {
        const std::size_t end = rich.find(';', at);
        if (end == std::string_view::npos || end - at > 8)
            Fail("a bare '&' in the rich text");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string rich = RtfToRichText(input);
    CheckMarkup(rich);
    if (rich.size() > 8 * std::min(input.size(), MaxRtfInputBytes) + 64)
        Fail("the rich text grew past eight times the input");
    (void)RichTextWords(rich);
    (void)LooksLikeRtf(input);
    if (CharacterCount(input) > input.size())
        Fail("more characters than bytes");

    // Plain words with no RTF around them come through whole.
    if (input.find_first_of("{}\\<>&") == std::string_view::npos && !input.empty()) {
        const std::string wrapped = "{\\rtf1 " + std::string(input) + "}";
        const std::string words = RichTextWords(RtfToRichText(wrapped));
        for (char c : input)
            if (static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x7f &&
                words.find(c) == std::string::npos)
                Fail("a plain character was lost: " + std::string(1, c));
    }
    return 0;
}
