#pragma once

#include "geometry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::x11 {

// A decoded PNG: straight (not premultiplied) R, G, B, A bytes, row by row.
struct PngImage
{
    core::Size size;
    std::vector<std::uint8_t> rgba;
};

// nullopt when `png` is not a PNG that can be decoded.
std::optional<PngImage> decodePng(std::span<const std::uint8_t> png);

} // namespace platform::x11
