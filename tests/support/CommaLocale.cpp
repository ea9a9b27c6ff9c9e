/*
 * Switches LC_NUMERIC for the whole process on construction and puts the saved locale back on
 * destruction. The locale build is tried once, and its result, good or bad, serves every later
 * object.
 */
#include "CommaLocale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Builds de_DE.UTF-8 below a folder of its own and points LOCPATH at it.
bool MakeGermanLocale() {
    static const bool made = [] {
        char folder[] = "/tmp/pm-locale-XXXXXX";
        if (!::mkdtemp(folder))
            return false;
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + std::string(folder) + "/de_DE.UTF-8' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
        ::setenv("LOCPATH", folder, 1);
        return true;
    }();
    return made;
}

} // namespace

CommaLocale::CommaLocale() {
    // Copied at once, since a later setlocale call may overwrite the returned buffer.
    if (const char* current = std::setlocale(LC_NUMERIC, nullptr))
        previous_ = current;
    if (!MakeGermanLocale() || !std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        return;
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    // Only printed output counts: 1.5 must come out as "1,5".
    active_ = std::string(probe) == "1,5";
}

CommaLocale::~CommaLocale() {
    std::setlocale(LC_NUMERIC, previous_.empty() ? "C" : previous_.c_str());
}
