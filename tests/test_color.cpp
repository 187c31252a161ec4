// Embedded colour profiles: photos whose numbers mean other colours than sRGB are shown and
// adjusted in their true colours; photos without a profile, with an sRGB one or in grey are
// untouched; bad profiles are ignored with a warning. Fixtures are made here with LittleCMS
// and libjpeg, from one plain sRGB photo, plus real profiles from Debian's colord-data and
// libgs-common.
#include "Adjust.h"
#include "Bitmap.h"
#include "CliProcess.h"
#include "ColorProfile.h"
#include "ColorStretch.h"
#include "GraphicPainter.h"
#include "HalftoneStretch.h"
#include "JpegImage.h"
#include "PhotoPipeline.h"
#include "TestSupport.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include <jpeglib.h>
#include <lcms2.h>

using namespace photo;
using namespace testsupport;

namespace {

const char* const Colord = "/usr/share/color/icc/colord/";
const char* const Ghostscript = "/usr/share/color/icc/ghostscript/";

// ---- profiles ---------------------------------------------------------------------------

QByteArray saveProfile(cmsHPROFILE h)
{
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(h, nullptr, &size);
    QByteArray bytes(qsizetype(size), '\0');
    cmsSaveProfileToMem(h, bytes.data(), &size);
    cmsCloseProfile(h);
    return bytes;
}

QByteArray systemProfile(const QString& path)
{
    const QByteArray bytes = readFile(path);
    if (bytes.isEmpty())
        ADD_FAILURE() << path.toStdString() << " missing: run scripts/install-deps.sh (colord-data, libgs-common)";
    return bytes;
}

QString colord(const char* name) { return QString::fromUtf8(Colord) + name; }
QString ghostscript(const char* name) { return QString::fromUtf8(Ghostscript) + name; }

cmsToneCurve* srgbCurve()
{
    const double params[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, params);
}

// sRGB in every way but one: what the red channel holds is the green primary and the other
// way round. A photo stored with red and green swapped looks right through it.
QByteArray swappedProfile()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries{{0.30, 0.60, 1}, {0.64, 0.33, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* curve = srgbCurve();
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saveProfile(h);
}

// Adobe RGB (1998) as its definition gives it: wider greens, a pure 2.2 gamma.
QByteArray adobeProfileMadeHere()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 563.0 / 256);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return saveProfile(h);
}

// ---- the plain photo and its copies in other colour spaces ------------------------------

constexpr int PhotoW = 330, PhotoH = 420;  // three times the target each way

// Smooth shading, saturated patches, one-pixel lines and a dark corner.
Bitmap plainPhoto()
{
    Bitmap b;
    b.create(PhotoW, PhotoH, 24);
    for (int y = 0; y < PhotoH; ++y) {
        uint8_t* row = b.scanLine(y);
        for (int x = 0; x < PhotoW; ++x) {
            uint8_t* p = row + 3 * x;
            p[0] = uint8_t(40 + 160 * x / PhotoW);
            p[1] = uint8_t(30 + 180 * y / PhotoH);
            p[2] = uint8_t(200 - 150 * x / PhotoW);
            if (y < 100 && x < 110) {  // saturated patches
                static const uint8_t patches[4][3] = {{20, 30, 220}, {40, 200, 60}, {210, 60, 30}, {30, 200, 230}};
                const uint8_t* c = patches[(x / 55) + 2 * (y / 50)];
                p[0] = c[0], p[1] = c[1], p[2] = c[2];
            }
            if (y >= 320 && x >= 230)  // dark corner with faint detail
                p[0] = p[1] = p[2] = uint8_t(4 + (x + y) % 7);
            if (x >= 120 && x < 220 && y >= 150 && y < 250 && (x % 2 == 0))  // fine lines
                p[0] = p[1] = p[2] = 250;
        }
    }
    return b;
}

