/*
 * Turns script text into a list of statements in two passes: Tokenize() cuts the whole source into
 * tokens, then Parser walks them by recursive descent with one token of lookahead. script()
 * handles lines and tell blocks, simpleStatement() one statement, and expression() and term() its
 * value. The first error ends the parse and is returned with its line number in place of any
 * statements. Inside Parser, failing methods return an empty optional and leave the reason in
 * error_, which script() hands out.
 */
#include "install/elevated/AppleScriptParser.h"

#include "base/TextUtil.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

namespace pelorin::install {

namespace {

// text stays empty for punctuation, line ends and the end mark. For a string literal that spans
// lines, line is the one it ends on.
struct Token {
    enum class Kind { Word, Text, Ampersand, Open, Close, LineEnd, End };
    Kind kind = Kind::End;
    std::string text; // Word: lower case; Text: the literal's value
    int line = 0;
};

// Words of the subset's statements; none of them can name a variable, so a
// missing expression (`do shell script  with ...`) is an error, not a name.
constexpr std::array<std::string_view, 21> kReserved = {
    "set",  "to",    "tell",   "application", "end",           "open",       "file",
    "do",   "shell", "script", "with",        "administrator", "privileges", "quoted",
    "form", "of",    "path",   "music",       "folder",        "as",         "text"};

bool IsReserved(const std::string& word) {
    return std::find(kReserved.begin(), kReserved.end(), word) != kReserved.end();
}

// The cast matters: a plain char may be negative for bytes above 127, and passing such a value to
// isalpha or isalnum is undefined.
bool IsWordStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Parentheses and `quoted form of` nest by recursion; the scripts this
// program writes nest two levels at most, and a script nested thousands of
// levels deep would run the parser out of stack.
constexpr int kMaxNesting = 64;

base::Status LineError(int line, const std::string& what) {
    return base::Status::Error("line " + std::to_string(line) + ": " + what);
}

// Blanks separate tokens and vanish, while line ends become tokens because they end statements.
// For example, `set a to "x"` gives Word set, Word a, Word to, Text x, End.
base::Result<std::vector<Token>> Tokenize(std::string_view source) {
    std::vector<Token> tokens;
    int line = 1;
    std::size_t i = 0;
    while (i < source.size()) {
        const char c = source[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '\r' || c == '\n') {
            // The token carries the number of the line it ends; the increment takes effect for
            // what follows.
            tokens.push_back({Token::Kind::LineEnd, {}, line++});
            // A CR LF pair is one line end, so such files do not count every line twice.
            i += (c == '\r' && i + 1 < source.size() && source[i + 1] == '\n') ? 2 : 1;
        } else if (c == '&' || c == '(' || c == ')') {
            const auto kind = c == '&'   ? Token::Kind::Ampersand
                              : c == '(' ? Token::Kind::Open
                                         : Token::Kind::Close;
            tokens.push_back({kind, {}, line});
            ++i;
        } else if (c == '"') {
            std::string value;
            // Starts after the opening quote and stops on the closing one. Line breaks inside the
            // literal are kept as part of its value.
            for (++i;; ++i) {
                if (i >= source.size())
                    return LineError(line, "the string literal is not closed");
                if (source[i] == '"')
                    break;
                if (source[i] == '\r' || source[i] == '\n')
                    ++line;
                if (source[i] != '\\') {
                    value += source[i];
                    continue;
                }
                if (++i >= source.size())
                    return LineError(line, "the string literal is not closed");
                switch (source[i]) {
                case '"':
                case '\\':
                    value += source[i];
                    break;
                case 'r':
                    value += '\r';
                    break;
                case 'n':
                    value += '\n';
                    break;
                case 't':
                    value += '\t';
                    break;
                default:
                    return LineError(line, std::string("unknown escape \\") + source[i]);
                }
            }
            ++i;
            tokens.push_back({Token::Kind::Text, std::move(value), line});
        } else if (IsWordStart(c)) {
            std::size_t end = i;
            while (end < source.size() && IsWordChar(source[end]))
                ++end;
            // Lower-casing makes keywords and variable names case-insensitive: `Set Foo` and `set
            // foo` name the same variable. Text in literals keeps its case.
            tokens.push_back(
                {Token::Kind::Word, base::ToLower(std::string(source.substr(i, end - i))), line});
            i = end;
        } else {
            return LineError(line, std::string("unexpected character '") + c + "'");
        }
    }
    // Parser relies on this last token: it makes peek() valid at every position, even for an empty
    // source.
    tokens.push_back({Token::Kind::End, {}, line});
    return tokens;
}

class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // Tell blocks leave no statement of their own in the result; inFinder only decides whether
    // `open file` is allowed.
    base::Result<std::vector<ScriptStatement>> script() {
        std::vector<ScriptStatement> statements;
        bool inFinder = false;
        while (peek().kind != Token::Kind::End) {
            // Takes blank lines as well as the line end left behind by the statement before.
            if (accept(Token::Kind::LineEnd))
                continue;
            // Remembered before the statement's tokens are consumed, so a statement whose literal
            // spans lines is still reported by its first line.
            const int line = peek().line;
            if (acceptWord("tell")) {
                if (inFinder)
                    return LineError(line, "tell blocks do not nest here");
                if (!acceptWord("application") || peek().kind != Token::Kind::Text ||
                    base::ToLower(peek().text) != "finder")
                    return LineError(line, "only tell application \"Finder\" is known");
                next();
                inFinder = true;
            } else if (acceptWord("end")) {
                if (!acceptWord("tell") || !inFinder)
                    return LineError(line, "end tell without tell");
                inFinder = false;
            } else {
                std::optional<ScriptStatement> statement = simpleStatement(inFinder);
                if (!statement)
                    return error_;
                statement->line = line;
                statements.push_back(std::move(*statement));
            }
            // Each statement, tell and end tell included, must fill its line. In `set a to "x"
            // "y"` the value ends after "x", and the second literal is refused here.
            if (peek().kind != Token::Kind::LineEnd && peek().kind != Token::Kind::End)
                return LineError(peek().line, "the statement goes on after its end");
        }
        if (inFinder)
            return LineError(peek().line, "tell without end tell");
        return statements;
    }

