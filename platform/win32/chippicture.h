#pragma once

#include <windows.h>

#include <string>

namespace platform::win32 {

// The chip artwork as a chip window shows it: the picture embedded in the program (RCDATA
// "CHIP", a PNG) decoded with WIC and fitted into `size` pixels, aspect kept and centred,
// transparent around it; 32-bit premultiplied BGRA, as UpdateLayeredWindow takes it. Made once
// per size (that is, per DPI); every chip window of that DPI shares it.
class ChipPicture
{
public:
    explicit ChipPicture(SIZE size);
    ~ChipPicture();
    ChipPicture(const ChipPicture &) = delete;
    ChipPicture &operator=(const ChipPicture &) = delete;

    SIZE size() const { return pixels; }
    // A memory DC with the picture selected into it: the source for UpdateLayeredWindow.
    HDC dc() const { return memory; }
    // False when the picture could not be made or decoded; then the report of why, naming
    // `at` as the code that met the failure.
    bool ok() const { return error == S_OK; }
    std::string failure(const void *at) const;

private:
    SIZE pixels;
    HDC memory = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ previous = nullptr;
    HRESULT error = E_FAIL;
};

} // namespace platform::win32
