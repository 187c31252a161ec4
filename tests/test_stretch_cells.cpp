// halftoneStretch over cells: each source pixel a block of a larger photo, as a JPEG decoded
// at 1/2, 1/4 or 1/8 gives them.
#include "Bitmap.h"
#include "Exceptions.h"
#include "HalftoneStretch.h"
#include "TestSupport.h"

#include <cstring>
#include <random>
#include <vector>

using namespace photo;
using namespace testsupport;

namespace {

Bitmap randomCells(int w, int h, int bits, unsigned seed)
{
    std::mt19937 rng(seed);
    Bitmap b;
    b.create(w, h, bits);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < b.stride(); ++i)
            b.scanLine(y)[i] = uint8_t(rng());
    if (bits == 8) {
        std::vector<Bgr> palette(256);
        for (size_t i = 0; i < palette.size(); ++i)
            palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
        b.setColorTable(palette);
    }
    return b;
}

// The photo the cells stand for: each cell repeated over its block, the last row and
// column of blocks cut to the photo's size.
Bitmap photoOfCells(const Bitmap& cells, int width, int height, int cell)
{
    Bitmap photo;
    photo.create(width, height, 24);
    std::vector<uint8_t> row(size_t(cells.width()) * 3);
    for (int y = 0; y < height; ++y) {
        cells.readRowBgr(y / cell, row.data());
        for (int x = 0; x < width; ++x)
            std::memcpy(photo.scanLine(y) + 3 * x, &row[size_t(x / cell) * 3], 3);
    }
    return photo;
}

bool samePixels(const Bitmap& a, const Bitmap& b)
{
    if (a.width() != b.width() || a.height() != b.height() || a.bitCount() != b.bitCount())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.scanLine(y), b.scanLine(y), size_t(a.width()) * 3) != 0)
            return false;
    return true;
}

}  // namespace

// Averaging over the cells gives exactly the area average of the photo they stand for,
// partial cells at the right and bottom included.
TEST(HalftoneStretchCells, EqualsTheAreaAverageOfThePhotoTheyStandFor)
{
    struct Case {
        const char* desc;
        int width, height, cell, bits;
    };
    const Case cases[] = {
        {"half_size_partial_cells", 1111, 1405, 2, 24}, {"eighth_size_partial_cells", 883, 1123, 8, 24},
        {"quarter_size_whole_cells", 880, 1120, 4, 24}, {"cells_fewer_than_outputs_wide", 500, 150, 8, 24},
        {"greyscale_palette", 1001, 999, 4, 8},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const Bitmap cells =
            randomCells((c.width + c.cell - 1) / c.cell, (c.height + c.cell - 1) / c.cell, c.bits, seed++);
        const Bitmap viaCells = halftoneStretch(cells, 110, 140, PhotoCells{c.width, c.height, c.cell});
        const Bitmap viaPhoto = halftoneStretch(photoOfCells(cells, c.width, c.height, c.cell), 110, 140);
        EXPECT_TRUE(samePixels(viaCells, viaPhoto));
    }
}

TEST(HalftoneStretchCells, CellsThatDoNotCoverThePhotoAreRefused)
{
    const Bitmap cells = randomCells(13, 13, 24, 7);
    for (const PhotoCells& wrong : {PhotoCells{100, 200, 8}, PhotoCells{120, 100, 8}, PhotoCells{96, 100, 8}}) {
        EXPECT_THROW(halftoneStretch(cells, 110, 140, wrong), InvalidOperationError)
            << wrong.width << "x" << wrong.height;
    }
    EXPECT_NO_THROW(halftoneStretch(cells, 110, 140, PhotoCells{97, 104, 8}));
}