// The photo's pixels converted from sRGB into the profile's space (4 bytes a pixel for CMYK,
// inverted as Adobe stores it when asked), as a raw-converter or print shop would.
std::vector<uint8_t> convertedPixels(const Bitmap& pic, const QByteArray& icc, cmsUInt32Number format)
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE target = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_BGR_8, target, format, INTENT_PERCEPTUAL, 0);
    const size_t channels = T_CHANNELS(format) + T_EXTRA(format);
    std::vector<uint8_t> out(size_t(pic.width()) * size_t(pic.height()) * channels);
    for (int y = 0; y < pic.height(); ++y)
        cmsDoTransform(t, pic.scanLine(y), out.data() + size_t(y) * size_t(pic.width()) * channels,
                       cmsUInt32Number(pic.width()));
    cmsDeleteTransform(t);
    cmsCloseProfile(target);
    cmsCloseProfile(srgb);
    return out;
}

std::vector<uint8_t> bgrPixels(const Bitmap& pic)
{
    std::vector<uint8_t> out(size_t(pic.width()) * size_t(pic.height()) * 3);
    for (int y = 0; y < pic.height(); ++y)
        pic.readRowBgr(y, out.data() + size_t(y) * size_t(pic.width()) * 3);
    return out;
}

std::vector<uint8_t> swapRedGreen(std::vector<uint8_t> bgr)
{
    for (size_t i = 0; i < bgr.size(); i += 3)
        std::swap(bgr[i + 1], bgr[i + 2]);
    return bgr;
}

// ---- containers -------------------------------------------------------------------------

// APP2 ICC_PROFILE chunks as the format has them; `chunk` bytes of profile each. A hook may
// spoil the chunk list (sequence numbers, counts) to make broken files.
struct IccChunk {
    int seq, count;
    QByteArray data;
};
using ChunkHook = std::function<void(std::vector<IccChunk>&)>;

std::vector<IccChunk> iccChunks(const QByteArray& icc, qsizetype chunk)
{
    std::vector<IccChunk> chunks;
    const int count = int((icc.size() + chunk - 1) / chunk);
    for (int i = 0; i < count; ++i)
        chunks.push_back({i + 1, count, icc.mid(i * chunk, chunk)});
    return chunks;
}

// A JPEG file of `components` (1, 3 or 4) from interleaved samples, with ICC chunks.
QByteArray jpegFile(const std::vector<uint8_t>& samples, int components, bool adobeCmyk,
                    std::vector<IccChunk> chunks = {})
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = PhotoW;
    c.image_height = PhotoH;
    c.input_components = components;
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_EXT_BGR : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 98, TRUE);
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;  // no chroma averaging
    c.write_Adobe_marker = adobeCmyk ? TRUE : FALSE;
    jpeg_start_compress(&c, TRUE);
    for (const IccChunk& k : chunks) {
        QByteArray marker("ICC_PROFILE", 12);
        marker.append(char(k.seq)).append(char(k.count)).append(k.data);
        jpeg_write_marker(&c, JPEG_APP0 + 2, reinterpret_cast<const JOCTET*>(marker.constData()),
                          unsigned(marker.size()));
    }
    std::vector<uint8_t> row(size_t(PhotoW) * size_t(components));
    while (c.next_scanline < c.image_height) {
        const uint8_t* src = samples.data() + size_t(c.next_scanline) * row.size();
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = adobeCmyk ? uint8_t(255 - src[i]) : src[i];
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    std::free(buffer);
    return out;
}

enum : uint32_t { CsSrgb = 0x73524742, CsLinked = 0x4C494E4B, CsEmbedded = 0x4D424544 };

