#pragma once

#include <algorithm>
#include <random>

namespace core {

// A whole number drawn evenly from the smaller of a and b (inclusive) up to the larger
// (exclusive); a itself when a = b.
template <class Generator>
int RandomRange(Generator &gen, int a, int b)
{
    if (a == b)
        return a;
    const long long lo = std::min(a, b);
    const long long hi = std::max(a, b);
    return static_cast<int>(std::uniform_int_distribution<long long>(lo, hi - 1)(gen));
}

// -1 or +1, each with the same chance.
template <class Generator>
int RandomDirection(Generator &gen)
{
    return std::uniform_int_distribution<int>(0, 1)(gen) ? +1 : -1;
}

} // namespace core
