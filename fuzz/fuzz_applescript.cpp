// The elevated scripts' AppleScript subset: the parser, and the interpreter
// in a dry run that records Finder's `open file` and `do shell script`
// instead of running them.

#include "FuzzFail.h"
#include "install/elevated/AppleScriptInterpreter.h"
#include "install/elevated/AppleScriptParser.h"
#include "install/elevated/ScriptActions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace pelorin::base;
using namespace pelorin::install;

namespace {

[[noreturn]] void Fail(const std::string& what) {
    FuzzFail("fuzz_applescript", what);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    const Result<std::vector<ScriptStatement>> program = ParseAppleScript(source);

    RecordingScriptActions actions;
    AppleScriptInterpreter interpreter("/Users/fuzz/Music", actions);
    const Status ran = interpreter.run(source);

    // A script that does not compile fails as a whole and does nothing.
    if (!program.ok() && (ran.ok() || !actions.actions().empty()))
        Fail("a script that does not compile ran");
    if (program.ok() && actions.actions().size() > program.value().size())
        Fail("more actions than statements");
    for (const RecordingScriptActions::Action& action : actions.actions()) {
        // Finder opens files by absolute colon paths; what reaches the file
        // system never climbs out of a folder.
        if (action.kind != RecordingScriptActions::Action::Kind::OpenFile)
            continue;
        const std::string& path = action.text;
        if (path.empty() || path.front() != '/')
            Fail("open file on a relative path: " + path);
        if (path.find("/../") != std::string::npos || path.find("/./") != std::string::npos ||
            path.ends_with("/..") || path.ends_with("/."))
            Fail("open file on a path that climbs: " + path);
    }
    return 0;
}
