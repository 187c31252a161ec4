/*
 * Keeps a bitmap's pixels, palette, masks and file details in one Store that copies share. A write
 * goes through detach, which clones a shared Store and drops the RLE file bytes. create checks the
 * size in 64 bits and charges it against the memory budget before allocating. readRowBgr expands
 * every depth to blue-green-red bytes, and convertTo24 builds on it. assign shares the Store of
 * any graphic that exposes pixels.
 */
#include "Bitmap.h"

#include "Exceptions.h"
#include "FileFormatRegistry.h"
#include "MemoryBudget.h"
#include "PixelBuffer.h"
#include "PixelLayout.h"

#include <cstring>

namespace photo {

struct Bitmap::Store {
    int width = 0;
    int height = 0;
    int bitCount = 0;
    int stride = 0;
    PixelBuffer pixels;  // top-down rows
    std::vector<Bgr> colorTable;
    bool bitFields = false;
    std::array<uint32_t, 3> masks{};
    bool os2 = false;
    std::string rleBytes;
    MemoryCharge charge;  // the pixels, against the memory budget of the photo in hand
    photo::ColorInfo color;
};

namespace {

// Position and width of a contiguous mask, for scaling a field to 8 bits.
struct MaskField {
    int shift = 0;
    int bits = 0;
};

// Counts the zero bits below the lowest set bit, then the run of set bits: 0x03E0 gives shift 5
// and bits 5. A zero mask gives 0 and 0, so extract returns 0. Only the lowest run of a split mask
// is counted.
MaskField fieldOf(uint32_t mask)
{
    MaskField f;
    if (mask == 0)
        return f;
    while (!(mask & 1u)) {
        mask >>= 1;
        ++f.shift;
    }
    while (mask & 1u) {
        mask >>= 1;
        ++f.bits;
    }
    return f;
}

uint8_t extract(uint32_t pixel, MaskField f)
{
    if (f.bits == 0)
        return 0;
    // A 32-bit field takes the full mask, since 1u << 32 would be undefined.
    uint32_t v = (pixel >> f.shift) & ((f.bits >= 32) ? 0xFFFFFFFFu : ((1u << f.bits) - 1));
    // A field of 8 or more bits keeps its top 8 bits. A narrower field is scaled with rounding, so
    // 5-bit 31 gives (31*255+15)/31 = 255 and 16 gives 132.
    if (f.bits >= 8)
        return uint8_t(v >> (f.bits - 8));
    // Scale up so that a full field gives 255.
    return uint8_t((v * 255 + ((1u << f.bits) - 1) / 2) / ((1u << f.bits) - 1));
}

}  // namespace

Bitmap::Bitmap() : store_(std::make_shared<Store>()) {}
Bitmap::~Bitmap() = default;

int Bitmap::width() const { return store_->width; }
int Bitmap::height() const { return store_->height; }
int Bitmap::bitCount() const { return store_->bitCount; }
int Bitmap::stride() const { return store_->stride; }
const void* Bitmap::storeId() const { return store_.get(); }
bool Bitmap::readFromOs2() const { return store_->os2; }
const std::string& Bitmap::rleFileBytes() const { return store_->rleBytes; }
void Bitmap::setReadFromOs2(bool os2)
{
    detach();
    store_->os2 = os2;
}

void Bitmap::setRleFileBytes(std::string bytes)
{
    detach();
    store_->rleBytes = std::move(bytes);
}

const photo::ColorInfo& Bitmap::colorInfo() const { return store_->color; }
// A shared Store is cloned here too, but the RLE bytes are left in place.
void Bitmap::setColorInfo(photo::ColorInfo info)
{
    // Not detach(): RLE file bytes hold the same profile, so they still match.
    if (store_.use_count() > 1)
        store_ = std::make_shared<Store>(*store_);
    store_->color = std::move(info);
}

const std::vector<Bgr>& Bitmap::colorTable() const { return store_->colorTable; }
bool Bitmap::hasBitFields() const { return store_->bitFields; }
std::array<uint32_t, 3> Bitmap::bitFields() const { return store_->masks; }

void Bitmap::detach()
{
    if (store_.use_count() > 1)
        store_ = std::make_shared<Store>(*store_);
    // A bitmap that is written to no longer matches the file bytes it was read from.
    store_->rleBytes.clear();
}

void Bitmap::create(int w, int h, int bitCount)
{
    if (!isBitmapDepth(bitCount))
        throw InvalidGraphicError(msg::InvalidBitmap);
    if (w < 0 || h < 0)
        throw InvalidGraphicError(msg::InvalidBitmap);
    // rowBytes pads each row to a multiple of 4 bytes: 3 pixels at 24 bits take 9 bytes, stored in
    // 12.
    const uint64_t bytesPerRow = rowBytes(uint64_t(w), bitCount);
    if (bytesPerRow * uint64_t(h) > MaxPixelBytes)
        throw OutOfResourcesError(msg::OutOfResources);
    auto store = std::make_shared<Store>();
    // With w or h of 0, the fresh Store stays empty, with bitCount and stride 0 and no memory
    // charged.
    if (w > 0 && h > 0) {
        store->width = w;
        store->height = h;
        store->bitCount = bitCount;
        store->stride = int(bytesPerRow);
        store->charge = chargeMemory(bytesPerRow * uint64_t(h));
        try {
            store->pixels = PixelBuffer(size_t(store->stride) * size_t(h));
        } catch (const std::bad_alloc&) {
            throw OutOfResourcesError(msg::OutOfResources);
        }
    }
    // store_ is replaced only once everything above has succeeded, so a throw leaves this bitmap
    // and any copies sharing its old Store unchanged.
    store_ = std::move(store);
}

// The const overload never detaches, so reading through it keeps the Store shared and the RLE
// bytes intact.
const uint8_t* Bitmap::scanLine(int y) const { return store_->pixels.data() + size_t(y) * size_t(store_->stride); }

uint8_t* Bitmap::scanLine(int y)
{
    detach();
    return store_->pixels.data() + size_t(y) * size_t(store_->stride);
}

void Bitmap::setColorTable(std::vector<Bgr> table)
{
    // Entries past 256 are cut off, since no index at 8 bits or fewer can reach them.
    if (table.size() > 256)
        table.resize(256);
    detach();
    store_->colorTable = std::move(table);
}

void Bitmap::setBitFields(const std::array<uint32_t, 3>& masks)
{
    detach();
    store_->bitFields = true;
    store_->masks = masks;
}

void Bitmap::readRowBgr(int y, uint8_t* dst) const
{
    const Store& s = *store_;
    const uint8_t* src = scanLine(y);
    // Offsets in size_t: three bytes a pixel outgrow an int long before a width does.
    const size_t w = size_t(s.width);
    const auto& table = s.colorTable;
    // A palette index past the table gives black, never a read out of bounds.
    auto putIndex = [&](uint8_t* out, unsigned index) {
        if (index < table.size()) {
            out[0] = table[index].b;
            out[1] = table[index].g;
            out[2] = table[index].r;
        } else {
            out[0] = out[1] = out[2] = 0;
        }
    };
    // At 1 bit the leftmost pixel is the byte's top bit (x = 9 reads byte 1, bit 6); at 4 bits the
    // high nibble comes first.
    switch (s.bitCount) {
    case 1:
        for (size_t x = 0; x < w; ++x)
            putIndex(dst + 3 * x, (src[x >> 3] >> (7 - (x & 7))) & 1u);
        break;
    case 4:
        for (size_t x = 0; x < w; ++x)
            putIndex(dst + 3 * x, (x & 1) ? (src[x >> 1] & 0x0Fu) : (src[x >> 1] >> 4));
        break;
    case 8:
        for (size_t x = 0; x < w; ++x)
            putIndex(dst + 3 * x, src[x]);
        break;
    case 16: {
        // Without masks, 16-bit pixels read as 5-5-5 with the top bit ignored.
        const auto m = s.bitFields ? s.masks : std::array<uint32_t, 3>{0x7C00, 0x03E0, 0x001F};
        const MaskField r = fieldOf(m[0]), g = fieldOf(m[1]), b = fieldOf(m[2]);
        for (size_t x = 0; x < w; ++x) {
            const uint32_t p = uint32_t(src[2 * x]) | (uint32_t(src[2 * x + 1]) << 8);
            dst[3 * x] = extract(p, b);
            dst[3 * x + 1] = extract(p, g);
            dst[3 * x + 2] = extract(p, r);
        }
        break;
    }
    case 24:
        std::memcpy(dst, src, w * 3);
        break;
    case 32:
        // Plain 32-bit pixels are B-G-R-x; the fourth byte is dropped.
        if (!s.bitFields) {
            for (size_t x = 0; x < w; ++x) {
                dst[3 * x] = src[4 * x];
                dst[3 * x + 1] = src[4 * x + 1];
                dst[3 * x + 2] = src[4 * x + 2];
            }
        } else {
            const MaskField r = fieldOf(s.masks[0]), g = fieldOf(s.masks[1]), b = fieldOf(s.masks[2]);
            for (size_t x = 0; x < w; ++x) {
                uint32_t p;
                std::memcpy(&p, src + 4 * x, 4);
                dst[3 * x] = extract(p, b);
                dst[3 * x + 1] = extract(p, g);
                dst[3 * x + 2] = extract(p, r);
            }
        }
        break;
    // An empty bitmap (bitCount 0) writes nothing to dst.
    default:
        break;
    }
}

void Bitmap::convertTo24()
{
    if (empty() || (bitCount() == 24))
        return;
    Bitmap converted;
    converted.create(width(), height(), 24);
    for (int y = 0; y < height(); ++y)
        readRowBgr(y, converted.scanLine(y));
    // The OS/2 flag and the colour information carry over; the RLE bytes and colour table do not,
    // since 24-bit pixels need neither.
    converted.store_->os2 = store_->os2;
    converted.store_->color = store_->color;
    store_ = std::move(converted.store_);
}

void Bitmap::assign(const Graphic& source)
{
    if (const Bitmap* pixels = source.pixels()) {
        // Shares the source's Store rather than copying it; a later write to either bitmap
        // detaches.
        store_ = pixels->store_;
        return;
    }
    throw ConvertError(
        msg::cannotAssign(FileFormatRegistry::kindTag(source.kind()), FileFormatRegistry::kindTag(kind())));
}

}  // namespace photo
