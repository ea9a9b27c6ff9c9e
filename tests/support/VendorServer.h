#pragma once

#include "HttpsTestServer.h"

#include <functional>
#include <string>

// What the account server answers a Connect that goes on to install: a login
// for Jane Doe, one download location at /files/ on the same server, the
// catalog and manifests the test gives, the licence text, and three mirrors
// whose status is OK. Register the /files/ handler yourself, then start().
struct VendorAnswers {
    std::function<std::string()> catalog;
    std::function<std::string(const std::string& manifestId)> manifest;
    // The locations text instead of the one location on this server (optional).
    std::function<std::string()> locations;
};

void ServeVendor(HttpsTestServer& server, VendorAnswers answers);
