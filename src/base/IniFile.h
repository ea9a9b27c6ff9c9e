#pragma once

#include "base/IniDocument.h"
#include "base/Result.h"
#include "base/TextEncoding.h"

#include <cstddef>
#include <string>

namespace pelorin::base {

// Settings files are small; one larger than this is taken as unreadable
// (defaults for the run, never rewritten) rather than read into memory.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{4} << 20;

// A settings file: INI text read whole into memory, typed reads with defaults,
// writes, key removal and an explicit flush. Section and key names compare
// without regard to case. Writing back changes only the lines of the keys
// written or removed: order, comments and lines this program does not know
// stay as they were, and so does the file's encoding (UTF-8 with or without a
// byte order mark, UTF-16 with one). A file that was changed is written back
// when the object is released.
class IniFile final {
  public:
    // An empty, memory-only object (the global settings fetched at start-up).
    IniFile();
    // open(path), for callers that take the defaults whatever happened; a file
    // that could not be read is still never written.
    explicit IniFile(std::string path);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Reads path whole, replacing the content; the object writes to path from
    // now on. A missing file gives an empty object that its first flush
    // creates. Anything else that cannot be read (no permission, a folder,
    // text in no known encoding, more than kMaxSettingsFileBytes) gives an
    // empty object too, so every key takes its default for this run, and an
    // error: that file is never written by this object, since writing it
    // would replace what it holds with defaults.
    [[nodiscard]] Status open(std::string path);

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

    // Stores "key=value". Refused, with nothing stored, when a name or the
    // value would not read back as this one key: a line break (or another
    // character that ends a line) would let a value such as a folder the user
    // typed add keys and sections of its own.
    Status writeString(const std::string& section, const std::string& key,
                       const std::string& value);
    Status writeInteger(const std::string& section, const std::string& key, long long value);
    Status writeBool(const std::string& section, const std::string& key, bool value);
    void removeKey(const std::string& section, const std::string& key);

    [[nodiscard]] bool changed() const { return changed_; }
    // The content as UTF-8 text, without a byte order mark.
    [[nodiscard]] std::string text() const;

    // Writes the whole file now, atomically (temporary file, then rename), so
    // the old file survives a failed write. Memory-only objects do nothing; a
    // file that could not be read is not written and gives an error.
    Status flush();
    // Flushes when changed, then detaches from the file: later writes stay in
    // memory (the uninstall releases installer.ini before deleting its folder).
    Status release();

  private:
    IniDocument document_;
    std::string path_;
    TextEncoding encoding_ = TextEncoding::Utf8;
    // Why the file at path_ could not be read; while set, it is not written.
    std::string readError_;
    bool changed_ = false;
};

// Parses a whole text as a decimal 32-bit signed integer (blanks around allowed).
[[nodiscard]] bool ParseInt32(const std::string& text, int& value);

} // namespace pelorin::base