// A 24-bit BMP file with a version-5 header; `profile` follows the pixels (embedded) or is
// a file name (linked). profileOffset 0: where it really lies.
QByteArray bmpV5(const std::vector<uint8_t>& bgr, uint32_t csType, const QByteArray& profile,
                 uint32_t profileOffset = 0)
{
    const uint32_t stride = (PhotoW * 3 + 3) & ~3u;
    const uint32_t imageSize = stride * PhotoH;
    QByteArray out;
    auto u16 = [&](uint16_t v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    auto u32 = [&](uint32_t v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    out.append("BM", 2);
    u32(14 + 124 + imageSize + uint32_t(profile.size()));
    u32(0);
    u32(14 + 124);
    u32(124);
    u32(PhotoW);
    u32(PhotoH);
    u16(1);
    u16(24);
    u32(0);  // BI_RGB
    u32(imageSize);
    u32(2835), u32(2835), u32(0), u32(0);
    for (int i = 0; i < 4; ++i)
        u32(0);  // masks
    u32(csType);
    for (int i = 0; i < 12; ++i)
        u32(0);  // endpoints and gammas
    u32(4);      // LCS_GM_IMAGES
    u32(profile.isEmpty() ? 0 : profileOffset ? profileOffset : 124 + imageSize);
    u32(uint32_t(profile.size()));
    u32(0);
    for (int y = PhotoH - 1; y >= 0; --y) {
        out.append(reinterpret_cast<const char*>(bgr.data()) + size_t(y) * PhotoW * 3, PhotoW * 3);
        out.append(QByteArray(qsizetype(stride - PhotoW * 3), '\0'));
    }
    return out.append(profile);
}

// ---- running it -------------------------------------------------------------------------

struct Adjusted {
    Bitmap pixels;
    QByteArray jpeg;  // the file the command and the program save
    std::string warning;
};

// The command's path at full size, which is also the program's adjust.
Adjusted adjustFile(const QByteArray& bytes, const char* ext, bool colorManagement = true)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.") + ext);
    writeFile(path, bytes);
    photo::setColorManagement(colorManagement);
    Adjusted a;
    MemoryBudget budget(CommandMemoryBudget);
    ReadWarnings warnings;
    auto adjusted = adjustPhotoFile(nameBytes(path), {true, false}, budget, &warnings);
    a.warning = warnings.empty() ? std::string() : warnings.summary();
    photo::setColorManagement(true);
    a.pixels.assign(*adjusted);
    a.jpeg = toQ(encodeAdjusted(*adjusted, false));
    return a;
}

double psnr(const Bitmap& a, const Bitmap& b)
{
    std::vector<uint8_t> ra(size_t(a.width()) * 3), rb(ra.size());
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        a.readRowBgr(y, ra.data());
        b.readRowBgr(y, rb.data());
        for (size_t i = 0; i < ra.size(); ++i)
            sum += double((int(ra[i]) - int(rb[i])) * (int(ra[i]) - int(rb[i])));
    }
    const double mse = sum / double(ra.size() * size_t(a.height()));
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

int largestDifference(const Bitmap& a, const Bitmap& b)
{
    EXPECT_EQ(a.width(), b.width());
    EXPECT_EQ(a.height(), b.height());
    std::vector<uint8_t> ra(size_t(a.width()) * 3), rb(ra.size());
    int worst = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        a.readRowBgr(y, ra.data());
        b.readRowBgr(y, rb.data());
        for (size_t i = 0; i < ra.size(); ++i)
            worst = std::max(worst, std::abs(int(ra[i]) - int(rb[i])));
    }
    return worst;
}

const Bitmap& plain()
{
    static const Bitmap pic = plainPhoto();
    return pic;
}

// What the plain photo itself gives, per container: the measure of "true colours".
const Bitmap& plainAdjusted(bool bmp)
{
    static const Bitmap fromBmp = adjustFile(bmpV5(bgrPixels(plain()), CsSrgb, {}), "bmp").pixels;
    static const Bitmap fromJpeg = adjustFile(jpegFile(bgrPixels(plain()), 3, false), "jpg").pixels;
    return bmp ? fromBmp : fromJpeg;
}

// ---- the table --------------------------------------------------------------------------

enum class Expect {
    Untouched,   // byte-identical to colour management off, no warning
    TrueColour,  // within `tolerance` of the plain photo's own result, unlike the raw numbers
    Ignored,     // byte-identical to colour management off, with a warning
};

struct Case {
    const char* desc;
    std::function<QByteArray()> file;
    bool bmp;
    Expect expect;
    int tolerance = 0;
    // TrueColour: the sRGB pixels the file should look like; the plain photo when empty.
    std::function<std::vector<uint8_t>()> truth = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.desc; }

class EmbeddedProfile : public ::testing::TestWithParam<Case> {};

