// End-to-end test rig (rig.h): Captures of the screen and PNG files.

#include "internal.h"

namespace rig {

using namespace detail;

namespace {

struct Channel
{
    std::uint32_t mask;
    int shift;
    int bits;

    explicit Channel(std::uint32_t m)
        : mask(m), shift(m ? std::countr_zero(m) : 0), bits(m ? std::popcount(m) : 0)
    {
    }

    std::uint32_t to8(std::uint32_t pixel) const
    {
        if (bits == 0)
            return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8)
            return v >> (bits - 8);
        return v * 255 / ((1u << bits) - 1);
    }
};

const xcb_visualtype_t *findVisual(xcb_connection_t *c, xcb_visualid_t id)
{
    for (auto s = xcb_setup_roots_iterator(xcb_get_setup(c)); s.rem; xcb_screen_next(&s))
        for (auto d = xcb_screen_allowed_depths_iterator(s.data); d.rem; xcb_depth_next(&d))
            for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                if (v.data->visual_id == id)
                    return v.data;
    return nullptr;
}

int bitsPerPixel(xcb_connection_t *c, int depth)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == depth)
            return f.data->bits_per_pixel;
    return 0;
}

} // namespace

// =============================================================================
// Screen

Image capture(Display *dpy, int x, int y, int width, int height)
{
    const int sw = dpy->width(), sh = dpy->height();
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x > sw - width || y > sh - height)
        fail("capture: rectangle " + std::to_string(width) + "x" + std::to_string(height) + "+" +
             std::to_string(x) + "+" + std::to_string(y) + " is not inside the " +
             std::to_string(sw) + "x" + std::to_string(sh) + " screen");
    xcb_connection_t *c = dpy->connection();
    auto img =
        reply(c, xcb_get_image_reply,
              xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, dpy->root(), std::int16_t(x),
                            std::int16_t(y), std::uint16_t(width), std::uint16_t(height), ~0u));
    if (!img)
        fail("capture: GetImage on the root window failed");
    const xcb_visualtype_t *visual = findVisual(c, img->visual ? img->visual : dpy->rootVisual());
    const int bpp = bitsPerPixel(c, img->depth);
    if (!visual || (bpp != 32 && bpp != 24 && bpp != 16))
        fail("capture: the screen's pixel format (depth " + std::to_string(img->depth) +
             ") is not one the rig reads");
    const xcb_setup_t *setup = xcb_get_setup(c);
    const bool msbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST;
    const int pad = setup->bitmap_format_scanline_pad;
    const std::size_t stride = ((std::size_t(width) * bpp + pad - 1) / pad) * pad / 8;
    const std::uint8_t *data = xcb_get_image_data(img.get());
    if (std::size_t(xcb_get_image_data_length(img.get())) < stride * height)
        fail("capture: GetImage returned too little data");
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    const int bytes = bpp / 8;
    Image out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    for (int row = 0; row < height; ++row) {
        const std::uint8_t *line = data + stride * row;
        for (int col = 0; col < width; ++col) {
            const std::uint8_t *px = line + std::size_t(col) * bytes;
            std::uint32_t p = 0;
            for (int b = 0; b < bytes; ++b)
                p |= std::uint32_t(px[b]) << (8 * (msbFirst ? bytes - 1 - b : b));
            out.pixels[static_cast<std::size_t>(row) * width + col] =
                (red.to8(p) << 16) | (green.to8(p) << 8) | blue.to8(p);
        }
    }
    return out;
}

Image capture(Display *dpy)
{
    return capture(dpy, 0, 0, dpy->width(), dpy->height());
}

std::uint32_t pixel(Display *dpy, int x, int y)
{
    return capture(dpy, x, y, 1, 1).pixels[0];
}

void savePng(const Image &image, const std::string &path)
{
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height)
        fail("savePng: malformed image");
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(image.width);
    png.height = png_uint_32(image.height);
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb;
    rgb.reserve(image.pixels.size() * 3);
    for (std::uint32_t p : image.pixels) {
        rgb.push_back(std::uint8_t(p >> 16));
        rgb.push_back(std::uint8_t(p >> 8));
        rgb.push_back(std::uint8_t(p));
    }
    if (!png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr))
        fail("savePng: cannot write " + path + ": " + png.message);
}

void saveScreenshotPng(Display *dpy, const std::string &path)
{
    savePng(capture(dpy), path);
}

} // namespace rig
