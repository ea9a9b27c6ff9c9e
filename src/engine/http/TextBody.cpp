/*
 * Decodes before it joins lines, because in UTF-16 a CR and its LF are not neighbouring bytes.
 */
#include "engine/http/TextBody.h"

#include "base/TextEncoding.h"
#include "base/TextUtil.h"

namespace pelorin::engine {

std::string DecodeTextBody(const std::string& bytes) {
    const std::string text = base::DecodeTextLeniently(bytes);

    std::string joined;
    joined.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A CR writes the LF itself and skips one that follows: "a\r\nb\rc" becomes "a\nb\nc".
        if (text[i] == '\r') {
            joined += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            joined += text[i];
        }
    }
    return base::Trim(joined);
}

} // namespace pelorin::engine
