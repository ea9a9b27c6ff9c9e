#include "base/IniDocument.h"

#include "base/TextEncoding.h"
#include "base/TextUtil.h"

namespace {

// Control characters (CR and LF among them; only the tab is harmless) and the
// Unicode line and paragraph ends: a reader that splits lines at any of them
// would see the rest of the value as a line of its own.
bool EndsALine(std::string_view text) {
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F)
            return true;
    }
    for (std::string_view end : {"\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"})
        if (text.find(end) != std::string_view::npos)
            return true;
    return false;
}

std::string TextProblem(std::string_view text) {
    if (EndsALine(text))
        return "holds a line break or control character";
    if (!IsValidUtf8(text))
        return "is not UTF-8 text";
    return {};
}

std::string NameProblem(std::string_view name) {
    if (name.empty())
        return "is empty";
    if (Trim(name) != name)
        return "has blanks around it";
    return TextProblem(name);
}

std::string SectionNameProblem(std::string_view name) {
    if (std::string problem = NameProblem(name); !problem.empty())
        return problem;
    if (name.find_first_of("[]") != std::string_view::npos)
        return "holds a square bracket";
    return {};
}

std::string KeyNameProblem(std::string_view name) {
    if (std::string problem = NameProblem(name); !problem.empty())
        return problem;
    if (name.find('=') != std::string_view::npos)
        return "holds an equals sign";
    if (name.front() == ';' || name.front() == '#' || name.front() == '[')
        return "starts like a comment or a section";
    return {};
}

bool IsBlank(const std::string& raw) {
    return Trim(raw).empty();
}

// Section and key names as they are compared.
struct Name {
    Name(std::string_view section, std::string_view key)
        : section(ToLower(std::string(section))), key(ToLower(std::string(key))) {}
    std::string section;
    std::string key;
};

} // namespace

IniDocument::IniDocument(std::string_view text) {
    std::string section;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find_first_of("\r\n", pos);
        std::string ending;
        if (end == std::string_view::npos)
            end = text.size();
        else if (text.substr(end, 2) == "\r\n")
            ending = "\r\n";
        else
            ending = text.substr(end, 1);
        lines_.push_back(parse(std::string(text.substr(pos, end - pos)), ending, section));
        if (lines_.back().kind == Kind::Section)
            section = lines_.back().section;
        pos = end + ending.size();
    }
    for (const Line& line : lines_)
        if (!line.ending.empty()) {
            newline_ = line.ending;
            break;
        }
}

IniDocument::Line IniDocument::parse(std::string raw, std::string ending,
                                     const std::string& section) {
    Line line{std::move(raw), std::move(ending), Kind::Other, section, {}, {}};
    const std::string trimmed = Trim(line.raw);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#')
        return line;
    if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
        line.kind = Kind::Section;
        line.key = Trim(std::string_view(trimmed).substr(1, trimmed.size() - 2));
        line.section = ToLower(line.key);
        return line;
    }
    const size_t eq = trimmed.find('=');
    // An unfinished "[" header is no key either: kept as it is, with no meaning.
    if (trimmed.front() == '[' || eq == std::string::npos ||
        Trim(std::string_view(trimmed).substr(0, eq)).empty())
        return line;
    line.kind = Kind::Key;
    line.key = Trim(std::string_view(trimmed).substr(0, eq));
    line.value = Trim(std::string_view(trimmed).substr(eq + 1));
    return line;
}

const std::string* IniDocument::find(std::string_view section, std::string_view key) const {
    const Name name(section, key);
    for (const Line& line : lines_)
        if (line.is(name.section, name.key))
            return &line.value;
    return nullptr;
}

Status IniDocument::set(std::string_view section, std::string_view key, std::string_view value) {
    const std::string where = std::string(section) + "/" + std::string(key);
    if (std::string problem = SectionNameProblem(section); !problem.empty())
        return Status::Error("the section name of " + where + " " + problem);
    if (std::string problem = KeyNameProblem(key); !problem.empty())
        return Status::Error("the key name of " + where + " " + problem);
    if (std::string problem = TextProblem(value); !problem.empty())
        return Status::Error("the value for " + where + " " + problem);
    // Reading trims the value: "/Users/me/Music " would come back as another folder.
    if (Trim(value) != value)
        return Status::Error("the value for " + where + " has blanks around it");

    const Name name(section, key);
    for (Line& line : lines_) {
        if (line.is(name.section, name.key)) {
            // The file's spelling of the key stays; readers ignore case anyway.
            line = parse(line.key + "=" + std::string(value), line.ending, line.section);
            return {};
        }
    }
    const std::string entry = std::string(key) + "=" + std::string(value);
    if (size_t at = insertionPoint(name.section); at != 0) {
        insert(at, entry);
        return {};
    }
    if (!lines_.empty() && !IsBlank(lines_.back().raw))
        insert(lines_.size(), "");
    insert(lines_.size(), "[" + std::string(section) + "]");
    insert(lines_.size(), entry);
    return {};
}

size_t IniDocument::insertionPoint(const std::string& lowerSection) const {
    // After the section's last key, so that the empty lines and comments in
    // front of the next section stay there; else right below its header.
    size_t header = 0;
    for (size_t i = lines_.size(); i-- > 0;) {
        const Line& line = lines_[i];
        if (line.section != lowerSection)
            continue;
        if (line.kind == Kind::Key)
            return i + 1;
        if (line.kind == Kind::Section)
            header = i + 1;
    }
    return header;
}

void IniDocument::insert(size_t at, std::string raw) {
    std::string ending = newline_;
    if (at == lines_.size() && !lines_.empty() && lines_.back().ending.empty()) {
        // The file ended without a line break; it still does after the new line.
        lines_.back().ending = newline_;
        ending.clear();
    }
    const std::string section = at > 0 ? lines_[at - 1].section : std::string();
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                  parse(std::move(raw), std::move(ending), section));
}

bool IniDocument::remove(std::string_view section, std::string_view key) {
    const Name name(section, key);
    return std::erase_if(lines_,
                         [&](const Line& line) { return line.is(name.section, name.key); }) > 0;
}

bool IniDocument::Line::is(const std::string& lowerSection, const std::string& lowerKey) const {
    return kind == Kind::Key && section == lowerSection && ToLower(key) == lowerKey;
}

std::string IniDocument::text() const {
    std::string out;
    for (const Line& line : lines_)
        out.append(line.raw).append(line.ending);
    return out;
}
