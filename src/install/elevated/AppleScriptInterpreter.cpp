#include "install/elevated/AppleScriptInterpreter.h"

#include "base/TextUtil.h"
#include "install/elevated/AppleScriptParser.h"
#include "install/elevated/HfsPath.h"

#include <map>
#include <optional>
#include <vector>

namespace pelorin::install {

namespace {

using Variables = std::map<std::string, std::string>;

// Joining a variable to itself doubles it, so a few lines could ask for
// gigabytes. The elevated scripts' longest text, the shell line, stays far
// below this (and the system's limit on a command line is about as long).
constexpr std::size_t kMaxTextBytes = 1024 * 1024;
// And all variables together, however many lines copy a long text.
constexpr std::size_t kMaxVariableBytes = 4 * kMaxTextBytes;

// AppleScript's `quoted form of`: single quotes around the text, each single
// quote inside written as '\'' so the shell reads the text as one word.
std::string QuotedForm(const std::string& text) {
    return "'" + base::ReplaceAll(text, "'", "'\\''") + "'";
}

// The text of a value that the shell reads as one word of quoted pieces
// ('...' and \x), as the scripts' path variables are; nothing otherwise.
std::optional<std::string> ShellWordText(const std::string& word) {
    std::string text;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] == '\'') {
            const std::size_t end = word.find('\'', i + 1);
            if (end == std::string::npos)
                return std::nullopt;
            text += word.substr(i + 1, end - i - 1);
            i = end;
        } else if (word[i] == '\\' && i + 1 < word.size()) {
            text += word[++i];
        } else {
            return std::nullopt;
        }
    }
    return text;
}

// The paths the script has named so far: the shell line moves by them, so
// an expanded archive must not place links on them.
std::vector<std::string> NamedPaths(const Variables& variables) {
    std::vector<std::string> paths;
    for (const auto& [name, value] : variables) {
        std::optional<std::string> text = ShellWordText(value);
        if (text && !text->empty() && text->front() == '/')
            paths.push_back(*text);
    }
    return paths;
}

class Evaluator {
  public:
    Evaluator(const Variables& variables, const std::string& musicFolder)
        : variables_(variables), musicFolder_(musicFolder) {}

    base::Result<std::string> operator()(const ScriptExpr& expr) const {
        switch (expr.kind) {
        case ScriptExpr::Kind::Text:
            return expr.text;
        case ScriptExpr::Kind::Variable: {
            const auto found = variables_.find(expr.text);
            if (found == variables_.end())
                return base::Status::Error("the variable " + expr.text + " is not defined");
            return found->second;
        }
        case ScriptExpr::Kind::Concat: {
            std::string joined;
            for (const ScriptExpr& operand : expr.operands) {
                base::Result<std::string> value = (*this)(operand);
                if (!value.ok())
                    return value.status();
                if (value.value().size() > kMaxTextBytes - joined.size())
                    return base::Status::Error("a text grows past " +
                                               std::to_string(kMaxTextBytes) + " bytes");
                joined += value.value();
            }
            return joined;
        }
        case ScriptExpr::Kind::QuotedForm: {
            base::Result<std::string> value = (*this)(expr.operands.front());
            if (!value.ok())
                return value.status();
            std::string quoted = QuotedForm(value.value());
            if (quoted.size() > kMaxTextBytes)
                return base::Status::Error("a text grows past " + std::to_string(kMaxTextBytes) +
                                           " bytes");
            return quoted;
        }
        case ScriptExpr::Kind::MusicFolder:
            return PosixToHfs(musicFolder_, true);
        }
        return base::Status::Error("unknown expression");
    }

  private:
    const Variables& variables_;
    const std::string& musicFolder_;
};

} // namespace

AppleScriptInterpreter::AppleScriptInterpreter(std::string musicFolder, std::string elevator)
    : AppleScriptInterpreter(std::move(musicFolder), Elevator{std::move(elevator), {}}) {}

AppleScriptInterpreter::AppleScriptInterpreter(std::string musicFolder, Elevator elevator)
    : musicFolder_(std::move(musicFolder)),
      ownActions_(std::make_unique<SystemScriptActions>(std::move(elevator),
                                                        musicFolder_ + "/Pelorin4/Installer")),
      actions_(*ownActions_) {}

AppleScriptInterpreter::AppleScriptInterpreter(std::string musicFolder, ScriptActions& actions)
    : musicFolder_(std::move(musicFolder)), actions_(actions) {}

base::Status AppleScriptInterpreter::run(const std::string& source, const ExtraFolder& extra) {
    base::Result<std::vector<ScriptStatement>> program = ParseAppleScript(source);
    if (!program.ok())
        return base::Status::Error("the script does not compile: " + program.message());

    Variables variables;
    std::size_t variableBytes = 0; // of all values in variables
    const Evaluator evaluate(variables, musicFolder_);
    for (const ScriptStatement& statement : program.value()) {
        base::Result<std::string> value = evaluate(statement.value);
        if (!value.ok())
            return base::Status::Error("line " + std::to_string(statement.line) + ": " +
                                       value.message());
        base::Status done;
        switch (statement.kind) {
        case ScriptStatement::Kind::Set: {
            std::string& variable = variables[statement.variable];
            variableBytes -= variable.size();
            if (value.value().size() > kMaxVariableBytes - variableBytes) {
                done = base::Status::Error("the variables grow past " +
                                           std::to_string(kMaxVariableBytes) + " bytes");
                break;
            }
            variableBytes += value.value().size();
            variable = std::move(value.value());
            break;
        }
        case ScriptStatement::Kind::OpenFile: {
            base::Result<std::string> archive = HfsToPosix(value.value());
            done = archive.ok() ? actions_.openFile(archive.value(), NamedPaths(variables))
                                : archive.status();
            break;
        }
        case ScriptStatement::Kind::DoShellScript:
            done = actions_.doShellScript(value.value(), statement.administratorPrivileges, extra);
            break;
        }
        if (!done.ok())
            return base::Status::Error("line " + std::to_string(statement.line) + ": " +
                                       done.message());
    }
    return {};
}

} // namespace pelorin::install
