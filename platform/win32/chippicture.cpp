#include "chippicture.h"

#include <wincodec.h>

#include <algorithm>
#include <cmath>

namespace platform::win32 {
namespace {

// A COM pointer that releases itself.
template <class T> struct Com
{
    T *p = nullptr;
    Com() = default;
    ~Com()
    {
        if (p)
            p->Release();
    }
    Com(const Com &) = delete;
    Com &operator=(const Com &) = delete;
    T *operator->() const { return p; }
    T **out() { return &p; }
};

// Draws the embedded PNG, fitted and centred, into `bits` (top-down premultiplied BGRA of
// `canvas`, zeroed). WIC's Fant scaler averages every source pixel, as a downscale this large
// needs (the artwork is 2074 x 1737); it works on premultiplied pixels, so the edge blends
// without a dark seam.
bool drawArtwork(SIZE canvas, BYTE *bits)
{
    const HRSRC found = FindResourceW(nullptr, L"CHIP", MAKEINTRESOURCEW(10)); // RT_RCDATA
    const HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const auto *png = static_cast<BYTE *>(loaded ? LockResource(loaded) : nullptr);
    if (!png)
        return false;
    const DWORD pngSize = SizeofResource(nullptr, found);

    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICFormatConverter> converter;
    Com<IWICBitmapScaler> scaler;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(factory.out()))) ||
        FAILED(factory->CreateStream(stream.out())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE *>(png), pngSize)) ||
        FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.out())) ||
        FAILED(decoder->GetFrame(0, frame.out())) ||
        FAILED(factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppPBGRA,
                                     WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return false;
    UINT w = 0, h = 0;
    if (FAILED(frame->GetSize(&w, &h)) || w == 0 || h == 0)
        return false;
    // Fitted, aspect kept: the side that fills the canvas, and the other scaled alike.
    const double by = std::min(double(canvas.cx) / w, double(canvas.cy) / h);
    const UINT fitW = std::max(1u, UINT(std::lround(w * by)));
    const UINT fitH = std::max(1u, UINT(std::lround(h * by)));
    if (FAILED(factory->CreateBitmapScaler(scaler.out())) ||
        FAILED(scaler->Initialize(converter.p, fitW, fitH, WICBitmapInterpolationModeFant)))
        return false;
    const UINT stride = UINT(canvas.cx) * 4;
    const UINT left = (UINT(canvas.cx) - fitW) / 2;
    const UINT top = (UINT(canvas.cy) - fitH) / 2;
    BYTE *at = bits + std::size_t(top) * stride + std::size_t(left) * 4;
    const UINT bytes = stride * (UINT(canvas.cy) - top) - left * 4;
    return SUCCEEDED(scaler->CopyPixels(nullptr, stride, bytes, at));
}

} // namespace

ChipPicture::ChipPicture(SIZE size) : pixels(size)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.cx;
    info.bmiHeader.biHeight = -size.cy; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    memory = CreateCompatibleDC(nullptr);
    bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!memory || !bitmap || !bits)
        return;
    // A DIB section starts zeroed: transparent wherever the artwork does not reach.
    decoded = drawArtwork(size, static_cast<BYTE *>(bits));
    GdiFlush();
    previous = SelectObject(memory, bitmap);
}

ChipPicture::~ChipPicture()
{
    if (memory && previous)
        SelectObject(memory, previous);
    if (bitmap)
        DeleteObject(bitmap);
    if (memory)
        DeleteDC(memory);
}

} // namespace platform::win32
