#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace bxp {

// Runs one command line of the vendor's package tool (without the program
// name): pack, list, verify and unpack (see BxpTool.h), and keygen and sign
// for manager updates. Exit status: 0 success, 1 the operation failed or the
// package is damaged, 2 usage error.
int runBxp(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace bxp
