#pragma once

#include "ColorProfile.h"
#include "Graphic.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace photo {

struct Bgr {
    uint8_t b = 0, g = 0, r = 0;
    friend bool operator==(const Bgr&, const Bgr&) = default;
};

// A device-independent bitmap: 1, 4 or 8 bits per pixel with a colour table, or 16, 24
// or 32 bits per pixel without one (optionally with bit-field masks at 16 and 32). Rows are
// held top-down in memory, each padded to a multiple of 4 bytes; 24-bit pixels are blue,
// green, red. Copies share one pixel store until one of them is written to.
class Bitmap : public Graphic {
public:
    // Largest pixel store a bitmap may allocate; larger sizes fail with OutOfResourcesError.
    static constexpr uint64_t MaxPixelBytes = uint64_t(1) << 30;

    Bitmap();
    ~Bitmap() override;
    // Copies share the pixel store (moves copy too, so no bitmap is ever left without one).
    Bitmap(const Bitmap&) = default;
    Bitmap& operator=(const Bitmap&) = default;

    GraphicKind kind() const override { return GraphicKind::Bitmap; }
    const Bitmap* pixels() const override { return this; }
    int width() const override;
    int height() const override;
    bool empty() const override { return width() == 0 || height() == 0; }
    // Bitmap from bitmap shares the store; bitmap from JPEG image decodes the source first;
    // any other kind throws ConvertError ("Cannot assign a Icon to a Bitmap").
    void assign(const Graphic& source) override;
    void readData(std::string data) override;  // a BMP file
    void writeData(ByteSink& out) override;    // a BMP file
    std::unique_ptr<Graphic> newEmpty() const override { return std::make_unique<Bitmap>(); }

    // Replaces the pixels by a new w x h store of the given depth (1, 4, 8, 16, 24, 32),
    // every byte zero, the colour table empty. Checks the size in 64 bits before
    // allocating; too large throws OutOfResourcesError. w or h of 0 gives an empty bitmap.
    void create(int w, int h, int bitCount);

    int bitCount() const;                  // 0 when empty
    int stride() const;                    // bytes per row, a multiple of 4
    const uint8_t* scanLine(int y) const;  // y = 0 is the top row
    uint8_t* scanLine(int y);              // takes a private copy of a shared store first
    // Reading pixels through a non-const bitmap: never copies the store and keeps the file's
    // RLE bytes, which any write to the pixels drops.
    const uint8_t* constScanLine(int y) const { return scanLine(y); }

    const std::vector<Bgr>& colorTable() const;
    void setColorTable(std::vector<Bgr> table);  // at most 256 entries

    // Bit-field masks for 16 and 32 bits per pixel (red, green, blue); empty when the
    // format is the plain one (5-5-5 at 16 bits, B-G-R-x at 32 bits).
    bool hasBitFields() const;
    std::array<uint32_t, 3> bitFields() const;
    void setBitFields(const std::array<uint32_t, 3>& masks);

    // The row as blue, green, red bytes (3 * width), whatever the format.
    void readRowBgr(int y, uint8_t* dst) const;
    // Converts the pixels to 24 bits per pixel in place (no change when already 24-bit).
    void convertTo24();

    bool readFromOs2() const;  // written back with a 12-byte header
    // The file bytes of a run-length-encoded BMP file this bitmap was read from, written
    // back unchanged; empty otherwise.
    const std::string& rleFileBytes() const;
    // Set by the BMP reader after the pixels are in place (any later write to the pixels
    // drops the RLE bytes again).
    void setReadFromOs2(bool os2);
    void setRleFileBytes(std::string bytes);

    // What the file said about the colours of these pixels. The pixels stay as stored;
    // drawing and the adjust step convert what they use. Written files carry no profile.
    const photo::ColorInfo& colorInfo() const;
    void setColorInfo(photo::ColorInfo info);

    // The store is shared with copies; exposed for tests of sharing.
    const void* storeId() const;

private:
    struct Store;
    std::shared_ptr<Store> store_;
    void detach();
};

}  // namespace photo
