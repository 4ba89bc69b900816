#include "picture.h"

#include <algorithm>
#include <cmath>

namespace core {
namespace {

// The source pixels that cover each target pixel along one axis, with the share of the target
// pixel that each one covers.
struct Taps
{
    int first = 0;
    std::vector<float> weights;
};

std::vector<Taps> areaTaps(int sourceLength, int targetLength)
{
    std::vector<Taps> taps(static_cast<std::size_t>(targetLength));
    const double scale = double(sourceLength) / targetLength;
    for (int d = 0; d < targetLength; ++d) {
        const double from = d * scale;
        const double to = std::min((d + 1) * scale, double(sourceLength));
        const int first = int(std::floor(from));
        const int last = std::min(int(std::ceil(to)), sourceLength); // one past
        taps[std::size_t(d)].first = first;
        for (int s = first; s < last; ++s) {
            const double cover = std::min(to, s + 1.0) - std::max(from, double(s));
            taps[std::size_t(d)].weights.push_back(float(cover / scale));
        }
    }
    return taps;
}

struct Premultiplied
{
    float r = 0, g = 0, b = 0, a = 0; // 0..255
};

std::uint32_t channel(float v)
{
    return std::uint32_t(std::clamp(std::lround(v), 0L, 255L));
}

} // namespace

Picture fitPicture(const std::uint8_t *rgba, Size source, Size target, Edge edge)
{
    Picture out{target, std::vector<std::uint32_t>(std::size_t(std::max(0, target.width)) *
                                                   std::max(0, target.height))};
    if (!rgba || source.width <= 0 || source.height <= 0 || target.width <= 0 || target.height <= 0)
        return out;

    // The largest size of the picture's aspect that fits.
    int fw = int((long long)target.height * source.width / source.height);
    int fh = target.height;
    if (fw > target.width) {
        fw = target.width;
        fh = int((long long)target.width * source.height / source.width);
    }
    fw = std::max(fw, 1);
    fh = std::max(fh, 1);

    // Across, then down.
    const std::vector<Taps> across = areaTaps(source.width, fw);
    const std::vector<Taps> down = areaTaps(source.height, fh);
    std::vector<Premultiplied> narrow(std::size_t(fw) * source.height);
    for (int y = 0; y < source.height; ++y) {
        const std::uint8_t *row = rgba + std::size_t(y) * source.width * 4;
        for (int x = 0; x < fw; ++x) {
            Premultiplied sum;
            const Taps &t = across[std::size_t(x)];
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const std::uint8_t *p = row + std::size_t(t.first + int(k)) * 4;
                const float wa = t.weights[k] * p[3];
                sum.r += wa * p[0] / 255.f;
                sum.g += wa * p[1] / 255.f;
                sum.b += wa * p[2] / 255.f;
                sum.a += wa;
            }
            narrow[std::size_t(y) * fw + x] = sum;
        }
    }

    const int left = (target.width - fw) / 2;
    const int top = (target.height - fh) / 2;
    for (int y = 0; y < fh; ++y) {
        const Taps &t = down[std::size_t(y)];
        for (int x = 0; x < fw; ++x) {
            Premultiplied sum;
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const Premultiplied &p = narrow[std::size_t(t.first + int(k)) * fw + x];
                sum.r += t.weights[k] * p.r;
                sum.g += t.weights[k] * p.g;
                sum.b += t.weights[k] * p.b;
                sum.a += t.weights[k] * p.a;
            }
            std::uint32_t &pixel = out.pixels[std::size_t(top + y) * target.width + left + x];
            const std::uint32_t a = channel(sum.a);
            if (edge == Edge::Hard) {
                if (a < HardEdgeAlpha)
                    continue;
                const float opaque = 255.f / sum.a;
                pixel = 0xff000000u | channel(sum.r * opaque) << 16 | channel(sum.g * opaque) << 8 |
                        channel(sum.b * opaque);
            } else if (a > 0) {
                // Premultiplied colour never exceeds its alpha.
                pixel = a << 24 | std::min(channel(sum.r), a) << 16 |
                        std::min(channel(sum.g), a) << 8 | std::min(channel(sum.b), a);
            }
        }
    }
    return out;
}

std::vector<Rect> shapeBands(const Picture &picture)
{
    const int width = picture.size.width;
    auto runsOf = [&](int y) {
        std::vector<Rect> runs;
        for (int x = 0; x < width;) {
            if ((picture.at(x, y) >> 24) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && (picture.at(x, y) >> 24) != 0)
                ++x;
            runs.push_back({start, y, x - start, 1});
        }
        return runs;
    };
    auto sameColumns = [](const std::vector<Rect> &a, const std::vector<Rect> &b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Rect &p, const Rect &q) {
            return p.x == q.x && p.width == q.width;
        });
    };

    std::vector<Rect> bands;
    std::vector<Rect> band; // the runs of the band being grown
    for (int y = 0; y < picture.size.height; ++y) {
        std::vector<Rect> runs = runsOf(y);
        if (!band.empty() && sameColumns(band, runs)) {
            for (Rect &r : band)
                ++r.height;
            continue;
        }
        bands.insert(bands.end(), band.begin(), band.end());
        band = std::move(runs);
    }
    bands.insert(bands.end(), band.begin(), band.end());
    return bands;
}

} // namespace core
