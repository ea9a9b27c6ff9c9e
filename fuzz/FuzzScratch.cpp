#include "FuzzScratch.h"
#include "FuzzFail.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    FuzzFail("FuzzScratch", what);
}

std::string TempRoot() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// An archive may leave folders without write or search permission; give them
// back so the folder can be emptied.
void MakeRemovable(const fs::path& root) {
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

bool Inside(const fs::path& path, const fs::path& root) {
    const std::string p = path.lexically_normal().string();
    const std::string r = root.lexically_normal().string();
    return p == r || p.rfind(r + "/", 0) == 0;
}

bool Newer(const struct stat& st, const std::timespec& since) {
    return st.st_mtim.tv_sec > since.tv_sec ||
           (st.st_mtim.tv_sec == since.tv_sec && st.st_mtim.tv_nsec >= since.tv_nsec);
}

} // namespace

FuzzScratch::FuzzScratch() {
    std::string pattern = TempRoot() + "/pelorin-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        Fail("cannot make the parent folder");
    parent_ = pattern;
    // A moat of folders that must each hold only the next one: links such
    // as "..", "../.." and "../../x" lead into it, and whatever they write shows.
    std::string folder = parent_;
    for (const char* level : {"/moat1", "/moat2"}) {
        folder += level;
        if (::mkdir(folder.c_str(), 0700) != 0)
            Fail("cannot make " + folder);
    }
    scratch_ = folder + "/scratch";
    reset();
}

FuzzScratch::~FuzzScratch() {
    std::error_code ec;
    MakeRemovable(parent_);
    fs::remove_all(parent_, ec);
}

void FuzzScratch::reset() {
    std::error_code ec;
    MakeRemovable(scratch_);
    fs::remove_all(scratch_, ec); // links are removed, never followed
    if (!fs::create_directory(scratch_, ec))
        Fail("cannot make the scratch folder: " + ec.message());
    // Whole seconds: file systems may keep coarser times than the clock reads.
    ::clock_gettime(CLOCK_REALTIME, &started_);
    started_.tv_nsec = 0;
}

void FuzzScratch::checkContained() const {
    std::error_code ec;
    for (fs::path folder = scratch_; folder != fs::path(parent_); folder = folder.parent_path()) {
        for (const fs::directory_entry& item : fs::directory_iterator(folder.parent_path(), ec)) {
            if (item.path() != folder)
                Fail("written beside the scratch folder: " + item.path().string());
        }
    }
    MakeRemovable(scratch_);
    for (auto it = fs::recursive_directory_iterator(scratch_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        const fs::path link = it->path();
        fs::path target = fs::read_symlink(link, ec);
        if (ec)
            continue;
        if (target.is_relative())
            target = link.parent_path() / target;
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (ec || Inside(resolved, scratch_))
            continue;
        // A folder outside changes for reasons of its own (other programs
        // write /tmp); a file outside that changed during the run was
        // written through the link.
        struct stat st {};
        if (::lstat(resolved.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && Newer(st, started_))
            Fail("written through the link " + link.string() + " to " + resolved.string());
    }
}

void WriteFuzzInput(const std::string& path, const unsigned char* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out.flush())
        Fail("cannot write " + path);
}
