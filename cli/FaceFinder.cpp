#include "FaceFinder.h"

#include "Exceptions.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

constexpr const char* ModuleName = "photoadjust-face.so";
constexpr size_t ErrorSize = 512;

std::filesystem::path executableDir()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe.parent_path();
}

// The source pixels [first, last] one target pixel covers: the inner ones whole, the two
// at its edges by the given shares.
struct AreaSpan {
    int first, last;
    float firstShare, lastShare;
};

std::vector<AreaSpan> areaSpans(int source, int target)
{
    const double step = double(source) / target;
    std::vector<AreaSpan> spans(static_cast<size_t>(target));
    for (int j = 0; j < target; ++j) {
        const double a = j * step, b = std::min(double(source), (j + 1) * step);
        const int first = std::min(source - 1, int(a));
        const int last = std::clamp(int(std::ceil(b)) - 1, first, source - 1);
        spans[size_t(j)] = first == last ? AreaSpan{first, last, float(b - a), 0.0f}
                                         : AreaSpan{first, last, float(first + 1 - a), float(b - last)};
    }
    return spans;
}

// Target rows [rowBegin, rowEnd) of the search copy. Sums each channel across a span in
// integers and weighs only the two edge pixels, so that a source pixel costs three
// additions; the luma of the sums is the sum of the lumas.
void shrinkRows(const photo::Bitmap& picture, const std::vector<AreaSpan>& across, const std::vector<AreaSpan>& down,
                int rowBegin, int rowEnd, GreyPicture& out)
{
    const int width = out.width;
    const bool bgr = picture.bitCount() == 24;
    std::vector<uint8_t> converted(bgr ? 0 : size_t(picture.width()) * 3);
    std::vector<float> row(static_cast<size_t>(width)), sum(static_cast<size_t>(width));
    int rowOf = -1;  // the source row `row` holds: an edge row serves two target rows
    auto luma = [](float b, float g, float r) { return 0.114f * b + 0.587f * g + 0.299f * r; };
    auto readRow = [&](int y) {
        if (y == rowOf)
            return;
        const uint8_t* p = picture.scanLine(y);
        if (!bgr) {
            picture.readRowBgr(y, converted.data());
            p = converted.data();
        }
        for (int j = 0; j < width; ++j) {
            const AreaSpan& s = across[size_t(j)];
            const uint8_t* q = p + size_t(s.first) * 3;
            float v = s.firstShare * luma(q[0], q[1], q[2]);
            if (s.last > s.first) {
                uint32_t b = 0, g = 0, r = 0;
                for (const uint8_t *e = p + size_t(s.last) * 3, *i = q + 3; i < e; i += 3) {
                    b += i[0];
                    g += i[1];
                    r += i[2];
                }
                const uint8_t* l = p + size_t(s.last) * 3;
                v += luma(float(b), float(g), float(r)) + s.lastShare * luma(l[0], l[1], l[2]);
            }
            row[size_t(j)] = v;
        }
        rowOf = y;
    };
    const float area = float(double(picture.width()) / width * picture.height() / out.height);
    for (int y = rowBegin; y < rowEnd; ++y) {
        const AreaSpan& s = down[size_t(y)];
        std::fill(sum.begin(), sum.end(), 0.0f);
        for (int k = s.first; k <= s.last; ++k) {
            const float share = k == s.first ? s.firstShare : k == s.last ? s.lastShare : 1.0f;
            readRow(k);
            for (int j = 0; j < width; ++j)
                sum[size_t(j)] += share * row[size_t(j)];
        }
        uint8_t* o = out.pixels.data() + size_t(y) * size_t(width);
        for (int j = 0; j < width; ++j)
            o[j] = uint8_t(std::clamp(int(sum[size_t(j)] / area + 0.5f), 0, 255));
    }
}

}  // namespace

GreyPicture faceSearchCopy(const photo::Bitmap& picture, int longest)
{
    GreyPicture out;
    if (picture.empty())
        return out;
    const int w = picture.width(), h = picture.height();
    const int longer = std::max(w, h);
    out.width = w;
    out.height = h;
    if (longest > 0 && longer > longest) {
        out.width = std::max(1, int(std::lround(double(w) * longest / longer)));
        out.height = std::max(1, int(std::lround(double(h) * longest / longer)));
    }
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    const std::vector<AreaSpan> across = areaSpans(w, out.width), down = areaSpans(h, out.height);
    // Half the rows each on two threads, once a thread costs little beside the work.
    const int half = int64_t(w) * h >= (int64_t(1) << 20) ? out.height / 2 : 0;
    std::thread helper;
    if (half > 0) {
        try {
            helper = std::thread([&] { shrinkRows(picture, across, down, 0, half, out); });
        } catch (const std::system_error&) {
        }
    }
    shrinkRows(picture, across, down, helper.joinable() ? half : 0, out.height, out);
    if (helper.joinable())
        helper.join();
    return out;
}

