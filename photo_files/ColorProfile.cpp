#include "ColorProfile.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <vector>

#include <lcms2.h>

// Rendering intent: perceptual. For matrix RGB profiles (Adobe RGB, ProPhoto, cameras)
// every intent gives the same numbers. For CMYK they differ: six photos separated with
// Ghostscript's profile came back closest to the original with perceptual on average
// (27.2 dB, against 24.3 for relative colorimetric and 26.7 with black point compensation,
// which lost 6 dB on one photo). Black point compensation changes nothing for perceptual.
namespace {

constexpr cmsUInt32Number Intent = INTENT_PERCEPTUAL;

std::atomic<bool> colorManagementOn{true};
std::atomic<bool> colorThreadsOn{true};

std::string ignored(const std::string& why) { return "Colour profile ignored: " + why; }

photo::ColorInfo warn(const std::string& why) { return photo::ColorInfo{nullptr, ignored(why)}; }

// Header fields are read as plain numbers: a hostile profile may hold any value there, and
// one outside lcms's enumerations must never be loaded as one of them.
uint32_t headerField(std::span<const uint8_t> icc, size_t at)
{
    return icc.size() < at + 4
               ? 0
               : uint32_t(icc[at]) << 24 | uint32_t(icc[at + 1]) << 16 | uint32_t(icc[at + 2]) << 8 | icc[at + 3];
}

const char* spaceName(uint32_t space)
{
    switch (space) {
    case cmsSigRgbData:
        return "RGB";
    case cmsSigCmykData:
        return "CMYK";
    case cmsSigGrayData:
        return "grey";
    case cmsSigLabData:
        return "Lab";
    case cmsSigXYZData:
        return "XYZ";
    default:
        return "other";
    }
}

bool usableClass(uint32_t c)
{
    // Device links, abstract and named-colour profiles describe no photo's own colours.
    return c == cmsSigInputClass || c == cmsSigDisplayClass || c == cmsSigOutputClass || c == cmsSigColorSpaceClass;
}

cmsUInt32Number lcmsFormat(photo::ColorLayout layout)
{
    switch (layout) {
    case photo::ColorLayout::Bgr:
        return TYPE_BGR_8;
    case photo::ColorLayout::Cmyk:
        return TYPE_CMYK_8;
    case photo::ColorLayout::CmykInverted:
        return TYPE_CMYK_8_REV;
    }
    return TYPE_BGR_8;
}

// Closes an lcms profile on every way out.
struct Profile {
    cmsHPROFILE h = nullptr;
    ~Profile()
    {
        if (h)
            cmsCloseProfile(h);
    }
};

// Whether an RGB conversion leaves every value where it is, give or take one level: then
// the profile is sRGB under another name (a camera's, colord's, Ghostscript's), and
// converting would only add rounding. Greys, each primary's ramp and a grid are tried; the
// curves of such profiles are smooth, so what holds there holds in between.
bool movesNothing(cmsHTRANSFORM xform)
{
    std::vector<uint8_t> in;
    in.reserve((256 * 4 + 16 * 16 * 16) * 3);
    auto add = [&](int b, int g, int r) {
        in.push_back(uint8_t(b));
        in.push_back(uint8_t(g));
        in.push_back(uint8_t(r));
    };
    for (int v = 0; v < 256; ++v) {
        add(v, v, v);
        add(v, 0, 0);
        add(0, v, 0);
        add(0, 0, v);
    }
    for (int b = 0; b < 256; b += 17)
        for (int g = 0; g < 256; g += 17)
            for (int r = 0; r < 256; r += 17)
                add(b, g, r);
    std::vector<uint8_t> out(in.size());
    cmsDoTransform(xform, in.data(), out.data(), cmsUInt32Number(in.size() / 3));
    for (size_t i = 0; i < in.size(); ++i)
        if (std::abs(int(in[i]) - int(out[i])) > 1)
            return false;
    return true;
}

}  // namespace

namespace photo {

struct ColorTransform::Handle {
    cmsHTRANSFORM xform = nullptr;
    ~Handle()
    {
        if (xform)
            cmsDeleteTransform(xform);
    }
};

ColorTransform::ColorTransform(std::unique_ptr<Handle> handle, ColorLayout layout)
    : handle_(std::move(handle)), layout_(layout)
{
}

ColorTransform::~ColorTransform() = default;

void ColorTransform::toSrgb(const uint8_t* src, uint8_t* dst, size_t count) const noexcept
{
    // lcms counts pixels in 32 bits; rows never come near it, but a caller might.
    constexpr size_t Step = size_t(1) << 30;
    for (size_t done = 0; done < count; done += Step) {
        const size_t n = std::min(Step, count - done);
        const size_t inBytes = layout_ == ColorLayout::Bgr ? 3 : 4;
        cmsDoTransform(handle_->xform, src + done * inBytes, dst + done * 3, cmsUInt32Number(n));
    }
}

ColorInfo colorFromProfile(std::span<const uint8_t> icc, ColorLayout layout)
{
    if (icc.empty())
        return {};
    if (icc.size() > MaxProfileBytes)
        return oversizedProfile();
    Profile source{cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()))};
    if (!source.h)
        return warn("damaged");
    if (!usableClass(headerField(icc, 12)))
        return warn("not the profile of a device or a colour space");
    const uint32_t space = headerField(icc, 16);
    const uint32_t wanted = layout == ColorLayout::Bgr ? cmsSigRgbData : cmsSigCmykData;
    if (space != wanted)
        return warn(std::string("made for ") + spaceName(space) + " colours, the photo's are " + spaceName(wanted));

    Profile srgb{cmsCreate_sRGBProfile()};
    if (!srgb.h)
        return warn("no memory to use it");
    auto handle = std::make_unique<ColorTransform::Handle>();
    handle->xform = cmsCreateTransform(source.h, lcmsFormat(layout), srgb.h, TYPE_BGR_8, Intent, 0);
    if (!handle->xform)
        return warn("it cannot be converted to sRGB");
    if (layout == ColorLayout::Bgr && movesNothing(handle->xform))
        return {};
    return ColorInfo{std::make_shared<const ColorTransform>(std::move(handle), layout), {}};
}

ColorInfo colorFromBmpHeader(std::span<const uint8_t> file, uint32_t csType, uint32_t profileOffset,
                             uint32_t profileSize)
{
    constexpr uint32_t ProfileLinked = 0x4C494E4B;    // 'LINK': a file name
    constexpr uint32_t ProfileEmbedded = 0x4D424544;  // 'MBED'
    constexpr size_t InfoHeaderStart = 14;            // after the file header
    if (csType == ProfileLinked)
        return warn("it is another file, and a photo never makes this program open one");
    if (csType != ProfileEmbedded)
        return {};  // sRGB, the system's colours, or calibration fields: sRGB by convention
    if (profileSize > MaxProfileBytes)
        return oversizedProfile();
    const uint64_t start = InfoHeaderStart + uint64_t(profileOffset);
    if (profileSize == 0)
        return warn("empty");
    if (start + profileSize > file.size())
        return warn("it lies past the end of the file");
    return colorFromProfile(file.subspan(size_t(start), profileSize), ColorLayout::Bgr);
}

ColorInfo brokenProfileChunks() { return warn("parts of it are missing"); }
ColorInfo oversizedProfile() { return warn("larger than 4 MB"); }

void setColorManagement(bool on) { colorManagementOn.store(on); }
bool colorManagement() { return colorManagementOn.load(); }

void setColorThreads(bool on) { colorThreadsOn.store(on); }
bool colorThreads() { return colorThreadsOn.load(); }

}  // namespace photo
