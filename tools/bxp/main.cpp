/*
 * Passes the arguments after the program name to runBxp and returns its result.
 */
#include "BxpCommandLine.h"

#include <iostream>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return bxp::runBxp(args, std::cout, std::cerr);
}
