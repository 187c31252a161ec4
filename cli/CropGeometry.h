#pragma once

// Which part of a photo becomes the ID photo when the whole photo is not stretched. Pure
// arithmetic on pixel rectangles, so that every framing can be checked without a picture.

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// How an ID photo is framed around the box a frontal-face cascade reports (roughly brows
// to chin, cheek to cheek). Measured on portraits from Debian packages, the hair starts
// 0.3 to 0.55 box heights above the box and the chin is near its bottom edge, so a box of
// FaceBoxShare of the height with BoxTopShare of the height above it gives a head of about
// two thirds of the photo, some space above the hair and the neck and shoulders below.
inline constexpr double FaceBoxShare = 0.48;
inline constexpr double BoxTopShare = 0.30;

// The largest region of a width x height photo with the target's proportions, centred.
// Never empty for a non-empty photo.
PixelRect centredCrop(int width, int height, int targetWidth, int targetHeight);

// The region with the target's proportions framed around a face box of a width x height
// photo: the box centred across, FaceBoxShare of the height, BoxTopShare of the height
// from the top. A region that would not fit in the photo is first made smaller (keeping
// the proportions and the framing around the box's centre), then moved inside the photo.
PixelRect faceCrop(int width, int height, const PixelRect& face, int targetWidth, int targetHeight);

// A region of a fromWidth x fromHeight picture in the pixels of the same picture at
// toWidth x toHeight (a DCT-scaled decode), each edge rounded to the nearest pixel, at
// least one pixel each way and inside the picture.
PixelRect scaleRect(const PixelRect& r, int fromWidth, int fromHeight, int toWidth, int toHeight);