FaceFinder::FaceFinder(std::string modulePath, std::string cascadePath, int searchSize)
    : modulePath_(modulePath.empty() ? defaultModulePath() : std::move(modulePath)),
      cascadePath_(std::move(cascadePath)), searchSize_(searchSize)
{
}

FaceFinder::~FaceFinder()
{
    if (loading_.valid())
        loading_.wait();
    // The module itself stays loaded: OpenCV keeps threads and static state that must not
    // be unmapped under them.
    for (void* d : idle_)
        close_(d);
}

std::string FaceFinder::defaultModulePath()
{
    const std::filesystem::path dir = executableDir();
    const std::filesystem::path beside = dir / ModuleName;
    std::error_code ec;
    if (std::filesystem::exists(beside, ec))
        return beside.string();
    return (dir / PHOTOADJUST_FACE_MODULE_RELDIR / ModuleName).lexically_normal().string();
}

void FaceFinder::load()
{
    std::lock_guard lock(mutex_);
    if (loaded_)
        return;
    void* module = dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        throw photo::Exception("Face detection is not available: " + std::string(why ? why : modulePath_));
    }
    auto version = reinterpret_cast<PhotoadjustFaceApiVersionFn>(dlsym(module, "photoadjust_face_api_version"));
    open_ = reinterpret_cast<PhotoadjustFaceOpenFn>(dlsym(module, "photoadjust_face_open"));
    find_ = reinterpret_cast<PhotoadjustFaceFindFn>(dlsym(module, "photoadjust_face_find"));
    close_ = reinterpret_cast<PhotoadjustFaceCloseFn>(dlsym(module, "photoadjust_face_close"));
    if (!version || version() != PHOTOADJUST_FACE_API_VERSION || !open_ || !find_ || !close_)
        throw photo::Exception("Face detection is not available: " + modulePath_ +
                               " is not a face module of this version");
    // One detector now, so that a missing or broken cascade is reported before any photo.
    char error[ErrorSize] = {};
    void* first = open_(cascadePath_.empty() ? nullptr : cascadePath_.c_str(), searchSize_, error, sizeof error);
    if (!first)
        throw photo::Exception("Face detection is not available: " + std::string(error));
    idle_.push_back(first);
    loaded_ = true;
}

void FaceFinder::loadInBackground()
{
    std::lock_guard lock(mutex_);
    if (loaded_ || loading_.valid())
        return;
    try {
        // A failure stays in the future: the search loads again and reports it.
        loading_ = std::async(std::launch::async, [this] { load(); });
    } catch (const std::system_error&) {  // no thread to be had: the search loads it
    }
}

void* FaceFinder::takeDetector()
{
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            void* d = idle_.back();
            idle_.pop_back();
            return d;
        }
    }
    // Loaded outside the lock: another worker may search meanwhile.
    char error[ErrorSize] = {};
    void* d = open_(cascadePath_.empty() ? nullptr : cascadePath_.c_str(), searchSize_, error, sizeof error);
    if (!d)
        throw photo::Exception(error);
    return d;
}

void FaceFinder::giveBack(void* detector)
{
    std::lock_guard lock(mutex_);
    idle_.push_back(detector);
}

std::optional<PixelRect> FaceFinder::find(const photo::Bitmap& picture)
{
    load();
    if (picture.empty())
        return std::nullopt;
    const GreyPicture copy = faceSearchCopy(picture, searchSize_);
    const PhotoadjustFaceImage image{copy.pixels.data(), copy.width, copy.height, copy.width};
    void* detector = takeDetector();
    PhotoadjustFaceBox box{};
    char error[ErrorSize] = {};
    const int found = find_(detector, &image, &box, error, sizeof error);
    giveBack(detector);
    if (found < 0)
        throw photo::Exception(error);
    if (found == 0)
        return std::nullopt;
    return scaleRect(PixelRect{box.x, box.y, box.width, box.height}, copy.width, copy.height, picture.width(),
                     picture.height());
}
