#pragma once

#include <cstddef>
#include <random>
#include <string>

// Bytes that do not compress, the same for the same seed: enough of them make
// a package pass a size minimum however few entries it holds.
inline std::string Noise(std::size_t size, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    return bytes;
}
