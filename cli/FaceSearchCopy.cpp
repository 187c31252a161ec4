/*
 * Makes the grey copy a face is searched on by averaging a picture's BGR rows over areas down to
 * the size SearchCopyWork computes. areaSpans lists, for each target column and row, the source
 * pixels it covers and the shares of its two edge pixels; ShrinkWorker turns each source row into
 * a row of luma sums across, weighs those into target-row sums and divides by the area.
 * faceSearchCopy runs this over a whole bitmap, on two threads for a large one; StreamedSearchCopy
 * runs it on a decoder's rows as they come, with state_ carrying the decoded row count and a
 * finished bit from the decoder's thread to run().
 */
#include "FaceSearchCopy.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <system_error>
#include <thread>

namespace {

// The source pixels [first, last] one target pixel covers: the inner ones whole, the two
// at its edges by the given shares.
struct AreaSpan {
    int first, last;
    float firstShare, lastShare;
};

// Each span's shares add up to source / target. Source 5, target 2: step 2.5; j 0 covers pixels 0
// to 2 with shares 1 and 0.5, j 1 covers 2 to 4 with shares 0.5 and 1.
std::vector<AreaSpan> areaSpans(int source, int target)
{
    const double step = double(source) / target;
    std::vector<AreaSpan> spans(static_cast<size_t>(target));
    for (int j = 0; j < target; ++j) {
        // min keeps the last b at source when (j + 1) * step rounds just past it.
        const double a = j * step, b = std::min(double(source), (j + 1) * step);
        const int first = std::min(source - 1, int(a));
        const int last = std::clamp(int(std::ceil(b)) - 1, first, source - 1);
        // A single-pixel span, as when target equals source, carries its whole share b - a in
        // firstShare.
        spans[size_t(j)] = first == last ? AreaSpan{first, last, float(b - a), 0.0f}
                                         : AreaSpan{first, last, float(first + 1 - a), float(b - last)};
    }
    return spans;
}

// A source row as blue, green, red bytes.
using RowAt = std::function<const uint8_t*(int y)>;

}  // namespace

struct SearchCopyWork {
    SearchCopyWork(int width, int height, int longest) : sourceWidth(width), sourceHeight(height)
    {
        const int longer = std::max(width, height);
        out.width = width;
        out.height = height;
        if (longest > 0 && longer > longest) {
            // 4000x3000 with longest 480 gives 480x360; max keeps a very thin picture at least one
            // pixel each way.
            out.width = std::max(1, int(std::lround(double(width) * longest / longer)));
            out.height = std::max(1, int(std::lround(double(height) * longest / longer)));
        }
        out.pixels.resize(size_t(out.width) * size_t(out.height));
        across = areaSpans(width, out.width);
        down = areaSpans(height, out.height);
    }

    int sourceWidth, sourceHeight;
    std::vector<AreaSpan> across, down;
    GreyPicture out;
};

namespace {

// Makes target rows in order. Sums each channel across a span in integers and weighs only
// the two edge pixels, so that a source pixel costs three additions; the luma of the sums
// is the sum of the lumas.
class ShrinkWorker {
public:
    explicit ShrinkWorker(SearchCopyWork& shrink)
        : s_(shrink), row_(size_t(shrink.out.width)), sum_(size_t(shrink.out.width)),
          area_(float(double(shrink.sourceWidth) / shrink.out.width * shrink.sourceHeight / shrink.out.height))
    {
    }

    // Target rows [begin, end).
    void run(int begin, int end, const RowAt& rowAt)
    {
        const int width = s_.out.width;
        for (int y = begin; y < end; ++y) {
            const AreaSpan& span = s_.down[size_t(y)];
            std::fill(sum_.begin(), sum_.end(), 0.0f);
            for (int k = span.first; k <= span.last; ++k) {
                // A single-row span takes firstShare, which then holds its whole share.
                const float share = k == span.first ? span.firstShare : k == span.last ? span.lastShare : 1.0f;
                readRow(k, rowAt);
                for (int j = 0; j < width; ++j)
                    sum_[size_t(j)] += share * row_[size_t(j)];
            }
            uint8_t* o = s_.out.pixels.data() + size_t(y) * size_t(width);
            for (int j = 0; j < width; ++j)
                o[j] = uint8_t(std::clamp(int(sum_[size_t(j)] / area_ + 0.5f), 0, 255));
        }
    }

private:
    SearchCopyWork& s_;
    std::vector<float> row_, sum_;  // one source row shrunk across; a target row's sums
    float area_;
    // -1: no row read yet. Rows are made in order, so a source row shared by two neighbouring
    // target rows is read once.
    int rowOf_ = -1;  // the source row row_ holds: an edge row serves two target rows

    static float luma(float b, float g, float r) { return 0.114f * b + 0.587f * g + 0.299f * r; }

