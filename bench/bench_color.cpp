// Speed of converting pixels to sRGB with the profiles photos carry: how much a conversion
// of every decoded pixel would cost next to converting only the 110 x 140 result.
#include "Adjust.h"
#include "Bitmap.h"
#include "ColorProfile.h"

#include <QFile>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

using namespace photo;

namespace {

constexpr size_t Width = 6000;
constexpr size_t Rows = 64;  // a band of a 24-megapixel photo; figures are per pixel

std::vector<uint8_t> profileBytes(const char* path)
{
    QFile f(QString::fromUtf8(path));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray b = f.readAll();
    return {b.begin(), b.end()};
}

// Photo-like values: smooth shading with grain, so that no cache of the last pixel helps.
std::vector<uint8_t> pixels(size_t channels)
{
    std::vector<uint8_t> p(Width * Rows * channels);
    uint32_t noise = 0x9E3779B9u;
    for (size_t i = 0; i < p.size(); ++i) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        p[i] = uint8_t((i / channels) % Width * 200 / Width + (noise & 31));
    }
    return p;
}

void convert(benchmark::State& state, const char* path, photo::ColorLayout layout)
{
    const std::vector<uint8_t> icc = profileBytes(path);
    const photo::ColorInfo info = photo::colorFromProfile(icc, layout);
    if (!info.toSrgb) {
        state.SkipWithError("profile not usable (Debian colord-data, libgs-common installed?)");
        return;
    }
    const size_t channels = layout == photo::ColorLayout::Bgr ? 3 : 4;
    const std::vector<uint8_t> in = pixels(channels);
    std::vector<uint8_t> out(Width * Rows * 3);
    for (auto _ : state) {
        for (size_t y = 0; y < Rows; ++y)
            info.toSrgb->toSrgb(in.data() + y * Width * channels, out.data() + y * Width * 3, Width);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(Width * Rows));
}

void profileOpen(benchmark::State& state, const char* path, photo::ColorLayout layout)
{
    const std::vector<uint8_t> icc = profileBytes(path);
    for (auto _ : state)
        benchmark::DoNotOptimize(photo::colorFromProfile(icc, layout));
}

// The adjust step on a decoded 24-megapixel photo, untagged and tagged: the difference is
// all that a profile adds to the window's adjust and to --exact.
void adjust(benchmark::State& state, const char* path)
{
    static const Bitmap source = [] {
        Bitmap b;
        b.create(6000, 4000, 24);
        const std::vector<uint8_t> band = pixels(3);
        for (int y = 0; y < b.height(); ++y)
            std::copy_n(band.data() + size_t(y) % Rows * Width * 3, Width * 3, b.scanLine(y));
        return b;
    }();
    Bitmap tagged = source;
    if (path) {
        const std::vector<uint8_t> icc = profileBytes(path);
        tagged.setColorInfo(photo::colorFromProfile(icc, photo::ColorLayout::Bgr));
        if (!tagged.colorInfo().toSrgb) {
            state.SkipWithError("profile not usable");
            return;
        }
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(adjustPhoto(tagged, 110, 140));
}

constexpr const char* AdobeRgb = "/usr/share/color/icc/colord/AdobeRGB1998.icc";
constexpr const char* ProPhoto = "/usr/share/color/icc/colord/ProPhotoRGB.icc";
constexpr const char* SrgbColord = "/usr/share/color/icc/colord/sRGB.icc";
constexpr const char* Cmyk = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

}  // namespace

BENCHMARK_CAPTURE(convert, adobe_rgb, AdobeRgb, photo::ColorLayout::Bgr);
BENCHMARK_CAPTURE(convert, prophoto_rgb, ProPhoto, photo::ColorLayout::Bgr);
BENCHMARK_CAPTURE(convert, cmyk_ghostscript, Cmyk, photo::ColorLayout::CmykInverted);
// Reading a profile and making its conversion, once per photo; for sRGB also the check
// that finds it moves nothing.
BENCHMARK_CAPTURE(profileOpen, adobe_rgb, AdobeRgb, photo::ColorLayout::Bgr);
BENCHMARK_CAPTURE(profileOpen, srgb_colord, SrgbColord, photo::ColorLayout::Bgr);
BENCHMARK_CAPTURE(profileOpen, cmyk_ghostscript, Cmyk, photo::ColorLayout::CmykInverted);

BENCHMARK_CAPTURE(adjust, untagged_24mp, nullptr)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(adjust, adobe_rgb_24mp, AdobeRgb)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
