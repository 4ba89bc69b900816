#include "chippicture.h"

#include "failurereport.h"

#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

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
// without a dark seam. Returns S_OK or what failed.
HRESULT drawArtwork(SIZE canvas, BYTE *bits)
{
    const HRSRC found = FindResourceW(nullptr, L"CHIP", MAKEINTRESOURCEW(10)); // RT_RCDATA
    const HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const auto *png = static_cast<BYTE *>(loaded ? LockResource(loaded) : nullptr);
    if (!png)
        return HRESULT_FROM_WIN32(GetLastError());
    const DWORD pngSize = SizeofResource(nullptr, found);

    Com<IWICImagingFactory> factory;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    Com<IWICFormatConverter> converter;
    Com<IWICBitmapScaler> scaler;
    HRESULT hr = S_OK;
    if (FAILED(hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_PPV_ARGS(factory.out()))) ||
        FAILED(hr = factory->CreateStream(stream.out())) ||
        FAILED(hr = stream->InitializeFromMemory(const_cast<BYTE *>(png), pngSize)) ||
        FAILED(hr = factory->CreateDecoderFromStream(
                   stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())) ||
        FAILED(hr = decoder->GetFrame(0, frame.out())) ||
        FAILED(hr = factory->CreateFormatConverter(converter.out())) ||
        FAILED(hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppPBGRA,
                                          WICBitmapDitherTypeNone, nullptr, 0.0,
                                          WICBitmapPaletteTypeCustom)))
        return hr;
    UINT w = 0, h = 0;
    if (FAILED(hr = frame->GetSize(&w, &h)))
        return hr;
    if (w == 0 || h == 0)
        return WINCODEC_ERR_BADIMAGE;
    // Fitted, aspect kept: the side that fills the canvas, and the other scaled alike.
    const double by = std::min(double(canvas.cx) / w, double(canvas.cy) / h);
    const UINT fitW = std::max(1u, UINT(std::lround(w * by)));
    const UINT fitH = std::max(1u, UINT(std::lround(h * by)));
    if (FAILED(hr = factory->CreateBitmapScaler(scaler.out())) ||
        FAILED(hr = scaler->Initialize(converter.p, fitW, fitH, WICBitmapInterpolationModeFant)))
        return hr;
    const UINT stride = UINT(canvas.cx) * 4;
    const UINT left = (UINT(canvas.cx) - fitW) / 2;
    const UINT top = (UINT(canvas.cy) - fitH) / 2;
    BYTE *at = bits + std::size_t(top) * stride + std::size_t(left) * 4;
    const UINT bytes = stride * (UINT(canvas.cy) - top) - left * 4;
    return scaler->CopyPixels(nullptr, stride, bytes, at);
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
    if (!memory || !bitmap || !bits) {
        const DWORD code = GetLastError();
        error = code ? HRESULT_FROM_WIN32(code) : E_OUTOFMEMORY;
        return;
    }
    // A DIB section starts zeroed: transparent wherever the artwork does not reach.
    error = drawArtwork(size, static_cast<BYTE *>(bits));
    GdiFlush();
    previous = SelectObject(memory, bitmap);
}

std::string ChipPicture::failure(const void *at) const
{
    if (HRESULT_FACILITY(error) == FACILITY_WIN32)
        return systemErrorReport(DWORD(HRESULT_CODE(error)), at);
    // WIC's own codes, which the system has no text for.
    char code[11];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(error));
    return failureReport("EInvalidGraphic",
                         std::string("The chip picture cannot be decoded (WIC error ") + code + ")",
                         at);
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
