#pragma once

// Embedded colour profiles (ICC) and the conversion of a photo's pixels into sRGB, on
// LittleCMS 2. A photo without a profile is sRGB by convention and is never touched; so is
// one whose profile is sRGB under another name, so that such photos stay byte-identical.
// A profile that cannot be used (damaged, too large, for other colours) is ignored with a
// warning: the photo is then shown as it would be without it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace photo {

// Larger embedded profiles are ignored unread. Real ones stay far below it (Ghostscript's
// CMYK profile is 183 KB); a JPEG file could carry up to 255 x 64 KB.
inline constexpr size_t MaxProfileBytes = size_t(4) << 20;

// How the pixels handed to a conversion are stored.
enum class ColorLayout : uint8_t {
    Bgr,           // 3 bytes a pixel: blue, green, red, as bitmap rows hold them
    Cmyk,          // 4 bytes a pixel: 255 is full ink
    CmykInverted,  // 4 bytes a pixel: 0 is full ink (Adobe's CMYK JPEG files)
};

// A conversion of one photo's pixels into sRGB, made from its profile. Immutable: copies
// of a bitmap share it, and several threads may convert with it at once.
class ColorTransform {
public:
    struct Handle;
    explicit ColorTransform(std::unique_ptr<Handle> handle, ColorLayout layout);
    ~ColorTransform();
    ColorTransform(const ColorTransform&) = delete;
    ColorTransform& operator=(const ColorTransform&) = delete;

    ColorLayout layout() const { return layout_; }
    // Converts `count` pixels of the input layout at src into blue, green, red at dst.
    // For Bgr, src and dst may be the same row.
    void toSrgb(const uint8_t* src, uint8_t* dst, size_t count) const noexcept;

private:
    std::unique_ptr<Handle> handle_;
    ColorLayout layout_;
};

// What a photo file says about the colours of its pixels.
struct ColorInfo {
    // The conversion still to be applied when the pixels are shown or adjusted; null when
    // they are sRGB already (or are treated so).
    std::shared_ptr<const ColorTransform> toSrgb;
    // Non-empty when the file had a profile that was not used: why (no full stop).
    std::string warning;
};

// The conversion for pixels of `layout` described by an embedded profile. An empty
// profile gives nothing; an RGB profile equivalent to sRGB gives nothing either (its
// conversion would move no value by more than one level). Never throws for bad bytes.
ColorInfo colorFromProfile(std::span<const uint8_t> icc, ColorLayout layout);

// The colours of a BMP file with a version-5 header: its colour space type and, for an
// embedded profile, where the profile lies (offset from the start of the information
// header) and its size. A linked profile (a file name) is never opened.
ColorInfo colorFromBmpHeader(std::span<const uint8_t> file, uint32_t csType, uint32_t profileOffset,
                             uint32_t profileSize);

// Why a JPEG file's profile chunks were not put together (a chunk missing or repeated).
ColorInfo brokenProfileChunks();
ColorInfo oversizedProfile();

// Colour management for the whole process, on by default. Off, the readers do not look at
// profiles at all and every photo gives the numbers it stores, as before profiles were read.
// Set once at start, before any photo is read.
void setColorManagement(bool on);
bool colorManagement();

// Whether a photo's colour work may take a thread beside the one decoding it (on by
// default): preparing the conversion while the rows decode, converting a large decode in two
// halves. Off where every core already decodes a photo of its own, where it only adds
// switching.
void setColorThreads(bool on);
bool colorThreads();

}  // namespace photo
