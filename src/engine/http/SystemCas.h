#pragma once

#include <string>

namespace pelorin::engine {

// Where the system's trusted CAs are read from. A folder of certificates
// under their subject-hash names ("5ad8a5d6.0", as c_rehash and
// update-ca-certificates make it) is read lazily: a handshake opens only
// the CA file its chain names. The bundle file is read whole, some 140
// certificates parsed before the first handshake of a process, which costs
// more than a whole Connect on a near server.
struct SystemCas {
    std::string folder;   // the hashed folder; empty: libcurl's bundle file
    bool hasBundle = false; // libcurl names a bundle file of its own
};

// The folder when it holds hashed names, else the bundle (or neither, for a
// libcurl built without either). Null or empty paths name nothing.
[[nodiscard]] SystemCas ChooseSystemCas(const char* bundle, const char* folder);

// libcurl's built-in ones, looked up once per process.
[[nodiscard]] const SystemCas& BuiltInSystemCas();

} // namespace pelorin::engine
