#include "base/IniFile.h"

#include "base/Files.h"
#include "base/TextUtil.h"

#include <SimpleIni.h>

#include <charconv>

struct IniFile::Impl {
    // UTF-8 text, one value per key, no multi-line values; CSimpleIniA matches
    // names without regard to case.
    CSimpleIniA ini{true, false, false};
    // "key=value" as the product itself writes its settings, no blanks.
    Impl() { ini.SetSpaces(false); }
};

IniFile::IniFile() : impl_(std::make_unique<Impl>()) {}

IniFile::IniFile(std::string path) : impl_(std::make_unique<Impl>()) {
    (void)open(std::move(path));
}

Status IniFile::open(std::string path) {
    impl_->ini.Reset();
    path_ = std::move(path);
    changed_ = false;
    Result<std::string> bytes = ReadWholeFile(path_);
    if (bytes.ok())
        impl_->ini.LoadData(bytes.value().data(), bytes.value().size());
    return {};
}

IniFile::~IniFile() {
    // Nobody is left to report a failure to; the explicit flushes report theirs.
    if (changed_)
        (void)flush();
}

void IniFile::loadFromText(const std::string& text) {
    impl_->ini.Reset();
    impl_->ini.LoadData(text.data(), text.size());
    changed_ = true;
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& def) const {
    const char* v = impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
    return v ? std::string(v) : def;
}

bool ParseInt32(const std::string& text, int& value) {
    std::string t = Trim(text);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (first != last && *first == '+')
        ++first;
    auto [ptr, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && ptr == last && first != last;
}

int IniFile::readInteger(const std::string& section, const std::string& key, int def) const {
    const char* v = impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
    int value = 0;
    return (v && ParseInt32(v, value)) ? value : def;
}

bool IniFile::readBool(const std::string& section, const std::string& key, bool def) const {
    return readInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::hasKey(const std::string& section, const std::string& key) const {
    return impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr) != nullptr;
}

void IniFile::writeString(const std::string& section, const std::string& key,
                          const std::string& value) {
    impl_->ini.SetValue(section.c_str(), key.c_str(), value.c_str());
    changed_ = true;
}

void IniFile::writeInteger(const std::string& section, const std::string& key, long long value) {
    writeString(section, key, std::to_string(value));
}

void IniFile::writeBool(const std::string& section, const std::string& key, bool value) {
    writeString(section, key, value ? "1" : "0");
}

void IniFile::removeKey(const std::string& section, const std::string& key) {
    if (impl_->ini.Delete(section.c_str(), key.c_str()))
        changed_ = true;
}

std::string IniFile::text() const {
    std::string out;
    impl_->ini.Save(out);
    return out;
}

Status IniFile::flush() {
    if (path_.empty())
        return {};
    Status written = WriteFileAtomic(path_, text());
    if (written.ok())
        changed_ = false;
    return written;
}

Status IniFile::release() {
    Status written = changed_ ? flush() : Status();
    path_.clear();
    changed_ = false;
    return written;
}
