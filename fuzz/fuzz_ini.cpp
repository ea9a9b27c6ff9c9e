// The settings files: IniDocument's reading and writing back, and IniFile's
// decoding (byte order marks, UTF-16) on the way from and to the disk. What
// was read is written back byte for byte when nothing was set; a key that was
// set reads back as set.

#include "FuzzFail.h"
#include "base/IniDocument.h"
#include "base/IniFile.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace pelorin::base;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    FuzzFail("fuzz_ini", what);
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The input split at its first NUL byte: the text, then the section, key and
// value to set (separated by further NULs), so the fuzzer steers both.
struct Input {
    std::string_view text;
    std::string_view section = "General";
    std::string_view key = "Key";
    std::string_view value = "Value";
};

Input Split(std::string_view bytes) {
    Input in;
    const std::size_t cut = bytes.find('\0');
    in.text = bytes.substr(0, cut);
    if (cut == std::string_view::npos)
        return in;
    std::string_view rest = bytes.substr(cut + 1);
    std::string_view* parts[] = {&in.section, &in.key, &in.value};
    for (std::string_view* part : parts) {
        const std::size_t end = rest.find('\0');
        *part = rest.substr(0, end);
        if (end == std::string_view::npos)
            break;
        rest = rest.substr(end + 1);
    }
    return in;
}

void CheckDocument(const Input& in) {
    IniDocument document(in.text);
    if (document.text() != in.text)
        Fail("an unchanged document is not written back as read");

    const std::string before = document.text();
    if (!document.set(in.section, in.key, in.value).ok()) {
        if (document.text() != before)
            Fail("a refused set changed the document");
        return;
    }
    const IniDocument reread(document.text());
    const std::optional<std::string> value = reread.find(in.section, in.key);
    if (!value || *value != in.value)
        Fail("a key that was set does not read back");
    IniDocument removed(document.text());
    if (!removed.remove(in.section, in.key) || removed.find(in.section, in.key))
        Fail("a key that was removed is still there");
}

void CheckFile(const Input& in) {
    // One file for the whole process, removed at its end; on tmpfs when
    // there is one, where the atomic write's sync costs nothing.
    struct TempFile {
        TempFile() {
            std::string name = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                               std::string("/pelorin-fuzz-ini-XXXXXX");
            const int fd = ::mkstemp(name.data());
            if (fd < 0)
                Fail("cannot make the settings file");
            ::close(fd);
            path = name;
        }
        ~TempFile() { std::remove(path.c_str()); }
        std::string path;
    };
    static const TempFile temp;
    const std::string& path = temp.path;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(in.text.data(), static_cast<std::streamsize>(in.text.size()));
    }
    IniFile file;
    if (!file.open(path).ok())
        return;
    if (!file.flush().ok())
        Fail("a file that was read cannot be written back");
    if (ReadWhole(path) != in.text)
        Fail("an unchanged settings file is not written back as read");

    const std::string section(in.section);
    const std::string key(in.key);
    const std::string value(in.value);
    if (!file.writeString(section, key, value).ok())
        return;
    if (!file.flush().ok())
        Fail("a changed settings file cannot be written");
    IniFile reread;
    if (!reread.open(path).ok())
        Fail("a written settings file cannot be read");
    if (reread.readString(section, key, value + "-missing") != value)
        Fail("a key written to the file does not read back");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input in = Split(std::string_view(reinterpret_cast<const char*>(data), size));
    CheckDocument(in);
    CheckFile(in);
    return 0;
}