  private:
    // Parses set, open file or do shell script, each followed by one expression. On failure the
    // result is empty and error_ says why.
    std::optional<ScriptStatement> simpleStatement(bool inFinder) {
        ScriptStatement s;
        const int line = peek().line;
        if (acceptWord("set")) {
            s.kind = ScriptStatement::Kind::Set;
            if (peek().kind != Token::Kind::Word || IsReserved(peek().text))
                return fail(line, "set needs a variable");
            s.variable = next().text;
            if (!acceptWord("to"))
                return fail(line, "set needs to");
        } else if (acceptWord("open")) {
            s.kind = ScriptStatement::Kind::OpenFile;
            if (!acceptWord("file"))
                return fail(line, "open needs file");
            if (!inFinder)
                return fail(line, "open file belongs inside tell application \"Finder\"");
        } else if (acceptWord("do")) {
            s.kind = ScriptStatement::Kind::DoShellScript;
            if (!acceptWord("shell") || !acceptWord("script"))
                return fail(line, "do needs shell script");
        } else {
            return fail(line, "unknown statement");
        }
        std::optional<ScriptExpr> value = expression();
        if (!value)
            return std::nullopt;
        s.value = std::move(*value);
        // Only a shell line may carry this clause; after any other statement the word `with` is
        // left over and script() refuses it.
        if (s.kind == ScriptStatement::Kind::DoShellScript && acceptWord("with")) {
            if (!acceptWord("administrator") || !acceptWord("privileges"))
                return fail(line, "with needs administrator privileges");
            s.administratorPrivileges = true;
        }
        return s;
    }

