/*
 * Renders a finished verification report as text or JSON and maps its outcome to an exit status.
 * Both forms walk the packages in the report's order and open a new product whenever the product
 * name changes, so packages of one product have to stand next to each other to be grouped. The
 * verdict is taken from the report's outcome and is not worked out again from the packages.
 */
#include "cli/VerifyReportText.h"

#include "base/PrintableText.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <utility>

namespace pelorin::cli {

namespace {

using install::VerifyOutcome;

// The mask keeps the permission bits with setuid, setgid and sticky and drops the file type:
// 0100644 gives "0644". That is four octal digits at most, so the buffer is large enough.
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
    // Also the answer for a value outside the enum, so an unknown outcome never reads as intact.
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
    // An empty product name is a group of its own. Without this flag it would equal the empty
    // start value of product, and a first package of that kind would get no heading.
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
        // Without ledger rows there is nothing to compare with, so the package counts neither as
        // intact nor towards the damage totals.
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
        // These totals feed the closing Damaged line alone: 2 and 1 damaged files in two packages
        // give "3 files in 2 packages".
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

std::string VerifyReportJson(const install::VerifyReport& report) {
    // PrintableText first: what is not UTF-8 becomes "\xNN" text, so the JSON
    // stays valid and shows the same as the text report.
    nlohmann::ordered_json products = nlohmann::ordered_json::array();
    // The outer loop has no step of its own: the inner one moves i past the product's packages. It
    // takes at least one each time, since product comes from the element at i, so the outer loop
    // ends.
    for (std::size_t i = 0; i < report.packages.size();) {
        const std::string& product = report.packages[i].product;
        nlohmann::ordered_json packages = nlohmann::ordered_json::array();
        for (; i < report.packages.size() && report.packages[i].product == product; ++i) {
            const install::PackageVerdict& p = report.packages[i];
            // array() prints as [] for an intact package; a default-built value would print as
            // null.
            nlohmann::ordered_json damaged = nlohmann::ordered_json::array();
            for (const install::DamagedFile& f : p.damaged) {
                nlohmann::ordered_json file{{"path", base::PrintableText(f.path)},
                                            {"problem", install::FileProblemName(f.problem)}};
                if (f.problem == install::FileProblem::WrongMode) {
                    file["mode"] = Octal(f.actualMode);
                    file["expected_mode"] = Octal(f.expectedMode);
                }
                damaged.push_back(std::move(file));
            }
            packages.push_back({{"name", base::PrintableText(p.package)},
                                {"version", p.version},
                                {"verifiable", p.verifiable},
                                {"files", p.files},
                                {"damaged", std::move(damaged)}});
        }
        products.push_back(
            {{"name", base::PrintableText(product)}, {"packages", std::move(packages)}});
    }
    const nlohmann::ordered_json out{{"result", ResultName(report.outcome)},
                                     {"reason", base::PrintableText(report.reason)},
                                     {"files", report.files},
                                     {"products", std::move(products)}};
    // dump() throws on text that is not UTF-8, so a string added to this object needs
    // PrintableText as well.
    return out.dump() + "\n";
}

} // namespace pelorin::cli