TEST_P(EmbeddedProfile, GivesTheColoursItShould)
{
    const Case& c = GetParam();
    const QByteArray bytes = c.file();
    ASSERT_FALSE(bytes.isEmpty());
    const char* ext = c.bmp ? "bmp" : "jpg";
    const Adjusted on = adjustFile(bytes, ext);
    const Adjusted off = adjustFile(bytes, ext, false);
    EXPECT_TRUE(off.warning.empty()) << "off, profiles are not even looked at";
    switch (c.expect) {
    case Expect::Untouched:
        EXPECT_EQ(on.jpeg, off.jpeg);
        EXPECT_EQ(on.warning, "");
        break;
    case Expect::TrueColour: {
        const Bitmap truth = c.truth ? adjustFile(bmpV5(c.truth(), CsSrgb, {}), "bmp").pixels : plainAdjusted(c.bmp);
        EXPECT_LE(largestDifference(on.pixels, truth), c.tolerance);
        EXPECT_GT(largestDifference(off.pixels, truth), 3 * c.tolerance) << "fixture too weak";
        EXPECT_EQ(on.warning, "");
        break;
    }
    case Expect::Ignored:
        EXPECT_EQ(on.jpeg, off.jpeg);
        EXPECT_EQ(on.warning.rfind("Colour profile ignored: ", 0), 0u) << on.warning;
        break;
    }
}

QByteArray rgbJpeg(const QByteArray& icc, const ChunkHook& hook = {}, qsizetype chunk = 60000)
{
    std::vector<IccChunk> chunks = iccChunks(icc, chunk);
    if (hook)
        hook(chunks);
    return jpegFile(bgrPixels(plain()), 3, false, chunks);
}

// The plain photo converted into the profile's RGB space and stored with the profile.
QByteArray taggedJpeg(const QByteArray& icc, qsizetype chunk = 60000)
{
    return jpegFile(convertedPixels(plain(), icc, TYPE_BGR_8), 3, false, iccChunks(icc, chunk));
}

QByteArray cmykJpeg(const QByteArray& icc, bool adobe, const QByteArray& embedded)
{
    return jpegFile(convertedPixels(plain(), icc, TYPE_CMYK_8), 4, adobe, iccChunks(embedded, 60000));
}

