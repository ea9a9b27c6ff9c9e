/*
 * Joins a failure's message with the action or package file it belongs to, adding no line end.
 */
#include "engine/worker/RunErrorText.h"

namespace pelorin::engine {

std::string RunErrorText(const base::Failure& failure, std::string_view at) {
    std::string text = "ERROR: " + failure.message + " @ ";
    text += at;
    return text;
}

// The command appears as its enum number, so Run gives "DLD ERROR CMD=3: ..."; renumbering
// DownloadCommand would change the log's text.
std::string DownloadErrorText(DownloadCommand command, const base::Failure& failure,
                              std::string_view at) {
    std::string text = "DLD ERROR CMD=" + std::to_string(static_cast<int>(command)) + ": " +
                       failure.message + " @ ";
    text += at;
    return text;
}

std::string PackageErrorLine(std::string_view packageFile, const base::Failure& failure) {
    std::string text = "[";
    text += packageFile;
    text += "] " + failure.message;
    return text;
}

} // namespace pelorin::engine
