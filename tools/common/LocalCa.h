#pragma once

#include <string>

// A throw-away certificate authority for servers on this machine only: the
// dev server and the test servers use it so that the manager can keep full
// certificate verification and merely trust one more CA file.
namespace localca {

struct Files {
    std::string caCert;     // PEM of the CA, to hand to the client as CaFile
    std::string serverCert; // PEM of the server certificate (127.0.0.1, localhost)
    std::string serverKey;  // PEM of the server's private key
};

// Creates a new CA and a server certificate signed by it inside dir (which must
// exist) as ca.pem, server.pem and server.key; caName is the CA's common
// name. Throws std::runtime_error.
Files create(const std::string& dir, const char* caName = "Pelorin Local Test CA");

} // namespace localca