// What a colour-managed viewer shows of the CMYK pixels cmykJpeg stores.
std::vector<uint8_t> cmykTruth()
{
    const QByteArray icc = systemProfile(ghostscript("default_cmyk.icc"));
    const std::vector<uint8_t> cmyk = convertedPixels(plain(), icc, TYPE_CMYK_8);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE source = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    cmsHTRANSFORM t = cmsCreateTransform(source, TYPE_CMYK_8, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
    std::vector<uint8_t> bgr(cmyk.size() / 4 * 3);
    cmsDoTransform(t, cmyk.data(), bgr.data(), cmsUInt32Number(cmyk.size() / 4));
    cmsDeleteTransform(t);
    cmsCloseProfile(source);
    cmsCloseProfile(srgb);
    return bgr;
}

QByteArray greyJpeg(const QByteArray& icc)
{
    std::vector<uint8_t> grey;
    const std::vector<uint8_t> bgr = bgrPixels(plain());
    for (size_t i = 0; i < bgr.size(); i += 3)
        grey.push_back(bgr[i + 1]);
    return jpegFile(grey, 1, false, iccChunks(icc, 60000));
}

// Where the linked-profile case points: a real profile that would swap red and green back.
QString linkedProfilePath()
{
    static const QString path = [] {
        const QString p = QDir::temp().filePath(QStringLiteral("photoadjust-test-linked.icc"));
        writeFile(p, swappedProfile());
        return p;
    }();
    return path;
}

const Case cases[] = {
    // Nothing changes without a profile, with an sRGB one, or for grey photos.
    {"jpeg_untagged", [] { return rgbJpeg({}); }, false, Expect::Untouched},
    {"jpeg_srgb_colord", [] { return rgbJpeg(systemProfile(colord("sRGB.icc"))); }, false, Expect::Untouched},
    {"jpeg_srgb_ghostscript", [] { return rgbJpeg(systemProfile(ghostscript("srgb.icc"))); }, false, Expect::Untouched},
    {"jpeg_srgb_littlecms", [] { return rgbJpeg(saveProfile(cmsCreate_sRGBProfile())); }, false, Expect::Untouched},
    {"jpeg_grey_with_grey_profile", [] { return greyJpeg(systemProfile(ghostscript("sgray.icc"))); }, false,
     Expect::Untouched},
    {"jpeg_grey_with_adobe_profile", [] { return greyJpeg(systemProfile(colord("AdobeRGB1998.icc"))); }, false,
     Expect::Untouched},
    {"jpeg_cmyk_untagged", [] { return cmykJpeg(systemProfile(ghostscript("default_cmyk.icc")), true, {}); }, false,
     Expect::Untouched},
    {"bmp_v5_srgb", [] { return bmpV5(bgrPixels(plain()), CsSrgb, {}); }, true, Expect::Untouched},
    // True colours from a profile.
    {"jpeg_adobe_rgb_colord", [] { return taggedJpeg(systemProfile(colord("AdobeRGB1998.icc"))); }, false,
     Expect::TrueColour, 4},
    {"jpeg_adobe_rgb_made_here", [] { return taggedJpeg(adobeProfileMadeHere()); }, false, Expect::TrueColour, 4},
    {"jpeg_prophoto_in_small_chunks", [] { return taggedJpeg(systemProfile(colord("ProPhotoRGB.icc")), 1000); }, false,
     Expect::TrueColour, 10},
    {"jpeg_swapped_red_green", [] { return taggedJpeg(swappedProfile()); }, false, Expect::TrueColour, 2},
    {"jpeg_cmyk_ghostscript",
     [] {
         const QByteArray p = systemProfile(ghostscript("default_cmyk.icc"));
         return cmykJpeg(p, false, p);
     },
     false, Expect::TrueColour, 3, cmykTruth},
    {"jpeg_cmyk_adobe_inverted",
     [] {
         const QByteArray p = systemProfile(ghostscript("default_cmyk.icc"));
         return cmykJpeg(p, true, p);
     },
     false, Expect::TrueColour, 3, cmykTruth},
    {"bmp_v5_swapped_red_green", [] { return bmpV5(swapRedGreen(bgrPixels(plain())), CsEmbedded, swappedProfile()); },
     true, Expect::TrueColour, 1},
    {"bmp_v5_swapped_red_green_colord",
     [] {
         return bmpV5(swapRedGreen(bgrPixels(plain())), CsEmbedded, systemProfile(colord("SwappedRedAndGreen.icc")));
     },
     true, Expect::TrueColour, 1},
    {"bmp_v5_adobe_rgb",
     [] {
         const QByteArray p = systemProfile(colord("AdobeRGB1998.icc"));
         return bmpV5(convertedPixels(plain(), p, TYPE_BGR_8), CsEmbedded, p);
     },
     true, Expect::TrueColour, 2},
    // Bad profiles: the photo as if untagged, and a warning.
    {"jpeg_garbage_profile", [] { return rgbJpeg(QByteArray(3000, 'x')); }, false, Expect::Ignored},
    {"jpeg_truncated_profile", [] { return rgbJpeg(systemProfile(colord("AdobeRGB1998.icc")).left(4000)); }, false,
     Expect::Ignored},
    {"jpeg_chunk_missing",
     [] {
         return rgbJpeg(
             systemProfile(colord("AdobeRGB1998.icc")), [](auto& c) { c.erase(c.begin() + 1); }, 5000);
     },
     false, Expect::Ignored},
    {"jpeg_chunk_twice",
     [] {
         return rgbJpeg(
             systemProfile(colord("AdobeRGB1998.icc")), [](auto& c) { c[1].seq = 1; }, 5000);
     },
     false, Expect::Ignored},
    {"jpeg_chunk_count_zero",
     [] {
         return rgbJpeg(
             systemProfile(colord("AdobeRGB1998.icc")), [](auto& c) { c[0].count = 0; }, 5000);
     },
     false, Expect::Ignored},
    {"jpeg_lab_profile", [] { return rgbJpeg(saveProfile(cmsCreateLab4Profile(nullptr))); }, false, Expect::Ignored},
    {"jpeg_cmyk_profile_on_rgb", [] { return rgbJpeg(systemProfile(ghostscript("default_cmyk.icc"))); }, false,
     Expect::Ignored},
    {"jpeg_rgb_profile_on_cmyk",
     [] {
         return cmykJpeg(systemProfile(ghostscript("default_cmyk.icc")), true,
                         systemProfile(colord("AdobeRGB1998.icc")));
     },
     false, Expect::Ignored},
    {"jpeg_over_4_mb", [] { return rgbJpeg(QByteArray(65 * 65519, 'x'), {}, 65519); }, false, Expect::Ignored},
    {"bmp_v5_linked_never_opened",
     [] { return bmpV5(swapRedGreen(bgrPixels(plain())), CsLinked, linkedProfilePath().toLocal8Bit().append('\0')); },
     true, Expect::Ignored},
    {"bmp_v5_profile_past_end", [] { return bmpV5(bgrPixels(plain()), CsEmbedded, swappedProfile(), 0x7FFFFFF0); },
     true, Expect::Ignored},
    {"bmp_v5_profile_truncated", [] { return bmpV5(bgrPixels(plain()), CsEmbedded, swappedProfile().left(200)); }, true,
     Expect::Ignored},
};

INSTANTIATE_TEST_SUITE_P(Cases, EmbeddedProfile, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.desc); });

