#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace resources {

// One embedded picture: PNG bytes as the file holds them.
struct Art
{
    int size; // an icon's width and height in pixels; 0 for the chip picture
    std::span<const std::uint8_t> png;
};

// The chip picture.
const Art &chipPicture();
// The program's icon in every rendered size, smallest first.
const std::vector<Art> &icons();

// Gives the memory that holds `art` back to the system, once it has been decoded: the bytes
// stay readable (the system reads them again from the program's file if they are ever needed).
void release(const Art &art);

} // namespace resources
