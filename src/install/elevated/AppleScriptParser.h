#pragma once

#include "base/Result.h"

#include <string>
#include <string_view>
#include <vector>

namespace pelorin::install {

// The part of AppleScript the elevated scripts are written in, and nothing
// more:
//
//   set <variable> to <expression>
//   tell application "Finder" ... open file <expression> ... end tell
//   do shell script <expression> [with administrator privileges]
//
// Expressions join terms with "&"; a term is a string literal ("..." with the
// escapes \" \\ \r \n \t), a variable, `quoted form of <term>`, an expression
// in parentheses, or `(path to music folder as text)`. Statements end at CR
// or LF; names and words are case-insensitive, as in AppleScript.

struct ScriptExpr {
    enum class Kind { Text, Variable, Concat, QuotedForm, MusicFolder };
    Kind kind = Kind::Text;
    std::string text;                 // Text: the value; Variable: the name, lower case
    std::vector<ScriptExpr> operands; // Concat: its terms; QuotedForm: its one term
};

struct ScriptStatement {
    enum class Kind { Set, OpenFile, DoShellScript };
    Kind kind = Kind::Set;
    std::string variable; // Set: the name, lower case
    ScriptExpr value;
    bool administratorPrivileges = false; // DoShellScript
    int line = 0;
};

// The whole script, or why it does not compile. Tell blocks only check where
// `open file` may stand; they leave no statement of their own.
[[nodiscard]] base::Result<std::vector<ScriptStatement>> ParseAppleScript(std::string_view source);

} // namespace pelorin::install