    void readRow(int y, const RowAt& rowAt)
    {
        if (y == rowOf_)
            return;
        const uint8_t* p = rowAt(y);
        for (size_t j = 0; j < row_.size(); ++j) {
            const AreaSpan& span = s_.across[j];
            const uint8_t* q = p + size_t(span.first) * 3;
            float v = span.firstShare * luma(q[0], q[1], q[2]);
            if (span.last > span.first) {
                uint32_t b = 0, g = 0, r = 0;
                // The inner pixels are summed per channel in integers; luma is linear, so one luma
                // of the sums equals the sum of their lumas.
                for (const uint8_t *e = p + size_t(span.last) * 3, *i = q + 3; i < e; i += 3) {
                    b += i[0];
                    g += i[1];
                    r += i[2];
                }
                const uint8_t* l = p + size_t(span.last) * 3;
                v += luma(float(b), float(g), float(r)) + span.lastShare * luma(l[0], l[1], l[2]);
            }
            row_[j] = v;
        }
        rowOf_ = y;
    }
};

}  // namespace

GreyPicture faceSearchCopy(const photo::Bitmap& picture, int longest)
{
    if (picture.empty())
        return {};
    SearchCopyWork shrink(picture.width(), picture.height(), longest);
    auto rowsOf = [&picture](std::vector<uint8_t>& converted) -> RowAt {
        // 24-bit rows are read in place; others are converted into the buffer passed in, one per
        // thread, as both threads convert at once.
        if (picture.bitCount() == 24)
            return [&picture](int y) { return picture.scanLine(y); };
        converted.resize(size_t(picture.width()) * 3);
        return [&picture, &converted](int y) {
            picture.readRowBgr(y, converted.data());
            return static_cast<const uint8_t*>(converted.data());
        };
    };
    // Half the rows each on two threads, once a thread costs little beside the work.
    const int half = int64_t(picture.width()) * picture.height() >= (int64_t(1) << 20) ? shrink.out.height / 2 : 0;
    std::thread helper;
    std::vector<uint8_t> helperRow, ownRow;
    if (half > 0) {
        try {
            // The helper makes target rows [0, half) and this thread the rest: each writes its own
            // rows of out. If no thread can be had, this thread makes every row from 0.
            helper = std::thread([&] { ShrinkWorker(shrink).run(0, half, rowsOf(helperRow)); });
        } catch (const std::system_error&) {
        }
    }
    ShrinkWorker(shrink).run(helper.joinable() ? half : 0, shrink.out.height, rowsOf(ownRow));
    if (helper.joinable())
        helper.join();
    return std::move(shrink.out);
}

StreamedSearchCopy::StreamedSearchCopy(int width, int height, int longest)
    : shrink_(std::make_unique<SearchCopyWork>(std::max(width, 1), std::max(height, 1), longest))
{
}

// Sets the finished bit, so that a promised run() stops waiting and ends before shrink_ is
// destroyed.
StreamedSearchCopy::~StreamedSearchCopy() { finish(); }

void StreamedSearchCopy::rowsDecoded(const uint8_t* base, size_t stride, int width, int rows) noexcept
{
    // Once unusable, later rows are ignored.
    if (unusable_.load(std::memory_order_relaxed))
        return;
    if (width != shrink_->sourceWidth) {
        unusable_.store(true, std::memory_order_relaxed);
        return;
    }
    if (!base_) {  // the same rows throughout; written before run() may read them
        base_ = base;
        stride_ = stride;
    }
    // rows counts all rows decoded so far; the release store publishes base_, stride_ and those
    // rows to run()'s acquire load.
    state_.store(uint64_t(std::clamp(rows, 0, shrink_->sourceHeight)), std::memory_order_release);
    state_.notify_one();
}

void StreamedSearchCopy::run() noexcept
{
    try {
        ShrinkWorker worker(*shrink_);
        const RowAt rowAt = [this](int y) { return base_ + size_t(y) * stride_; };
        for (;;) {
            const uint64_t state = state_.load(std::memory_order_acquire);
            // The target rows whose source rows have all come.
            const int ready = int(state & ~FinishedBit);
            int end = rowsDone_;
            // A target row is ready once its last source row has come: a span ending at row 2
            // needs ready of at least 3.
            while (end < shrink_->out.height && shrink_->down[size_t(end)].last < ready)
                ++end;
            if (!unusable_.load(std::memory_order_relaxed) && end > rowsDone_) {
                worker.run(rowsDone_, end, rowAt);
                rowsDone_ = end;
            }
            if (state & FinishedBit)
                break;
            // Blocks only while state_ still equals the value just read, so rows published
            // meanwhile are not missed.
            state_.wait(state, std::memory_order_acquire);
        }
    } catch (...) {  // no memory for a row: the caller copies after the decode
        unusable_.store(true, std::memory_order_relaxed);
    }
    ran_.store(true, std::memory_order_release);
    ran_.notify_all();
}

std::optional<GreyPicture> StreamedSearchCopy::finish()
{
    // A second call, such as the destructor's after an earlier finish(), returns nothing and waits
    // for nothing.
    if (finished_)
        return std::nullopt;
    finished_ = true;
    // Wakes run(), which makes the rows now ready and then ends.
    state_.store(state_.load(std::memory_order_relaxed) | FinishedBit, std::memory_order_release);
    state_.notify_one();
    if (!runPromised_)
        return std::nullopt;
    // The acquire pairs with run()'s release of ran_, so rowsDone_ and the copy it wrote are
    // visible here.
    ran_.wait(false, std::memory_order_acquire);
    // Fewer rows made than the copy's height means the decode ended early.
    if (unusable_.load(std::memory_order_relaxed) || rowsDone_ < shrink_->out.height)
        return std::nullopt;
    return std::move(shrink_->out);
}
