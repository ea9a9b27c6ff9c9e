#include "cli/VerifyReportText.h"

#include "base/PrintableText.h"

#include <cstdio>

namespace pelorin::cli {

namespace {

using install::VerifyOutcome;

std::string Octal(unsigned mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

const char* ResultName(VerifyOutcome outcome) {
    switch (outcome) {
    case VerifyOutcome::Intact:
        return "intact";
    case VerifyOutcome::Damaged:
        return "damaged";
    case VerifyOutcome::CouldNotVerify:
        break;
    }
    return "could not verify";
}

std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string DamageLine(const install::DamagedFile& d) {
    const std::string path = base::PrintableText(d.path);
    switch (d.problem) {
    case install::FileProblem::Missing:
        return "missing: " + path;
    case install::FileProblem::Changed:
        return "changed: " + path;
    case install::FileProblem::WrongMode:
        return "mode " + Octal(d.actualMode) + " instead of " + Octal(d.expectedMode) + ": " + path;
    }
    return path;
}

} // namespace

int VerifyExitStatus(const install::VerifyReport& report) {
    switch (report.outcome) {
    case VerifyOutcome::Intact:
        return VerifyIntact;
    case VerifyOutcome::Damaged:
        return VerifyDamaged;
    case VerifyOutcome::CouldNotVerify:
        break;
    }
    return VerifyImpossible;
}

std::string VerifyReportText(const install::VerifyReport& report) {
    std::string out;
    std::string product;
    bool first = true;
    std::size_t damagedFiles = 0;
    std::size_t damagedPackages = 0;
    for (const install::PackageVerdict& p : report.packages) {
        if (first || p.product != product) {
            product = p.product;
            out += (p.product.empty() ? std::string("Installed before the ledger was kept")
                                      : base::PrintableText(p.product)) +
                   "\n";
            first = false;
        }
        out += "  " + base::PrintableText(p.package) + " (version " + std::to_string(p.version) +
               "): ";
        if (!p.verifiable) {
            out += "could not verify, no ledger rows\n";
            continue;
        }
        if (p.damaged.empty()) {
            out += "intact, " + Plural(p.files, "file", "files") + "\n";
            continue;
        }
        out += std::to_string(p.damaged.size()) + " of " + Plural(p.files, "file", "files") +
               " damaged\n";
        for (const install::DamagedFile& d : p.damaged)
            out += "    " + DamageLine(d) + "\n";
        damagedFiles += p.damaged.size();
        ++damagedPackages;
    }
    switch (report.outcome) {
    case VerifyOutcome::Intact:
        out += "Intact: " + Plural(report.files, "file", "files") + " verified.\n";
        break;
    case VerifyOutcome::Damaged:
        out += "Damaged: " + Plural(damagedFiles, "file", "files") + " in " +
               Plural(damagedPackages, "package", "packages") + ".\n";
        break;
    case VerifyOutcome::CouldNotVerify:
        out += "Could not verify: " + base::PrintableText(report.reason) + ".\n";
        break;
    }
    return out;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string VerifyReportJson(const install::VerifyReport& report) {
    // PrintableText first: what is not UTF-8 becomes "\xNN" text, so the JSON
    // stays valid and shows the same as the text report.
    const auto str = [](const std::string& text) { return JsonString(base::PrintableText(text)); };
    std::string out = "{\"result\":" + JsonString(ResultName(report.outcome)) +
                      ",\"reason\":" + str(report.reason) +
                      ",\"files\":" + std::to_string(report.files) + ",\"products\":[";
    bool firstProduct = true;
    for (std::size_t i = 0; i < report.packages.size();) {
        const std::string& product = report.packages[i].product;
        out +=
            std::string(firstProduct ? "" : ",") + "{\"name\":" + str(product) + ",\"packages\":[";
        firstProduct = false;
        for (bool firstPackage = true;
             i < report.packages.size() && report.packages[i].product == product; ++i) {
            const install::PackageVerdict& p = report.packages[i];
            out += std::string(firstPackage ? "" : ",") + "{\"name\":" + str(p.package) +
                   ",\"version\":" + std::to_string(p.version) +
                   ",\"verifiable\":" + (p.verifiable ? "true" : "false") +
                   ",\"files\":" + std::to_string(p.files) + ",\"damaged\":[";
            firstPackage = false;
            for (std::size_t d = 0; d < p.damaged.size(); ++d) {
                const install::DamagedFile& f = p.damaged[d];
                out += std::string(d == 0 ? "" : ",") + "{\"path\":" + str(f.path) +
                       ",\"problem\":" + JsonString(install::FileProblemName(f.problem));
                if (f.problem == install::FileProblem::WrongMode)
                    out += ",\"mode\":" + JsonString(Octal(f.actualMode)) +
                           ",\"expected_mode\":" + JsonString(Octal(f.expectedMode));
                out += "}";
            }
            out += "]}";
        }
        out += "]}";
    }
    return out + "]}\n";
}

} // namespace pelorin::cli
