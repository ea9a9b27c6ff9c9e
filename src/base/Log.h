#pragma once

#include "base/Result.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelorin::base {

// The plain-text log support staff read: one line per call, no time stamps,
// no levels. Written from the main thread and the worker; one lock serialises
// file write, flush and the in-memory copy so lines never interleave and
// LogLines keeps the file's order.
class Log final {
  public:
    Log() = default;
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    // Creates or truncates the file: the log only ever holds the current run.
    bool open(const std::string& path);
    void close();
    [[nodiscard]] bool isOpen() const;

    // Appends text and a line feed and pushes it out at once, so the log is
    // complete up to the last step even when the program is killed. Control
    // characters other than line breaks and tabs are written escaped
    // (PrintableLines), and so kept in LogLines. Returns
    // false (and keeps LogLines unchanged) when the line could not be written,
    // or when the log is not open.
    bool WriteLog(const std::string& text);

    // Lines the writer thread writes from now on are kept back, in order,
    // until release() writes them: a run that unpacks one package while it
    // downloads the next holds the download's lines until the package before
    // is done, so the log reads as if one package followed the other. Lines
    // of other threads go on at once.
    void hold(std::thread::id writer);
    // Writes the lines kept back and ends the hold.
    void release();

    // Every line written in this run, in file order.
    [[nodiscard]] std::vector<std::string> LogLines() const;

  private:
    bool writeLocked(const std::string& text);

    mutable std::mutex mutex_; // guards everything below
    std::optional<std::thread::id> heldWriter_;
    std::vector<std::string> held_;
    std::FILE* file_ = nullptr;
    std::vector<std::string> lines_;
};

// Keeps the last session's log as `previous` before a new one starts at
// `path`: one rename, which replaces an older `previous` whole, so a support
// bundle made after a restart still holds the session that went wrong. Fine
// when there is no log yet; only a plain file is kept.
[[nodiscard]] Status KeepPreviousLog(const std::string& path, const std::string& previous);

} // namespace pelorin::base
