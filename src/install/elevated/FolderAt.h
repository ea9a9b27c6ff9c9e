#pragma once

#include "base/Result.h"
#include "base/UniqueFd.h"

#include <string>
#include <vector>

namespace pelorin::install {

// Folders reached by descriptors, one name at a time, never through a link:
// what the elevated step touches as root cannot be redirected by a link
// planted on the way.

// Opens `path`, names separated by "/" and relative to the folder `at`
// (a leading "/" is skipped), each as a real folder. A link or a name that
// is not a folder is refused (ErrorCode::Refused); a name that is missing is
// a Disk failure. `shown` names the path in the message.
[[nodiscard]] base::Result<base::UniqueFd> OpenFolderAt(int at, const std::string& path,
                                                        const std::string& shown);

// Removes `name` in the folder `at` with everything below it, never
// following a link (a link is removed itself). Missing is fine.
[[nodiscard]] base::Status RemoveTreeAt(int at, const std::string& name);

// The names in the open folder `folder`, without "." and "..".
[[nodiscard]] base::Result<std::vector<std::string>> NamesAt(int folder);

// Creates a new folder "<prefix>XXXXXX" (random letters) in `at`, mode 0700,
// and opens it; its name goes to `name`.
[[nodiscard]] base::Result<base::UniqueFd> MakeTemporaryFolderAt(int at, const std::string& prefix,
                                                                 std::string& name);

} // namespace pelorin::install
