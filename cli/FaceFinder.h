#pragma once

#include "Bitmap.h"
#include "CropGeometry.h"
#include "face/FaceModuleApi.h"

#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The longer side, in pixels, of the copy the face is searched on.
inline constexpr int DefaultFaceSearchSize = 480;

// An 8-bit grey picture, rows top-down and `width` bytes apart.
struct GreyPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The copy a face is searched on: the picture's luma (BT.601 weights, as in a JPEG),
// averaged over areas down to at most `longest` pixels on its longer side (0: at its own
// size). A large picture is shared with a second thread.
GreyPicture faceSearchCopy(const photo::Bitmap& picture, int longest);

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
    // waits for it, and a module that cannot load fails the search. Does nothing when loaded.
    void loadInBackground();
    // The box of the largest frontal face in the picture's pixels, or none. Loads first
    // when needed. Safe from several threads at once: each search takes its own detector.
    std::optional<PixelRect> find(const photo::Bitmap& picture);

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
