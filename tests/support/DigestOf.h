#pragma once

#include "engine/download/Sha256.h"

#include <string>

// The lower-case hex SHA-256 of bytes, as a manifest gives it.
inline std::string DigestOf(const std::string& bytes) {
    pelorin::engine::Sha256 hash;
    hash.update(bytes);
    return hash.finishHex();
}
