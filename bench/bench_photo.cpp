#include "Adjust.h"
#include "Bitmap.h"
#include "HalftoneStretch.h"
#include "JpegFileSource.h"
#include "JpegImage.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

using namespace photo;

namespace {

constexpr int PhotoWidth = 6000;
constexpr int PhotoHeight = 4000;

// A 24-bit picture with what makes photos expensive to code: smooth shading, fine texture
// of several frequencies, edges and sensor-like noise. Flat pictures would flatter the codec.
Bitmap makePhotoLikeBitmap()
{
    Bitmap b;
    b.create(PhotoWidth, PhotoHeight, 24);
    uint32_t noise = 0x9E3779B9u;
    for (int y = 0; y < PhotoHeight; ++y) {
        uint8_t* row = b.scanLine(y);
        const double fy = double(y) / PhotoHeight;
        for (int x = 0; x < PhotoWidth; ++x) {
            const double fx = double(x) / PhotoWidth;
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double grain = double(int(noise & 31) - 16);
            const double texture = 30 * std::sin(x * 0.05 + 3 * std::sin(y * 0.013)) * std::cos(y * 0.031 + x * 0.002);
            const double edge = ((x / 700 + y / 500) % 2) ? 25 : -25;
            const double base = 60 + 120 * fx * (1 - fy) + texture + edge + grain;
            auto clampByte = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            row[3 * x] = clampByte(base + 40 * fy);
            row[3 * x + 1] = clampByte(base * 0.9 + 20);
            row[3 * x + 2] = clampByte(base * 1.1 - 30 * fx + grain);
        }
    }
    return b;
}

struct Photo {
    Bitmap bitmap;     // the pixels the JPEG file was made from
    std::string jpeg;  // baseline JFIF, quality 90, made by cjpeg
};

// Encoded by libjpeg-turbo's own cjpeg, so the figures do not depend on our encoder.
std::string encodeWithCjpeg(const Bitmap& b)
{
    QTemporaryDir dir;
    const QString ppmPath = dir.filePath("photo.ppm"), jpegPath = dir.filePath("photo.jpg");
    QFile ppm(ppmPath);
    if (!ppm.open(QIODevice::WriteOnly))
        return {};
    ppm.write(QByteArray("P6\n") + QByteArray::number(b.width()) + ' ' + QByteArray::number(b.height()) + "\n255\n");
    QByteArray rgb(b.width() * 3, '\0');
    for (int y = 0; y < b.height(); ++y) {
        const uint8_t* src = b.scanLine(y);
        for (int x = 0; x < b.width(); ++x) {
            rgb[3 * x] = char(src[3 * x + 2]);
            rgb[3 * x + 1] = char(src[3 * x + 1]);
            rgb[3 * x + 2] = char(src[3 * x]);
        }
        ppm.write(rgb);
    }
    ppm.close();
    if (QProcess::execute("/usr/bin/cjpeg", {"-quality", "90", "-outfile", jpegPath, ppmPath}) != 0)
        return {};
    QFile jpeg(jpegPath);
    return jpeg.open(QIODevice::ReadOnly) ? jpeg.readAll().toStdString() : std::string();
}

const Photo& photo()
{
    static const Photo p = [] {
        Photo made{makePhotoLikeBitmap(), {}};
        made.jpeg = encodeWithCjpeg(made.bitmap);
        if (made.jpeg.empty()) {
            std::fprintf(stderr, "bench_photo: cjpeg could not encode the test photo\n");
            std::exit(1);
        }
        std::fprintf(stderr, "bench_photo: %dx%d photo, %lld JPEG bytes\n", PhotoWidth, PhotoHeight,
                     static_cast<long long>(made.jpeg.size()));
        return made;
    }();
    return p;
}

// readData takes the bytes it keeps; the copy for each round is made outside the timing,
// since the program moves in the bytes it has just read.
void openUntimed(benchmark::State& state, JpegImage& image, const std::string& bytes)
{
    state.PauseTiming();
    std::string copy = bytes;
    state.ResumeTiming();
    image.readData(std::move(copy));
}

void BM_OpenHeaderOnly(benchmark::State& state)
{
    const std::string& bytes = photo().jpeg;
    for (auto _ : state) {
        JpegImage image;
        openUntimed(state, image, bytes);
        benchmark::DoNotOptimize(image.width());
        if (image.hasBitmap() || image.width() != PhotoWidth) {
            state.SkipWithError("opening decoded the pixels or misread the header");
            break;
        }
    }
}
BENCHMARK(BM_OpenHeaderOnly)->Unit(benchmark::kMicrosecond);

// Default settings: full size, best quality (the floating-point transform), 24 bits.
void BM_DecodeFloat(benchmark::State& state)
{
    const std::string& bytes = photo().jpeg;
    for (auto _ : state) {
        JpegImage image;
        openUntimed(state, image, bytes);
        benchmark::DoNotOptimize(image.bitmap().scanLine(0));
    }
}
BENCHMARK(BM_DecodeFloat)->Unit(benchmark::kMillisecond);

void BM_Stretch6000x4000(benchmark::State& state)
{
    const Bitmap& source = photo().bitmap;
    for (auto _ : state) {
        Bitmap out = halftoneStretch(source, TargetPhotoWidth, TargetPhotoHeight);
        benchmark::DoNotOptimize(out.scanLine(0));
    }
}
BENCHMARK(BM_Stretch6000x4000)->Unit(benchmark::kMillisecond);

// A greyscale photo decodes to 8 bits with a palette: rows go through the converting reader.
void BM_Stretch6000x4000Palette8(benchmark::State& state)
{
    static const Bitmap source = [] {
        Bitmap grey;
        grey.create(PhotoWidth, PhotoHeight, 8);
        std::vector<Bgr> palette(256);
        for (int i = 0; i < 256; ++i)
            palette[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
        grey.setColorTable(palette);
        const Bitmap& colour = photo().bitmap;
        for (int y = 0; y < PhotoHeight; ++y)
            for (int x = 0; x < PhotoWidth; ++x)
                grey.scanLine(y)[x] = colour.scanLine(y)[3 * x + 1];
        return grey;
    }();
    for (auto _ : state) {
        Bitmap out = halftoneStretch(source, TargetPhotoWidth, TargetPhotoHeight);
        benchmark::DoNotOptimize(out.scanLine(0));
    }
}
BENCHMARK(BM_Stretch6000x4000Palette8)->Unit(benchmark::kMillisecond);

// The command's reading at 1/8 scale: the same file through JpegFileReader's reused buffer
// (argument: its size) against the whole file in memory. libjpeg-turbo's fast Huffman path
// needs a few KB ahead of it, so a small buffer leaves part of each fill to the slow path.
void BM_DecodeEighthFromFile(benchmark::State& state)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath("photo.jpg");
    if (!QFile::exists(path)) {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) ||
            f.write(photo().jpeg.data(), qint64(photo().jpeg.size())) != qint64(photo().jpeg.size())) {
            state.SkipWithError("cannot write the photo file");
            return;
        }
    }
    JpegFileReader reader(size_t(state.range(0)));
    JpegSettings settings;
    settings.decodeScale = 3;
    for (auto _ : state) {
        Bitmap out;
        reader.open(QFile::encodeName(path).toStdString());
        reader.decode(settings, out);
        benchmark::DoNotOptimize(out.scanLine(0));
    }
}
BENCHMARK(BM_DecodeEighthFromFile)->Arg(4096)->Arg(64 * 1024)->Arg(256 * 1024)->Unit(benchmark::kMillisecond);

void BM_DecodeEighthInMemory(benchmark::State& state)
{
    const std::string& bytes = photo().jpeg;
    for (auto _ : state) {
        JpegImage image;
        image.settings().decodeScale = 3;
        openUntimed(state, image, bytes);
        benchmark::DoNotOptimize(image.bitmap().scanLine(0));
    }
}
BENCHMARK(BM_DecodeEighthInMemory)->Unit(benchmark::kMillisecond);

// What the user waits for: open the file, adjust it, write the 110 x 140 JPEG.
void BM_AdjustPipeline(benchmark::State& state)
{
    const std::string& bytes = photo().jpeg;
    for (auto _ : state) {
        JpegImage image;
        openUntimed(state, image, bytes);
        auto adjusted = adjustPhoto(image, TargetPhotoWidth, TargetPhotoHeight);
        const std::string out = writeToBytes(*adjusted);
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_AdjustPipeline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
