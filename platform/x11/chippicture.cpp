#include "chippicture.h"

#include "art.h"
#include "pngimage.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace platform::x11 {
namespace {

// Copies the picture into a new server-side pixmap, in strips that fit the server's request
// size limit. Depth 24 and 32 both take 32-bit pixels; depth 24 ignores the alpha byte.
xcb_pixmap_t upload(const Connection &conn, const core::Picture &picture,
                    std::vector<xcb_void_cookie_t> &made)
{
    xcb_connection_t *c = conn.get();
    const uint8_t depth = conn.depth();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const auto width = uint16_t(picture.size.width);
    const auto height = uint16_t(picture.size.height);
    made.push_back(xcb_create_pixmap_checked(c, depth, pixmap, conn.root(), width, height));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);

    const bool swap = (xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST) !=
                      (std::endian::native == std::endian::big);
    const size_t rowBytes = size_t(width) * 4;
    const size_t maxRequestBytes = size_t(xcb_get_maximum_request_length(c)) * 4;
    const size_t headerBytes = 24;
    const int rowsPerStrip =
        int(std::max<size_t>(1, (maxRequestBytes - headerBytes) / std::max<size_t>(1, rowBytes)));
    std::vector<uint32_t> strip;
    for (int top = 0; top < height; top += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, height - top);
        strip.assign(picture.pixels.begin() + std::ptrdiff_t(top) * width,
                     picture.pixels.begin() + std::ptrdiff_t(top + rows) * width);
        if (swap)
            std::transform(strip.begin(), strip.end(), strip.begin(),
                           [](uint32_t p) { return __builtin_bswap32(p); });
        made.push_back(xcb_put_image_checked(
            c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, width, uint16_t(rows), 0, int16_t(top), 0,
            depth, uint32_t(strip.size() * 4), reinterpret_cast<const uint8_t *>(strip.data())));
    }
    xcb_free_gc(c, gc);
    return pixmap;
}

} // namespace

ChipPicture::ChipPicture(const Connection &c, core::Size deviceSize, core::Edge edge)
    : conn(c), fittedSize(deviceSize)
{
    core::Picture fitted{
        deviceSize, std::vector<uint32_t>(size_t(deviceSize.width) * size_t(deviceSize.height))};
    {
        // The full-size artwork is 14 MB of pixels: it lives only while the fitted copy is made,
        // and is decoded again from the embedded file when another size is wanted.
        const std::optional<PngImage> source = decodePng(resources::chipPicture().png);
        resources::release(resources::chipPicture());
        if (source) {
            fitted = core::fitPicture(source->rgba.data(), source->size, deviceSize, edge);
            ok = true;
        }
    }
    for (const core::Rect &r : core::shapeBands(fitted))
        rectangles.push_back({int16_t(r.x), int16_t(r.y), uint16_t(r.width), uint16_t(r.height)});
    background = upload(conn, fitted, made);
}

ChipPicture::~ChipPicture()
{
    xcb_free_pixmap(conn.get(), background);
}

} // namespace platform::x11
