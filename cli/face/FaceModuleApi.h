#pragma once

// The plain C interface between photoadjust-cli and its face module (photoadjust-face.so),
// the only part of the command linked to OpenCV. The command opens the module with dlopen
// only when a face is asked for, so that every other run starts without loading OpenCV.
// No C++ type and no exception crosses this line.

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PHOTOADJUST_FACE_API_VERSION 3

// 8-bit grey pixels, rows top-down, `stride` bytes apart.
typedef struct PhotoadjustFaceImage {
    const uint8_t* grey;
    int width;
    int height;
    int stride;
} PhotoadjustFaceImage;

typedef struct PhotoadjustFaceBox {
    int x;
    int y;
    int width;
    int height;
} PhotoadjustFaceBox;

// The version the module was built with; the command refuses any other.
typedef int (*PhotoadjustFaceApiVersionFn)(void);
// A detector holding one loaded cascade (cascadePath NULL or empty: the module's default).
// With searchSize > 0 it is also made ready to search pictures of that size, so that its
// first search costs what the others do. One detector searches one image at a time; NULL
// on failure, with a message in error.
typedef void* (*PhotoadjustFaceOpenFn)(const char* cascadePath, int searchSize, char* error, size_t errorSize);
// Searches the image as it is (the command shrinks a photo to its search size first) for
// the largest frontal face. 1: found, box set in the image's pixels; 0: none; -1: failed,
// with a message in error.
typedef int (*PhotoadjustFaceFindFn)(void* detector, const PhotoadjustFaceImage* image, PhotoadjustFaceBox* box,
                                     char* error, size_t errorSize);
typedef void (*PhotoadjustFaceCloseFn)(void* detector);

#ifdef __cplusplus
}
#endif
