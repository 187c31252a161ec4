#pragma once

#include "Bitmap.h"
#include "CropGeometry.h"
#include "FaceSearchCopy.h"
#include "face/FaceModuleApi.h"

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The longer side, in pixels, of the copy the face is searched on.
inline constexpr int DefaultFaceSearchSize = 480;

// Finds faces through the face module (photoadjust-face.so), opened with dlopen on first
// use, so that a run that asks for no face never loads OpenCV.
class FaceFinder {
public:
    // modulePath empty: defaultModulePath(); cascadePath empty: the module's own choice.
    explicit FaceFinder(std::string modulePath = {}, std::string cascadePath = {},
                        int searchSize = DefaultFaceSearchSize);
    ~FaceFinder();
    FaceFinder(const FaceFinder&) = delete;
    FaceFinder& operator=(const FaceFinder&) = delete;

    // Opens the module and loads the cascade once; throws photo::Exception saying why it cannot.
    void load();
    // Starts load() on a thread of its own, for a caller with other work meanwhile: a search
    // waits for it, and a module that cannot load fails the search. That thread then runs
    // afterLoading, however the load ended. False, and afterLoading not run, when loaded or
    // loading already, or when no thread is to be had.
    bool loadInBackground(std::function<void()> afterLoading = {});
    // The box of the largest frontal face in the picture's pixels, or none. Loads first
    // when needed. Safe from several threads at once: each search takes its own detector.
    std::optional<PixelRect> find(const photo::Bitmap& picture);
    // As find, on the search copy (see faceSearchCopy) of a picture of that size.
    std::optional<PixelRect> find(const GreyPicture& copy, int pictureWidth, int pictureHeight);

    // Beside the command (a build tree), else where the command's install puts it.
    static std::string defaultModulePath();
    int searchSize() const { return searchSize_; }

private:
    std::string modulePath_;
    std::string cascadePath_;
    int searchSize_;
    std::mutex mutex_;
    bool loaded_ = false;
    PhotoadjustFaceOpenFn open_ = nullptr;
    PhotoadjustFaceFindFn find_ = nullptr;
    PhotoadjustFaceCloseFn close_ = nullptr;
    std::vector<void*> idle_;  // detectors not searching now
    std::future<void> loading_;

    void* takeDetector();
    void giveBack(void* detector);
};
