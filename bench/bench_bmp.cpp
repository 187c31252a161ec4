// Speed of reading and writing BMP files the size of a 24-megapixel photo.
#include "Bitmap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using namespace photo;

namespace {

constexpr int PhotoWidth = 6000;
constexpr int PhotoHeight = 4000;

// Fills every byte up to the stride, row padding included, with a slowly changing pattern plus two
// bits of xorshift noise; an 8-bit bitmap also gets a 256-entry table so each index has a colour.
Bitmap makeBitmap(int bitCount)
{
    Bitmap b;
    b.create(PhotoWidth, PhotoHeight, bitCount);
    // A fixed nonzero seed makes every run draw the same pixels, and xorshift never leaves a
    // nonzero state.
    uint32_t state = 0x9E3779B9u;
    for (int y = 0; y < PhotoHeight; ++y) {
        uint8_t* row = b.scanLine(y);
        for (int i = 0; i < b.stride(); ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // Runs of a few equal bytes, so an RLE file of it is neither trivial nor hopeless.
            row[i] = uint8_t((i / 7 + y / 3) * 13 + (state & 3));
        }
    }
    if (bitCount == 8) {
        std::vector<Bgr> table(256);
        for (int i = 0; i < 256; ++i)
            table[size_t(i)] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)};
        b.setColorTable(table);
    }
    return b;
}

std::string fileOf(Bitmap& b) { return writeToBytes(b); }

// RLE8 of an 8-bit bitmap: encoded runs where bytes repeat, absolute runs elsewhere.
std::string rle8FileOf(const Bitmap& b)
{
    // Rows go bottom row first, the BMP's own order. Each row ends with the end-of-line pair (0,
    // 0), and the whole data ends with end-of-bitmap (0, 1).
    std::string data;
    for (int y = b.height() - 1; y >= 0; --y) {
        const uint8_t* row = b.scanLine(y);
        int x = 0;
        while (x < b.width()) {
            int run = 1;
            while (x + run < b.width() && run < 255 && row[x + run] == row[x])
                ++run;
            // An encoded pair (count, byte) is used for three or more equal bytes, or when fewer
            // than three pixels remain, since an absolute run needs at least three. For a row A A
            // A B C: (3, A) at x=0, then only two pixels are left, so (1, B) and (1, C) follow.
            if (run >= 3 || b.width() - x < 3) {
                data += char(run);
                data += char(row[x]);
                x += run;
                continue;
            }
            // The absolute run stops where three equal bytes begin. Its length is raised to 3
            // because escape counts 0 to 2 mean end of line, end of bitmap and delta. At least
            // three pixels remain here, so the clamp to the row end keeps it at 3 or more. The
            // bytes are padded to an even count.
            int n = 0;
            while (x + n < b.width() && n < 255 &&
                   !(x + n + 2 < b.width() && row[x + n] == row[x + n + 1] && row[x + n] == row[x + n + 2]))
                ++n;
            n = std::max(n, 3);
            n = std::min(n, b.width() - x);
            data += char(0);
            data += char(n);
            data.append(reinterpret_cast<const char*>(row + x), size_t(n));
            if (n & 1)
                data += char(0);
            x += n;
        }
        data += std::string(2, char(0));
    }
    data += std::string{char(0), char(1)};

    // The header and 256-entry table come from an uncompressed file of the same bitmap. The patch
    // sets the file size at offset 2, compression 1 at 30, and the data size at 34.
    Bitmap copy = b;
    std::string file = fileOf(copy);
    const int offBits = 14 + 40 + 256 * 4;
    file.resize(offBits);
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[size_t(at + i)] = char(v >> (8 * i));
    };
    put32(2, uint32_t(offBits + data.size()));
    put32(30, 1);  // RLE8
    put32(34, uint32_t(data.size()));
    return file + data;
}

// readData takes the bytes by value; the copy for each round is made outside the timing,
// since the program moves in the bytes it has just read.
void readUntimed(benchmark::State& state, Bitmap& bitmap, const std::string& file)
{
    state.PauseTiming();
    std::string copy = file;
    state.ResumeTiming();
    bitmap.readData(std::move(copy));
}

void BM_ReadBmp24(benchmark::State& state)
{
    Bitmap source = makeBitmap(24);
    const std::string file = fileOf(source);
    for (auto _ : state) {
        Bitmap b;
        readUntimed(state, b, file);
        benchmark::DoNotOptimize(b.scanLine(0));
    }
    // The byte rate counts the whole file, headers included.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_ReadBmp24)->Unit(benchmark::kMillisecond);

void BM_WriteBmp24(benchmark::State& state)
{
    Bitmap source = makeBitmap(24);
    for (auto _ : state) {
        const std::string file = writeToBytes(source);
        benchmark::DoNotOptimize(file.data());
    }
    // Only pixel bytes are counted, so this rate is not directly comparable with the read rate.
    state.SetBytesProcessed(int64_t(state.iterations()) * source.stride() * source.height());
}
BENCHMARK(BM_WriteBmp24)->Unit(benchmark::kMillisecond);

void BM_ExpandRle8(benchmark::State& state)
{
    const Bitmap source = makeBitmap(8);
    const std::string file = rle8FileOf(source);
    state.counters["file_MB"] = double(file.size()) / 1e6;
    {
        Bitmap check;
        check.readData(file);
        std::vector<uint8_t> want(size_t(PhotoWidth) * 3), got(want.size());
        for (int y = 0; y < PhotoHeight; ++y) {
            source.readRowBgr(y, want.data());
            check.readRowBgr(y, got.data());
            if (want != got) {
                state.SkipWithError("the RLE file does not expand to its source");
                return;
            }
        }
    }
    for (auto _ : state) {
        Bitmap b;
        readUntimed(state, b, file);
        benchmark::DoNotOptimize(b.scanLine(0));
    }
}
BENCHMARK(BM_ExpandRle8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