// ---- the window's before-pane and adjust ------------------------------------------------

// The before-pane draws the photo's corner in its true colours, converting only what it
// shows; the adjusted photo is what the command makes of the same file.
TEST(ColorManagedPhoto, BeforePaneAndAdjustAgreeWithTheCommand)
{
    const QByteArray bytes = bmpV5(swapRedGreen(bgrPixels(plain())), CsEmbedded, swappedProfile());
    Bitmap tagged;
    tagged.readData(toStd(bytes));
    ASSERT_TRUE(tagged.colorInfo().toSrgb);

    QImage pane(110, 140, QImage::Format_RGB888);
    pane.fill(Qt::black);
    {
        QPainter painter(&pane);
        paintGraphic(painter, tagged, 0, 0);
    }
    int worst = 0;
    for (int y = 0; y < pane.height(); ++y)
        for (int x = 0; x < pane.width(); ++x) {
            const QRgb shown = pane.pixel(x, y);
            const uint8_t* p = plain().scanLine(y) + 3 * x;
            worst = std::max(
                {worst, std::abs(qRed(shown) - p[2]), std::abs(qGreen(shown) - p[1]), std::abs(qBlue(shown) - p[0])});
        }
    EXPECT_LE(worst, 1);
    EXPECT_EQ(toQ(writeToBytes(*adjustPhoto(tagged, 110, 140))), adjustFile(bytes, "bmp").jpeg);
}

// A photo over a megapixel takes the cheap way (stretched onto k times the target, that
// converted and averaged); it must come close to converting every pixel first, and far
// closer than converting only the 110 x 140 result.
// Preparing and applying a conversion on other threads must give the very pixels of doing
// it all on one, for a whole photo and for one cut short (the rows read keep their colours).
TEST(ColorManagedPhoto, ThreadsGiveTheSamePixelsAsOne)
{
    const QByteArray cmykIcc = systemProfile(ghostscript("default_cmyk.icc"));
    const QByteArray adobeIcc = systemProfile(colord("AdobeRGB1998.icc"));
    if (cmykIcc.isEmpty() || adobeIcc.isEmpty())
        GTEST_SKIP() << "colord-data or libgs-common missing";
    const QByteArray cmyk = cmykJpeg(cmykIcc, true, cmykIcc), rgb = taggedJpeg(adobeIcc);
    // Two thirds of the scan: the profile's chunks come first and stay whole.
    auto cutShort = [](const QByteArray& jpeg) {
        const qsizetype scan = jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2));
        return jpeg.left(scan + (jpeg.size() - scan) * 2 / 3);
    };
    const struct {
        const char* desc;
        QByteArray bytes;
    } cases[] = {
        {"cmyk", cmyk},
        {"cmyk_cut_short", cutShort(cmyk)},
        {"rgb", rgb},
        {"rgb_cut_short", cutShort(rgb)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desc);
        auto decode = [&](bool threads) {
            photo::setColorThreads(threads);
            JpegImage image;
            image.readData(toStd(c.bytes));
            Bitmap pixels;
            try {
                pixels = image.bitmap();
            } catch (const JpegError&) {
                pixels = image.bitmap();  // the rows read before it failed
            }
            convertToSrgb(pixels);
            photo::setColorThreads(true);
            return pixels;
        };
        const Bitmap one = decode(false), several = decode(true);
        ASSERT_FALSE(one.empty());
        EXPECT_EQ(largestDifference(one, several), 0);
    }
}

