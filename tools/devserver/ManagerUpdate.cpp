/*
 * Answers the requests of the manager's self-update that the server decides itself, and loads or
 * creates the key that signs them. A signature is computed anew for each request from the archive
 * and version found at that moment, so nothing is cached between requests.
 */
#include "ManagerUpdate.h"

#include "ContentFolder.h"
#include "base/TextUtil.h"
#include "install/elevated/UpdateSignature.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using namespace pelorin::base;
using namespace pelorin::install;

namespace devserver {

namespace fs = std::filesystem;

namespace {

const char* const kArchive = "pl4_man.zip";
const char* const kSignature = "pl4_man.zip.sig";
const char* const kVersionFile = "pm4mac.ver";
constexpr std::uint64_t kMaxVersionFileBytes = 4096;

} // namespace

Result<bxp::UpdateSigningKey> LoadOrCreateUpdateKey(const std::string& stateDir) {
    const std::string path = (fs::path(stateDir) / kUpdateKeyFile).string();
    struct stat info {};
    // lstat does not follow links, so a symbolic link whose target is gone still counts as present
    // and goes to load, not create. Only ENOENT leads to a new key; other errors are reported,
    // since an existing key might merely be out of reach.
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return Status::Error("cannot look at " + path + ": " + std::strerror(errno));
        return bxp::UpdateSigningKey::create(path);
    }
    return bxp::UpdateSigningKey::load(path);
}

ManagerUpdate::ManagerUpdate(bxp::UpdateSigningKey key, ArchiveSignature signature,
                             std::string offeredVersion)
    : key_(std::move(key)), signature_(signature), offeredVersion_(std::move(offeredVersion)) {}

std::optional<ManagerUpdate::Reply> ManagerUpdate::answer(const fs::path& staticRoot,
                                                          std::string_view relative) const {
    // Without an offered version this falls through to nullopt, which leaves the version file to
    // the caller.
    if (relative == kVersionFile && !offeredVersion_.empty())
        return Reply{200, offeredVersion_ + "\n"};
    if (relative == kSignature)
        return signatureReply(staticRoot);
    return std::nullopt;
}

ManagerUpdate::Reply ManagerUpdate::signatureReply(const fs::path& staticRoot) const {
    if (signature_ == ArchiveSignature::None)
        return {404, "Not found"};
    std::shared_ptr<ContentFile> file;
    if (openInside(staticRoot, kArchive, file) != Resolve::Found)
        return {404, "Not found"};
    // Signed as the version a manager is offered: the offered one, or the
    // content's pm4mac.ver as the manager reads it (trimmed).
    std::string version = offeredVersion_;
    if (version.empty()) {
        std::shared_ptr<ContentFile> versionFile;
        if (openInside(staticRoot, kVersionFile, versionFile) != Resolve::Found)
            return {404, "Not found"};
        // Checked before the buffer is allocated, so the file's size cannot dictate the memory
        // used: 4096 bytes pass, 4097 give a 500.
        if (versionFile->size() > kMaxVersionFileBytes)
            return {500, std::string(kVersionFile) + " is too large"};
        std::string text(static_cast<std::size_t>(versionFile->size()), '\0');
        if (!versionFile->readAt(0, text.data(), text.size()))
            return {500, std::string("cannot read ") + kVersionFile};
        version = Trim(text);
    }
    // Only what the manager would accept is signed.
    Result<std::string> read = ReadUpdateArchive(file->descriptor(), kArchive);
    if (!read.ok())
        return {500, read.message()};
    std::string archive = std::move(read).value();
    // Only the copy in memory is altered, so the signature is well formed but belongs to other
    // bytes. For 5 bytes, index 2 has its lowest bit flipped; an empty archive has no byte to flip
    // and gets one added.
    if (signature_ == ArchiveSignature::Bad) {
        if (archive.empty())
            archive.push_back('x');
        else
            archive[archive.size() / 2] ^= 0x01;
    }
    // The version is part of the signed message, so the same archive offered under another version
    // needs another signature.
    Result<std::string> signature = key_.sign(UpdateSignedMessage(version, archive));
    if (!signature.ok())
        return {500, signature.message()};
    return {200, signature.value() + "\n"};
}

} // namespace devserver
