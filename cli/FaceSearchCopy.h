#pragma once

#include "Bitmap.h"
#include "JpegCodec.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// An 8-bit grey picture, rows top-down and `width` bytes apart.
struct GreyPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The copy a face is searched on: the picture's luma (BT.601 weights, as in a JPEG),
// averaged over areas down to at most `longest` pixels on its longer side (0: at its own
// size). A large picture is shared with a second thread.
GreyPicture faceSearchCopy(const photo::Bitmap& picture, int longest);

struct SearchCopyWork;  // the geometry of one copy and the copy itself

// The same copy of a decode's rows, made while the decode goes on, so that it is ready
// about when the last row is: hand it to the decode as its listener, and run() to a thread
// that has time meanwhile (it may start late; it catches up).
class StreamedSearchCopy final : public photo::DecodedRowsListener {
public:
    // For a decode of width x height 24-bit rows.
    StreamedSearchCopy(int width, int height, int longest);
    // Waits for run() as finish() does, once a thread was promised.
    ~StreamedSearchCopy();
    StreamedSearchCopy(const StreamedSearchCopy&) = delete;
    StreamedSearchCopy& operator=(const StreamedSearchCopy&) = delete;

    void rowsDecoded(const uint8_t* base, size_t stride, int width, int rows) noexcept override;
    // Says that a thread will call run(): finish() waits for it from then on.
    void promiseRun() { runPromised_ = true; }
    // Makes the copy from the rows as they come, until finish() says no more will.
    void run() noexcept;
    // Tells run() that no more rows will come and waits for it to end: the copy when every
    // row of a width x height decode came, else none (the decode failed, stopped early or
    // had another size, or no run was promised).
    std::optional<GreyPicture> finish();

private:
    static constexpr uint64_t FinishedBit = uint64_t(1) << 63;
    std::unique_ptr<SearchCopyWork> shrink_;
    std::atomic<uint64_t> state_{0};     // rows decoded so far, FinishedBit once no more come
    std::atomic<bool> unusable_{false};  // rows of another width, or run() failed
    std::atomic<bool> ran_{false};
    const uint8_t* base_ = nullptr;  // set before the first rows are published
    size_t stride_ = 0;
    int rowsDone_ = 0;  // target rows made, read once run() has ended
    bool runPromised_ = false;
    bool finished_ = false;
};