TEST(ColorManagedPhoto, LargePhotoStaysCloseToConvertingEveryPixel)
{
    Bitmap big;
    big.create(1800, 1400, 24);  // over a megapixel: the oversampled way
    uint32_t noise = 12345;
    for (int y = 0; y < big.height(); ++y)
        for (int x = 0; x < big.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            // Dark shading, texture of a few pixels, sensor-like grain, thin bright lines.
            const int texture = int(18 * std::sin(x * 0.9) * std::cos(y * 0.7)) + int(noise >> 28) - 8;
            const bool line = x % 40 < 2 || y % 55 < 2;
            uint8_t* p = big.scanLine(y) + 3 * x;
            p[0] = uint8_t(std::clamp(line ? 235 : 30 + x / 20 + texture, 0, 255));
            p[1] = uint8_t(std::clamp(line ? 220 : 20 + y / 16 + texture, 0, 255));
            p[2] = uint8_t(std::clamp(line ? 250 : 60 + texture, 0, 255));
        }
    big.setColorInfo(photo::colorFromProfile(
        [] {
            const QByteArray b = systemProfile(colord("ProPhotoRGB.icc"));
            return std::vector<uint8_t>(b.begin(), b.end());
        }(),
        photo::ColorLayout::Bgr));
    ASSERT_TRUE(big.colorInfo().toSrgb);

    Bitmap everyPixel = big;
    for (int y = 0; y < everyPixel.height(); ++y)
        big.colorInfo().toSrgb->toSrgb(everyPixel.scanLine(y), everyPixel.scanLine(y), size_t(big.width()));
    Bitmap reference;
    reference.assign(*adjustPhoto(
        [&] {
            Bitmap b = everyPixel;
            b.setColorInfo({});
            return b;
        }(),
        110, 140));
    Bitmap cheap;
    cheap.assign(*adjustPhoto(big, 110, 140));
    Bitmap resultOnly = halftoneStretch(big, 110, 140);
    for (int y = 0; y < resultOnly.height(); ++y)
        big.colorInfo().toSrgb->toSrgb(resultOnly.scanLine(y), resultOnly.scanLine(y), size_t(resultOnly.width()));
    // Texture of a few pixels all over is harsher than any photo measured (those kept 43 dB
    // and more): here 37 dB, against 29 dB for converting only the result.
    EXPECT_GE(psnr(cheap, reference), 35.0);
    EXPECT_GE(psnr(cheap, reference), psnr(resultOnly, reference) + 5.0);
}

// ---- the command ------------------------------------------------------------------------

TEST(ColorManagedCli, OptionOffKeepsTheStoredNumbersAndBadProfilesAreWarnings)
{
    QTemporaryDir dir;
    const QString swapped = dir.filePath("swapped.bmp"), bad = dir.filePath("bad.jpg");
    writeFile(swapped, bmpV5(swapRedGreen(bgrPixels(plain())), CsEmbedded, swappedProfile()));
    writeFile(bad, rgbJpeg(QByteArray(3000, 'x')));

    EXPECT_EQ(runCli({swapped, dir.filePath("managed.bmp")}).code, 0);
    EXPECT_EQ(runCli({"--no-color-management", swapped, dir.filePath("raw.bmp")}).code, 0);
    Bitmap managed, raw;
    managed.readData(toStd(readFile(dir.filePath("managed.bmp"))));
    raw.readData(toStd(readFile(dir.filePath("raw.bmp"))));
    EXPECT_LE(largestDifference(managed, plainAdjusted(true)), 1);
    EXPECT_GT(largestDifference(raw, plainAdjusted(true)), 50) << "the numbers as stored: red and green swapped";

    // A bad profile in a batch: the photo is made, listed as a warning, and the run succeeds.
    const CliRun run = runCli({swapped, bad, "-o", dir.filePath("out")});
    const QByteArray& err = run.err;
    EXPECT_EQ(run.code, 0) << err.constData();
    EXPECT_TRUE(QFile::exists(dir.filePath("out/bad.jpg")));
    EXPECT_TRUE(err.contains("Warnings (1):")) << err.constData();
    EXPECT_TRUE(err.contains("bad.jpg: Colour profile ignored: damaged.")) << err.constData();
    EXPECT_FALSE(err.contains("swapped.bmp:")) << err.constData();
}

}  // namespace
