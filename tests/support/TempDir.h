#pragma once

#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with its contents
// when the object goes away.
class TempDir final {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& relative) const { return path_ + "/" + relative; }

  private:
    std::string path_;
};

// Test helpers for small files.
void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
// The permission bits of a file (07777); 0 when it cannot be looked at.
unsigned ModeOf(const std::string& path);
// The names in a folder, sorted; none when the folder does not exist.
std::vector<std::string> NamesIn(const std::string& folder);
