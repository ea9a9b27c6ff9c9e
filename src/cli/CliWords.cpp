#include "cli/CliWords.h"

#include "base/TextUtil.h"

#include <utility>

namespace pelorin::cli {

namespace {

// Longer phrases first: a shorter one may be part of them.
const std::pair<const char*, const char*> Phrases[] = {
    {"Click [Start Install] to proceed with download and installation.",
     "Run \"pelorin-cli install\" to download and install them."},
    {"Click [Connect] again later.", "Run pelorin-cli again later."},
    {"click \"Start Installation\" again", "run \"pelorin-cli install\" again"},
    {"Start Installation continues from there", "\"pelorin-cli install\" continues from there"},
    {"Please click [Connect] to select the installation options",
     "Run \"pelorin-cli connect\" first to store the installation options"},
};

} // namespace

std::string CliWords(std::string text) {
    for (const auto& [window, commandLine] : Phrases)
        text = base::ReplaceAll(text, window, commandLine);
    return text;
}

} // namespace pelorin::cli
