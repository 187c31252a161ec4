#pragma once

#include "Adjust.h"

#include <cstddef>
#include <string>
#include <vector>

// The ID-photo rules a form may set: the size in pixels, how the photo fills it, and a cap
// on the file size. The defaults are the program's own photo.
enum class Fit { Stretch, Crop, Face };

struct IdRules {
    int width = photo::TargetPhotoWidth;
    int height = photo::TargetPhotoHeight;
    Fit fit = Fit::Stretch;
    int maxKb = 0;  // 0: no cap (quality 90)
};

inline constexpr int MinIdSide = 16;
inline constexpr int MaxIdSide = 2000;
inline constexpr int MaxKbCap = 100 * 1024;

// "WxH" ("x", "X" or "×"), each side from MinIdSide to MaxIdSide; text is UTF-8.
bool parseIdSize(const std::string& text, int& width, int& height);

// The --size, --fit and --max-kb options of the command line, each at most once, as
// "--size 295x413" or "--size=295x413".
class IdOptionParser {
public:
    // Takes arguments[i] (and the value after it) when it is one of these options:
    // 1 taken (i moved past the value), 0 not one of them, -1 bad usage (error set).
    int take(const std::vector<std::string>& arguments, size_t& i, IdRules& rules, std::string& error);

private:
    bool sizeSeen_ = false;
    bool fitSeen_ = false;
    bool maxKbSeen_ = false;
};
