#pragma once

#include <functional>
#include <string>
#include <vector>

// Small zip archives for the tests, written with libarchive the way a Mac's
// "Compress" writes them: folders, files with their permissions, symbolic links.
struct ZipItem {
    enum class Kind { Folder, File, Link };
    Kind kind = Kind::File;
    std::string name;    // the path inside the archive, "/" separators
    std::string content; // File: the bytes; Link: the target
    unsigned mode = 0644;
};

ZipItem ZipFolder(const std::string& name);
ZipItem ZipFile(const std::string& name, const std::string& content, unsigned mode = 0644);
ZipItem ZipLink(const std::string& name, const std::string& target);

void WriteZip(const std::string& path, const std::vector<ZipItem>& items);

// A bundle as the staged archives hold it: <bundle>/Contents/MacOS/<executable>
// (mode 0755, content `marker`) and <bundle>/Contents/Info.plist.
std::vector<ZipItem> ZipBundle(const std::string& bundle, const std::string& executable,
                               const std::string& marker);

// The staged plug-in archive: a folder pl4_plugins/ holding Pelorin4.aaxplugin,
// Pelorin4.vst and Pelorin4.component as ZipBundle makes them, the executable
// of each holding markerOf(bundle name).
std::vector<ZipItem>
ZipPluginArchive(const std::function<std::string(const std::string& bundle)>& markerOf);
