// Reads any bytes as an embedded colour profile, for RGB and for both CMYK storages, and
// converts pixels with whatever conversion comes out. A bad profile must give a warning,
// never a crash, a hang or a leak.
#include "ColorProfile.h"

#include <array>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> icc(data, size);
    for (auto layout : {photo::ColorLayout::Bgr, photo::ColorLayout::Cmyk, photo::ColorLayout::CmykInverted}) {
        const photo::ColorInfo info = photo::colorFromProfile(icc, layout);
        if (info.toSrgb && !info.warning.empty())
            std::abort();  // a profile is either used or ignored with a reason
        if (info.toSrgb) {
            std::array<uint8_t, 4 * 64> in{};
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = uint8_t(i * 37);
            std::array<uint8_t, 3 * 64> out{};
            info.toSrgb->toSrgb(in.data(), out.data(), 64);
        }
    }
    return 0;
}
