// photoadjust-face.so: finds the largest frontal face with one of the cascades that
// Debian's opencv-data ships. Built as a module so that OpenCV is loaded only by runs that
// ask for a face.
#include "FaceModuleApi.h"

#include <opencv2/core.hpp>
#include <opencv2/core/ocl.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/objdetect.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#define PHOTOADJUST_FACE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Each step of the search pyramid shrinks by this much; with the neighbours below, the
// values OpenCV's own face samples use, which keep false faces rare on photographs.
constexpr double ScaleStep = 1.1;
constexpr int MinNeighbours = 3;
// How detectMultiScale groups its detections into faces: it does so here, with its values.
constexpr double GroupEps = 0.2;

// The largest face is looked for among the large ones first. The pyramid levels that hold
// faces of at least FirstSearchWindows windows are a small part of the search, and a face
// of at least LargeFaceWindows windows found there ends it. Such a face has the box one
// whole search gives it: a box is the average of detections grouped with one another, and
// two detections more than 1.4 times apart in size are never grouped, so those that make up
// a face of 3 windows are at least 2.1 windows, all in the first search; only a chain of
// ever smaller ones could reach further down. With the default cascade the boxes were those
// of one whole search in all 299 searches of the pictures it was chosen on; with the other
// three cascades of opencv-data, two boxes of 897 moved by one or two pixels.
constexpr double FirstSearchWindows = 2.0;
constexpr double LargeFaceWindows = 3.0;

// OpenCV's working memory on huge pages wherever a buffer spans whole ones. The search's
// integral images of every pyramid level take several megabytes, and first touching them
// one 4 KB page at a time cost more than the search itself on a virtual machine (readying a
// detector: 1,977 page faults and 33-35 ms, 955 and 20-26 ms this way). The memory stays that of
// OpenCV's own allocator, which allocates and frees it; this one only advises the kernel
// before anything touches it.
class HugePageAdvice final : public cv::MatAllocator {
public:
    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step, cv::AccessFlag flags,
                           cv::UMatUsageFlags usageFlags) const override
    {
        cv::UMatData* u = std_->allocate(dims, sizes, type, data, step, flags, usageFlags);
        constexpr uintptr_t HugePage = uintptr_t(2) << 20;
        if (!data && u && u->size >= HugePage) {
            const uintptr_t start = reinterpret_cast<uintptr_t>(u->origdata);
            const uintptr_t begin = (start + HugePage - 1) & ~(HugePage - 1);
            const uintptr_t end = (start + u->size) & ~(HugePage - 1);
            if (end > begin)
                madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);  // advice: may be refused
        }
        return u;
    }
    bool allocate(cv::UMatData* data, cv::AccessFlag accessFlags, cv::UMatUsageFlags usageFlags) const override
    {
        return std_->allocate(data, accessFlags, usageFlags);
    }
    void deallocate(cv::UMatData* data) const override { std_->deallocate(data); }

private:
    cv::MatAllocator* std_ = cv::Mat::getStdAllocator();
};

struct Detector {
    cv::CascadeClassifier cascade;
};

void setError(char* error, size_t size, const std::string& message)
{
    if (error && size > 0)
        std::snprintf(error, size, "%s", message.c_str());
}

// A first search costs about twice what the next ones do: OpenCV looks for an OpenCL
// runtime (a search this small gains nothing from one), starts the threads that share the
// search, and the detector allocates and first touches its working memory, which then only
// grows. A search of a plain square of the search size does all of that, here, where the
// command opens the module on a second thread while it decodes the photo.
void warmUp(Detector& detector, int searchSize)
{
    cv::ocl::setUseOpenCL(false);
    if (searchSize <= 0)
        return;
    const cv::Mat plain(searchSize, searchSize, CV_8UC1, cv::Scalar(128));
    std::vector<cv::Rect> faces;
    detector.cascade.detectMultiScale(plain, faces, ScaleStep, MinNeighbours);
}

}  // namespace

