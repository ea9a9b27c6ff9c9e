/*
 * Registers canned answers on a test server that the caller starts afterwards; the COM parameter
 * of the account script selects which text goes back.
 */
#include "VendorServer.h"

void ServeVendor(HttpsTestServer& server, VendorAnswers answers) {
    auto& s = server.server();
    s.Get("/probe", [](const httplib::Request&, httplib::Response&) {});
    s.Get("/static/pl4license.rtf", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(4001, 'L'), "text/plain");
    });
    // The handler runs after this function has returned, so it keeps its own copy of answers; the
    // server is only referenced. catalog and manifest are called without a check and must be set.
    s.Get("/pl4_main.php", [&server, answers](const httplib::Request& req, httplib::Response& res) {
        const std::string com = req.get_param_value("COM");
        std::string body;
        if (com == "1")
            body = "OK[N=Jane Doe][E=jane@example.com]";
        else if (com == "3" && answers.locations)
            body = answers.locations();
        else if (com == "3")
            body = "[Locations]\n1=" + server.url("/files/") + "\n[Priority]\nMode=0\n";
        else if (com == "10")
            body = answers.catalog();
        else if (com == "11")
            body = answers.manifest(req.get_param_value("MID"));
        // An unknown COM value gets an empty body.
        res.set_content(body, "text/plain");
    });
    for (int i = 0; i < 3; ++i)
        s.Get("/mirror" + std::to_string(i) + "/server_status.txt",
              [](const httplib::Request&, httplib::Response& res) {
                  res.set_content("OK", "text/plain");
              });
}
