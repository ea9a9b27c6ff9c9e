#pragma once

#include "base/Result.h"

#include <memory>
#include <string>

// A settings file: INI text read whole into memory, typed reads with defaults,
// writes, key removal and an explicit flush. Section and key names compare
// without regard to case; order of sections and keys is kept on writing.
// A file that was changed is written back when the object is released.
class IniFile final {
  public:
    // An empty, memory-only object (the global settings fetched at start-up).
    IniFile();
    // Reads path whole; a missing file gives an empty object that its first
    // flush creates.
    explicit IniFile(std::string path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Reads path whole, replacing the content; the object writes to path from
    // now on. A missing file gives an empty object that its first flush creates.
    Status open(std::string path);

    const std::string& path() const { return path_; }

    // Replaces the whole content by the sections and keys parsed from text.
    void loadFromText(const std::string& text);

    [[nodiscard]] std::string readString(const std::string& section, const std::string& key,
                                         const std::string& def) const;
    // A missing key, or a value that is not a decimal 32-bit integer, gives def.
    [[nodiscard]] int readInteger(const std::string& section, const std::string& key,
                                  int def) const;
    // Stored as 1 / 0; read as an integer with default 1 / 0, non-zero is true.
    [[nodiscard]] bool readBool(const std::string& section, const std::string& key, bool def) const;
    [[nodiscard]] bool hasKey(const std::string& section, const std::string& key) const;

    void writeString(const std::string& section, const std::string& key, const std::string& value);
    void writeInteger(const std::string& section, const std::string& key, long long value);
    void writeBool(const std::string& section, const std::string& key, bool value);
    void removeKey(const std::string& section, const std::string& key);

    [[nodiscard]] bool changed() const { return changed_; }
    [[nodiscard]] std::string text() const;

    // Writes the whole file now, atomically (temporary file, then rename), so
    // the old file survives a failed write. Memory-only objects do nothing.
    Status flush();
    // Flushes when changed, then detaches from the file: later writes stay in
    // memory (the uninstall releases installer.ini before deleting its folder).
    Status release();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
    bool changed_ = false;
};

// Parses a whole text as a decimal 32-bit signed integer (blanks around allowed).
[[nodiscard]] bool ParseInt32(const std::string& text, int& value);