PHOTOADJUST_FACE_EXPORT int photoadjust_face_api_version(void) { return PHOTOADJUST_FACE_API_VERSION; }

PHOTOADJUST_FACE_EXPORT void* photoadjust_face_open(const char* cascadePath, int searchSize, char* error,
                                                    size_t errorSize)
{
    const std::string path = cascadePath && *cascadePath ? cascadePath : PHOTOADJUST_FACE_CASCADE;
    try {
        // The command reports failures itself, in its own words.
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        // Once, before any detector exists (later ones are opened while others search).
        static HugePageAdvice advice;
        static const bool advised = (cv::Mat::setDefaultAllocator(&advice), true);
        (void)advised;
        auto detector = std::make_unique<Detector>();
        if (!detector->cascade.load(path)) {
            setError(error, errorSize, "Cannot load the face cascade " + path);
            return nullptr;
        }
        warmUp(*detector, searchSize);
        return detector.release();
    } catch (const std::exception& e) {
        setError(error, errorSize, "Cannot load the face cascade " + path + ": " + e.what());
    } catch (...) {
        setError(error, errorSize, "Cannot load the face cascade " + path);
    }
    return nullptr;
}

PHOTOADJUST_FACE_EXPORT int photoadjust_face_find(void* handle, const PhotoadjustFaceImage* image,
                                                  PhotoadjustFaceBox* box, char* error, size_t errorSize)
{
    if (!handle || !image || !image->grey || image->width <= 0 || image->height <= 0 || !box) {
        setError(error, errorSize, "No picture to search for a face");
        return -1;
    }
    try {
        auto* detector = static_cast<Detector*>(handle);
        cv::ocl::setUseOpenCL(false);  // a setting of each thread: this one may not have opened it
        // No histogram equalisation: on a photo that is mostly plain background it squeezes
        // the face into a few grey levels, and the cascades normalise contrast themselves.
        const cv::Mat grey(image->height, image->width, CV_8UC1, const_cast<uint8_t*>(image->grey),
                           size_t(image->stride));
        // Ungrouped detections (no neighbours asked for) of the large faces, then of the
        // small ones: together exactly those of one whole search, grouped as it groups them.
        const cv::Size window = detector->cascade.getOriginalWindowSize();
        const cv::Size least(int(window.width * FirstSearchWindows + 0.5),
                             int(window.height * FirstSearchWindows + 0.5));
        std::vector<cv::Rect> detections, faces;
        detector->cascade.detectMultiScale(grey, detections, ScaleStep, 0, 0, least);
        auto groupAndTakeLargest = [&] {
            faces = detections;
            cv::groupRectangles(faces, MinNeighbours, GroupEps);
            // Of two as large, the upper, then the left one: the detections come in the
            // order the search's threads find them.
            auto smaller = [](const cv::Rect& a, const cv::Rect& b) {
                return std::tuple(a.area(), -a.y, -a.x) < std::tuple(b.area(), -b.y, -b.x);
            };
            return faces.empty() ? cv::Rect() : *std::max_element(faces.begin(), faces.end(), smaller);
        };
        cv::Rect largest = groupAndTakeLargest();
        if (largest.width < LargeFaceWindows * window.width) {
            std::vector<cv::Rect> small;
            detector->cascade.detectMultiScale(grey, small, ScaleStep, 0, 0, cv::Size(),
                                               cv::Size(least.width - 1, least.height - 1));
            detections.insert(detections.end(), small.begin(), small.end());
            largest = groupAndTakeLargest();
        }
        if (faces.empty())
            return 0;
        box->x = largest.x;
        box->y = largest.y;
        box->width = std::min(largest.width, image->width - box->x);
        box->height = std::min(largest.height, image->height - box->y);
        return 1;
    } catch (const std::exception& e) {
        setError(error, errorSize, std::string("Face search failed: ") + e.what());
    } catch (...) {
        setError(error, errorSize, "Face search failed");
    }
    return -1;
}

PHOTOADJUST_FACE_EXPORT void photoadjust_face_close(void* handle) { delete static_cast<Detector*>(handle); }
