// Where a photo's colour profile is applied, and what it costs in fidelity. For each tagged
// photo, the 110 x 140 result of each way is compared with converting every decoded pixel
// to sRGB first and then stretching (the costly reference), on the same decode:
//   result     full-size decode, stretch, convert only the 110 x 140 result
//   exact      full-size decode as the program adjusts it (--exact)
//   fast       DCT-scaled decode as the command adjusts it by default
//   ignored    the stored numbers, profile ignored (--no-color-management), full size
// CMYK is converted while it is decoded, so there every way but "ignored" is the reference.
//
//   color_fidelity PHOTO...     prints PSNR in dB and the largest error in levels
#include "Adjust.h"
#include "Bitmap.h"
#include "ColorProfile.h"
#include "ColorStretch.h"
#include "FileIO.h"
#include "HalftoneStretch.h"
#include "JpegCodec.h"
#include "JpegImage.h"
#include "PhotoPipeline.h"
#include "Picture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace photo;

namespace {

struct Score {
    double psnr = 0;
    int worst = 0;
};

Score compare(const Bitmap& a, const Bitmap& b)
{
    if (a.width() != b.width() || a.height() != b.height()) {
        std::fprintf(stderr, "sizes differ\n");
        std::exit(1);
    }
    double sum = 0;
    int worst = 0;
    size_t n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width() * 3; ++x, ++n) {
            const int d = int(a.scanLine(y)[x]) - int(b.scanLine(y)[x]);
            sum += double(d * d);
            worst = std::max(worst, std::abs(d));
        }
    const double mse = sum / double(n);
    return {mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse), worst};
}

Bitmap decodedAt(const std::string& bytes, int scale)
{
    JpegImage image;
    image.readData(bytes);
    image.settings().decodeScale = uint8_t(scale);
    image.settings().greyPalette = scale == 0;  // as the command decodes a greyscale photo
    return image.bitmap();
}

// The decoded photo at the given DCT scale, every pixel converted first, then stretched as
// the command stretches a decode at that scale.
Bitmap convertFirst(const std::string& bytes, int scale)
{
    Bitmap decoded = decodedAt(bytes, scale);
    const jpegcodec::Header header = jpegcodec::readHeader(bytes);
    convertToSrgb(decoded);
    if (scale == 0)
        return halftoneStretch(decoded, TargetPhotoWidth, TargetPhotoHeight);
    return halftoneStretch(decoded, TargetPhotoWidth, TargetPhotoHeight,
                           PhotoCells{header.width, header.height, 1 << scale});
}

Bitmap convertResult(const std::string& bytes)
{
    JpegImage image;
    image.readData(bytes);
    Bitmap out = halftoneStretch(image.bitmap(), TargetPhotoWidth, TargetPhotoHeight);
    if (const auto& t = image.bitmap().colorInfo().toSrgb)
        for (int y = 0; y < out.height(); ++y)
            t->toSrgb(out.scanLine(y), out.scanLine(y), size_t(out.width()));
    return out;
}

Bitmap adjusted(const std::string& path, bool exact)
{
    Bitmap b;
    MemoryBudget budget(CommandMemoryBudget);
    b.assign(*adjustPhotoFile(path, {exact, false}, budget));
    return b;
}

void print(const char* name, Score s)
{
    if (std::isinf(s.psnr))
        std::printf(" %7s: identical     ", name);
    else
        std::printf(" %7s: %5.1f dB, %3d", name, s.psnr, s.worst);
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string path = argv[i];
        const std::string bytes = readFileBytes(path);
        JpegImage header;
        header.readData(bytes);
        const int scale = chooseDecodeScale(header.width(), header.height(), TargetPhotoWidth, TargetPhotoHeight,
                                            jpegcodec::sampleBlocks(bytes));

        photo::setColorManagement(true);
        const Bitmap reference = convertFirst(bytes, 0);
        const Score result = compare(convertResult(bytes), reference);
        const Score exact = compare(adjusted(path, true), reference);
        const Score fast = compare(adjusted(path, false), convertFirst(bytes, scale));
        photo::setColorManagement(false);
        const Score ignored = compare(adjusted(path, true), reference);

        std::printf("%-30s 1/%d", path.substr(path.rfind('/') + 1).c_str(), 1 << scale);
        print("result", result);
        print("exact", exact);
        print("fast", fast);
        print("ignored", ignored);
        std::printf("\n");
    }
    return 0;
}
