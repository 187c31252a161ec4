/*
 * Loads the face module with dlopen, checks its API version and resolves its open, find and close
 * entry points, then keeps a pool of detectors opened from it so that concurrent searches each use
 * their own. load() does the work once under mutex_, either from a search or on the thread
 * loadInBackground starts, which the destructor waits for. A search takes an idle detector or
 * opens another, runs find_ on the grey search copy, returns the detector to the pool and scales
 * the box to the picture's pixels. Pooled detectors are closed on destruction; the module is never
 * unloaded.
 */
#include "FaceFinder.h"

#include "Exceptions.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace {

constexpr const char* ModuleName = "photoadjust-face.so";
constexpr size_t ErrorSize = 512;

std::filesystem::path executableDir()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An empty directory when /proc/self/exe cannot be read, so defaultModulePath then looks
    // relative to the current directory.
    return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

FaceFinder::FaceFinder(std::string modulePath, std::string cascadePath, int searchSize)
    : modulePath_(modulePath.empty() ? defaultModulePath() : std::move(modulePath)),
      cascadePath_(std::move(cascadePath)), searchSize_(searchSize)
{
}

FaceFinder::~FaceFinder()
{
    // The background load uses this object's members, so it must end before they go; wait() does
    // not rethrow what the future holds.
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
    // Concurrent callers queue here: the first loads and the rest return on loaded_. A failed load
    // leaves loaded_ false, so the next call tries again and reports again.
    std::lock_guard lock(mutex_);
    if (loaded_)
        return;
    // RTLD_NOW resolves all the module's symbols now, so a missing dependency fails this call
    // rather than a later search.
    void* module = dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        throw photo::Exception("Face detection is not available: " + std::string(why ? why : modulePath_));
    }
    auto version = reinterpret_cast<PhotoadjustFaceApiVersionFn>(dlsym(module, "photoadjust_face_api_version"));
    open_ = reinterpret_cast<PhotoadjustFaceOpenFn>(dlsym(module, "photoadjust_face_open"));
    find_ = reinterpret_cast<PhotoadjustFaceFindFn>(dlsym(module, "photoadjust_face_find"));
    close_ = reinterpret_cast<PhotoadjustFaceCloseFn>(dlsym(module, "photoadjust_face_close"));
    // Short-circuiting means version() is called only when the symbol was found.
    if (!version || version() != PHOTOADJUST_FACE_API_VERSION || !open_ || !find_ || !close_)
        throw photo::Exception("Face detection is not available: " + modulePath_ +
                               " is not a face module of this version");
    // One detector now, so that a missing or broken cascade is reported before any photo.
    char error[ErrorSize] = {};
    // A null cascade path lets the module pick its own.
    void* first = open_(cascadePath_.empty() ? nullptr : cascadePath_.c_str(), searchSize_, error, sizeof error);
    if (!first)
        throw photo::Exception("Face detection is not available: " + std::string(error));
    idle_.push_back(first);
    loaded_ = true;
}

bool FaceFinder::loadInBackground(std::function<void()> afterLoading)
{
    std::lock_guard lock(mutex_);
    // loading_ stays valid after the task ends, so at most one background load is ever started.
    if (loaded_ || loading_.valid())
        return false;
    try {
        // A failure stays in the future: the search loads again and reports it.
        loading_ = std::async(std::launch::async, [this, then = std::move(afterLoading)] {
            // Runs afterLoading from its destructor, so it runs whether load() returns or throws;
            // the exception still lands in the future.
            struct Then {
                const std::function<void()>& f;
                ~Then()
                {
                    if (f)
                        f();
                }
            } after{then};
            load();
        });
    } catch (const std::system_error&) {  // no thread to be had: the search loads it
        return false;
    }
    return true;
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
    // Every pooled detector is busy: a new one is opened, and giveBack keeps it, so the pool grows
    // to the largest number of concurrent searches.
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
    // An empty picture still loads, so a module that cannot load fails here too.
    if (picture.empty()) {
        load();
        return std::nullopt;
    }
    return find(faceSearchCopy(picture, searchSize_), picture.width(), picture.height());
}

std::optional<PixelRect> FaceFinder::find(const GreyPicture& copy, int pictureWidth, int pictureHeight)
{
    load();
    if (copy.pixels.empty())
        return std::nullopt;
    const PhotoadjustFaceImage image{copy.pixels.data(), copy.width, copy.height, copy.width};
    void* detector = takeDetector();
    PhotoadjustFaceBox box{};
    char error[ErrorSize] = {};
    const int found = find_(detector, &image, &box, error, sizeof error);
    // Returned before the result is checked, so a failing search does not lose its detector.
    giveBack(detector);
    if (found < 0)
        throw photo::Exception(error);
    if (found == 0)
        return std::nullopt;
    // The box is in the copy's pixels: with a 480x360 copy of a 1920x1440 picture, x 100 becomes
    // 400.
    return scaleRect(PixelRect{box.x, box.y, box.width, box.height}, copy.width, copy.height, pictureWidth,
                     pictureHeight);
}
