/*
 * Ties an IniDocument to a path and an encoding and saves it when it has changed. Opening decodes
 * the file into the document, lookups fall back to the caller's default, and writes mark the
 * content as changed. Saving encodes the text as it was found and replaces the file; the
 * destructor and release do so only while changes are pending. A failed open leaves its reason
 * behind, which blocks saving until another open or release clears it.
 */
#include "base/IniFile.h"

#include "base/Files.h"
#include "base/TextUtil.h"

#include <charconv>

namespace pelorin::base {

IniFile::IniFile() = default;

IniFile::IniFile(std::string path) {
    (void)open(std::move(path));
}

IniFile::~IniFile() {
    // Nobody is left to report a failure to; the explicit flushes report theirs.
    if (changed_)
        (void)flush();
}

Status IniFile::open(std::string path) {
    // All state is reset before the read, so a failure leaves an empty document and not the former
    // file's content. Changes not flushed by then are dropped.
    document_ = IniDocument();
    path_ = std::move(path);
    encoding_ = TextEncoding::Utf8;
    readError_.clear();
    changed_ = false;
    Result<std::optional<std::string>> bytes = ReadFileIfPresent(path_, kMaxSettingsFileBytes);
    if (!bytes.ok()) {
        readError_ = bytes.message();
        return bytes.status();
    }
    // A missing file is a success with an empty document; the first flush creates it.
    if (!bytes.value())
        return {};
    Result<DecodedText> decoded = DecodeText(*bytes.value());
    if (!decoded.ok()) {
        readError_ = "cannot read " + path_ + ": " + decoded.message();
        return Status::Error(readError_);
    }
    document_ = IniDocument(decoded.value().utf8);
    encoding_ = decoded.value().encoding;
    return {};
}

void IniFile::loadFromText(const std::string& text) {
    // Fetched texts may carry a byte order mark; this content is never saved
    // in their encoding, so text that does not decode is parsed as it is.
    // Larger than any settings file: taken as empty, every key its default.
    if (text.size() > kMaxSettingsFileBytes) {
        document_ = IniDocument();
        changed_ = true;
        return;
    }
    Result<DecodedText> decoded = DecodeText(text);
    document_ = IniDocument(decoded.ok() ? decoded.value().utf8 : text);
    changed_ = true;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& def) const {
    const std::optional<std::string> value = document_.find(section, key);
    // A key written as "key=" is present, so it gives an empty string and not def.
    return value ? *value : def;
}

bool ParseInt32(const std::string& text, int& value) {
    std::string t = Trim(text);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // from_chars takes no plus sign, so it is skipped here.
    if (first != last && *first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // The number must fill the text and fit: "12px" and "2147483648" are refused. As "12px" still
    // stores 12 in value, look at the result first.
    return ec == std::errc() && ptr == last && first != last;
}

int IniFile::readInteger(const std::string& section, const std::string& key, int def) const {
    const std::optional<std::string> v = document_.find(section, key);
    int value = 0;
    return (v && ParseInt32(*v, value)) ? value : def;
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const {
    // Numbers other than 0 are true; a word such as "yes" is no number and gives def.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::hasKey(const std::string& section, const std::string& key) const {
    return document_.find(section, key).has_value();
}

Status IniFile::writeString(const std::string& section, const std::string& key,
                            const std::string& value) {
    Status stored = document_.set(section, key, value);
    if (stored.ok())
        changed_ = true;
    return stored;
}

Status IniFile::writeInteger(const std::string& section, const std::string& key, long long value) {
    return writeString(section, key, std::to_string(value));
}

Status IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
    return writeString(section, key, value ? "1" : "0");
}

void IniFile::removeKey(const std::string& section, const std::string& key) {
    if (document_.remove(section, key))
        changed_ = true;
}

std::string IniFile::text() const {
    return document_.text();
}

Status IniFile::flush() {
    if (path_.empty())
        return {};
    // The document is empty after a failed read, so writing it would wipe settings the file may
    // still hold.
    if (!readError_.empty())
        return Status::Error("not overwriting " + path_ + ", which could not be read (" +
                             readError_ + ")");
    Status written = WriteFileAtomic(path_, EncodeText(document_.text(), encoding_));
    // After a failed write the changes stay pending, and a later flush or the destructor tries
    // again.
    if (written.ok())
        changed_ = false;
    return written;
}

Status IniFile::release() {
    Status written = changed_ ? flush() : Status();
    // The path is forgotten even if the write failed, so the returned Status is the only word of
    // it and the destructor writes nothing.
    path_.clear();
    readError_.clear();
    changed_ = false;
    return written;
}

} // namespace pelorin::base