    // A chain of & becomes one flat Concat with its operands in order: `a & "b" & c` has three. A
    // single term is returned as it is, without a Concat around it.
    std::optional<ScriptExpr> expression() {
        std::optional<ScriptExpr> first = term();
        if (!first || peek().kind != Token::Kind::Ampersand)
            return first;
        ScriptExpr concat{ScriptExpr::Kind::Concat, {}, {}};
        concat.operands.push_back(std::move(*first));
        while (accept(Token::Kind::Ampersand)) {
            std::optional<ScriptExpr> more = term();
            if (!more)
                return std::nullopt;
            concat.operands.push_back(std::move(*more));
        }
        return concat;
    }

    // Guards the recursion for nestedTerm(). With the limit of 64, a variable inside 63 pairs of
    // parentheses still parses, being the 64th open term; one more pair fails.
    std::optional<ScriptExpr> term() {
        const Token& t = peek();
        const int line = t.line;
        if (depth_ >= kMaxNesting)
            return fail(line, "expressions nest too deep");
        ++depth_;
        std::optional<ScriptExpr> result = nestedTerm();
        --depth_;
        return result;
    }

    std::optional<ScriptExpr> nestedTerm() {
        const Token& t = peek();
        const int line = t.line;
        if (t.kind == Token::Kind::Text)
            return ScriptExpr{ScriptExpr::Kind::Text, next().text, {}};
        if (t.kind == Token::Kind::Word && !IsReserved(t.text))
            return ScriptExpr{ScriptExpr::Kind::Variable, next().text, {}};
        if (acceptWord("quoted")) {
            if (!acceptWord("form") || !acceptWord("of"))
                return fail(line, "quoted needs form of");
            // Takes a single term, so the quoting binds tighter than &: `quoted form of a & b`
            // quotes only a. Parentheres are needed to quote the joined text.
            std::optional<ScriptExpr> operand = term();
            if (!operand)
                return std::nullopt;
            ScriptExpr quoted{ScriptExpr::Kind::QuotedForm, {}, {}};
            quoted.operands.push_back(std::move(*operand));
            return quoted;
        }
        if (accept(Token::Kind::Open)) {
            std::optional<ScriptExpr> inner;
            // `path` is recognised only directly after an opening parenthesis; elsewhere it is a
            // reserved word and no expression starts with it.
            if (acceptWord("path")) {
                if (!acceptWord("to") || !acceptWord("music") || !acceptWord("folder") ||
                    !acceptWord("as") || !acceptWord("text"))
                    return fail(line, "only (path to music folder as text) is known");
                inner = ScriptExpr{ScriptExpr::Kind::MusicFolder, {}, {}};
            } else {
                inner = expression();
                if (!inner)
                    return std::nullopt;
            }
            if (!accept(Token::Kind::Close))
                return fail(line, "a parenthesis is not closed");
            // Parentheses only group: the inner expression is returned without a node for them.
            return inner;
        }
        return fail(line, "an expression is missing");
    }

    const Token& peek() const { return tokens_[pos_]; }
    // Returns the current token and steps past it, but never beyond End, so repeated calls there
    // keep returning End. The reference stays valid because tokens_ is not changed during the
    // parse.
    const Token& next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
    bool accept(Token::Kind kind) {
        if (peek().kind != kind)
            return false;
        next();
        return true;
    }
    // Matches words only, so a literal "tell" in quotes is never taken for the keyword. word must
    // be given in lower case, as the tokens are.
    bool acceptWord(std::string_view word) {
        if (peek().kind != Token::Kind::Word || peek().text != word)
            return false;
        next();
        return true;
    }
    // Returning nullopt_t lets one helper serve methods with different optional types. Callers
    // pass an empty result straight up, so the innermost message survives.
    std::nullopt_t fail(int line, const std::string& what) {
        error_ = LineError(line, what);
        return std::nullopt;
    }

    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0; // terms being parsed, one inside the other
    // Meaningful only after a method has returned an empty optional.
    base::Status error_;
};

} // namespace

// Tokenizing covers the whole source first, so a bad character on the last line is reported before
// a grammar error on the first.
base::Result<std::vector<ScriptStatement>> ParseAppleScript(std::string_view source) {
    base::Result<std::vector<Token>> tokens = Tokenize(source);
    if (!tokens.ok())
        return tokens.status();
    return Parser(std::move(tokens).value()).script();
}

} // namespace pelorin::install
