#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// Readable, stable names for the rows of a parameterised test: the row's
// position and a description made of letters, digits and underscores, so
// CTest names never carry a dump of the parameter's bytes.
inline std::string ParamNamePart(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c))
            out += static_cast<char>(c);
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out.empty() ? "empty" : out;
}

// A name generator from a function that describes a row.
template <class Describe> auto RowNames(Describe describe) {
    return [describe](const auto& info) {
        return std::to_string(info.index) + "_" + ParamNamePart(describe(info.param));
    };
}
