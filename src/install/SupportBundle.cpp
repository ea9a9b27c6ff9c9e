#include "install/SupportBundle.h"

#include "base/Files.h"
#include "install/ZipWriter.h"
#include "model/Folders.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

namespace pelorin::install {

namespace fs = std::filesystem;

namespace {

std::int64_t Seconds(fs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Adds the file at path when it is a plain file that can be read; anything
// else leaves the entry out without a word. A pipe or device is never opened:
// reading one could block the click for good.
void AddFile(ZipWriter& zip, const std::string& path, const std::string& name) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        return;
    const fs::file_time_type modified = fs::last_write_time(path, ec);
    base::Result<std::string> bytes = base::ReadWholeFile(path);
    if (!bytes.ok())
        return;
    (void)zip.add(name, bytes.value(), ec ? Now() : Seconds(modified));
}

// The "*.txt" files of the product's logs folder, sorted by name: listing
// order differs between file systems. Links are left out: the bundle is sent
// away, and a link could bring in any file of the user's.
std::vector<std::string> LogFileNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code typeError;
        if (name.ends_with(".txt") &&
            it->symlink_status(typeError).type() == fs::file_type::regular)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Text(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

std::string SupportBundlePath(const model::Folders& folders) {
    return folders.Home + "/Documents/Pelorin 4 - Support Files.zip";
}

base::Result<std::string> BuildSupportBundle(const model::Folders& folders,
                                             const std::vector<std::string>& logLines) {
    const std::string path = SupportBundlePath(folders);
    // A user who has no Documents folder expects the bundle to make one.
    if (!base::CreateFolder(fs::path(path).parent_path().string()))
        return base::Status::Error("cannot create the folder of " + path);
    ZipWriter zip;
    if (base::Status created = zip.create(path); !created.ok())
        return created;

    AddFile(zip, folders.InstallerIniPath(), "installer.ini");

    // The log as this run wrote it, saved beside log.txt for support staff
    // who look on the machine; only a backup written now goes in, never one
    // left by an earlier bundle.
    const std::string log = Text(logLines);
    if (base::WriteFileAtomic(model::InstallerSibling(folders, "log.bak"), log).ok())
        (void)zip.add("log.txt", log, Now());
    // The session before this one, which a restart after a failure moved aside.
    AddFile(zip, model::InstallerSibling(folders, "log.1.txt"), "log.1.txt");

    const std::string logs = folders.Product + "/logs";
    for (const std::string& name : LogFileNames(logs))
        AddFile(zip, logs + "/" + name, name);

    AddFile(zip, folders.ProductIniPath(), "pelorin4.ini");

    if (base::Status closed = zip.close(); !closed.ok())
        return closed;
    return path;
}

std::string SupportPromptText(const std::string& supportEmail, const std::string& bundlePath) {
    return "Please send an email to " + supportEmail + " and attach the following file from your " +
           "\"Documents\"" + " folder:" + "\r\n\r\n\r\n" + bundlePath;
}

} // namespace pelorin::install
