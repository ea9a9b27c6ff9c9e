#pragma once

#include "UpdateSigningKey.h"
#include "base/Result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace devserver {

// What the server serves as the signature of the manager archive: the true
// one; one made over the archive with a byte changed, as if the archive had
// been altered after signing; or none at all (404).
enum class ArchiveSignature { Good, Bad, None };

// The private key of the dev server's update key pair, in the state folder.
inline constexpr const char* kUpdateKeyFile = "update-key.pem";

// The key in stateDir, or a new one written there (mode 0600) at the first
// start. Later starts reuse it, so a manager keeps trusting the server.
[[nodiscard]] pelorin::base::Result<bxp::UpdateSigningKey>
LoadOrCreateUpdateKey(const std::string& stateDir);

// The manager's self-update as the dev server offers it. The static folder's
// "pl4_man.zip" is the manager archive; its signature "pl4_man.zip.sig" is
// made with the server's own key when asked for, so the content folder is
// never written and an archive edited while the server runs is signed as it
// is now. With an offered version, "pm4mac.ver" answers that version instead
// of the content's file, so a manager is offered the update.
class ManagerUpdate final {
  public:
    ManagerUpdate(bxp::UpdateSigningKey key, ArchiveSignature signature,
                  std::string offeredVersion);

    struct Reply {
        int status;
        std::string body;
    };

    // The answer to a request for the static folder's file relative, when the
    // update decides it; nothing for every other file.
    [[nodiscard]] std::optional<Reply> answer(const std::filesystem::path& staticRoot,
                                              std::string_view relative) const;

    [[nodiscard]] const std::string& publicKeyBase64() const { return key_.publicKeyBase64(); }

  private:
    [[nodiscard]] Reply signatureReply(const std::filesystem::path& staticRoot) const;

    bxp::UpdateSigningKey key_;
    ArchiveSignature signature_;
    std::string offeredVersion_; // empty: the content's pm4mac.ver
};

} // namespace devserver
