#pragma once

#include "model/Folders.h"

#include <string>
#include <string_view>

namespace pelorin::install {

// Where the entries of a package go: the base folder by the job's Target and
// the two overrides, and the file name rules of the destination.

// Index lines of sound samples begin with this; they may be shared with the
// previous product generation.
inline constexpr std::string_view kSoundsPrefix = "data\\sounds\\";

struct DestinationChoice {
    std::string target;          // the job's Target
    std::string packageFileName; // the package path after its last "/"
    bool installAAX = false;     // the AAX folder existed at start-up
    bool usePL3 = false;         // installer.ini [General] UsePL3, read for this entry
};

// The base folder of an entry; empty when the entry is passed over (an "AAX"
// package while AAX installation is off, or an unset folder).
[[nodiscard]] std::string BaseFolderFor(const model::Folders& folders,
                                        const DestinationChoice& choice,
                                        std::string_view entryName);

// The text after the last "/", or the whole path.
[[nodiscard]] std::string FileNameOf(std::string_view path);
// From the last "." after the last "/", or empty when there is none.
[[nodiscard]] std::string ExtensionOf(std::string_view path);
// The path with its extension lower-cased; the rest keeps its case.
[[nodiscard]] std::string WithLowerExtension(std::string path);

// Whether a destination path ("/" separators) is one of the manager's own
// files, which no package may write:
//  - anything in the installer folder (installer.ini with the install records,
//    the log, the home screen image, the staged archives, the instance lock,
//    the installed-file ledger), in the offline package folder (the key) and
//    in the manager copy;
//  - the product settings pelorin4.ini, the system link file sllink.txt
//    (it names what uninstall deletes), the SQ5 file, and pelorin3.ini (it
//    names where shared sound data goes), with the temporary files of their
//    atomic writes;
//  - in the cache folder (the data folder until a run starts, then its
//    "cache"): package files (.bxp4, .bxp3), partial downloads (.part), their
//    resume records (.part.ranges), temporary files (".tmp-") and the run's
//    write test.
// Compared without regard to ASCII case, as the Mac's file systems compare names.
[[nodiscard]] bool IsManagerOwnFile(const model::Folders& folders, std::string_view destination);

} // namespace pelorin::install
