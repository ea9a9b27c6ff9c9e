#pragma once

#include <string>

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
