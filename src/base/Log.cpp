/*
 * Writes log lines to a file and keeps in memory a copy of each line that reached it. WriteLog
 * escapes the text, then parks it in held_ for the thread named in hold() or passes it to
 * writeLocked, which release() also uses for the parked lines. KeepPreviousLog has to run before
 * open, which truncates.
 */
#include "base/Log.h"

#include "base/PrintableText.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pelorin::base {

Log::~Log() {
    close();
}

Status KeepPreviousLog(const std::string& path, const std::string& previous) {
    std::error_code ec;
    // Looks at the entry itself, so a link is refused even when it points to a plain file; a
    // failed lookup gives neither type and is refused too.
    const auto type = std::filesystem::symlink_status(path, ec).type();
    if (type == std::filesystem::file_type::not_found)
        return {};
    if (type != std::filesystem::file_type::regular)
        return Status::Fail(ErrorCode::Disk, "The previous log " + path + " is not a plain file");
    if (std::rename(path.c_str(), previous.c_str()) != 0)
        return Status::Fail(ErrorCode::Disk, "Cannot keep the previous log as " + previous + ": " +
                                                 std::strerror(errno));
    return {};
}

bool Log::open(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (file_)
        std::fclose(file_);
    file_ = std::fopen(path.c_str(), "wb");
    return file_ != nullptr;
}

void Log::close() {
    std::lock_guard lock(mutex_);
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

bool Log::isOpen() const {
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

bool Log::WriteLog(const std::string& raw) {
    // Lines quote names and answers from outside: a terminal showing the log
    // must not act on their control characters.
    const std::string text = PrintableLines(raw);
    std::lock_guard lock(mutex_);
    if (heldWriter_ && *heldWriter_ == std::this_thread::get_id()) {
        // True here only means the file is open: release() drops the result of the later write.
        held_.push_back(text);
        return file_ != nullptr;
    }
    return writeLocked(text);
}

void Log::hold(std::thread::id writer) {
    std::lock_guard lock(mutex_);
    heldWriter_ = writer;
}

void Log::release() {
    // One lock spans the loop, so no other thread's line lands between the held ones.
    std::lock_guard lock(mutex_);
    heldWriter_.reset();
    for (const std::string& text : held_)
        (void)writeLocked(text);
    held_.clear();
}

// The caller holds mutex_, which is not recursive.
bool Log::writeLocked(const std::string& text) {
    if (!file_)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), file_) == text.size() &&
              std::fputc('\n', file_) != EOF && std::fflush(file_) == 0;
    if (ok)
        lines_.push_back(text);
    return ok;
}

std::vector<std::string> Log::LogLines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

} // namespace pelorin::base
