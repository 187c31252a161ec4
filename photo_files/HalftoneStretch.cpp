#include "HalftoneStretch.h"

#include "Exceptions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <numeric>
#include <vector>

namespace photo {

// Bit budget. Each axis has integer weights whose sum per output pixel ("total") is at most
// 2^24, so a weighted sum of 8-bit samples along one axis stays below 255 * 2^24 < 2^32 and
// the sum over both axes below 255 * 2^48 < 2^56. Weights are exact overlaps wherever the
// totals fit (every realistic size), so the only rounding is the final division, which is
// biased by half the divisor.

namespace {

constexpr uint32_t MaxAxisTotal = uint32_t(1) << 24;

// Output pixel j of one axis reads source pixels first[j] .. first[j] + count[j] - 1 with
// weights weights[offset[j]] ..; each output's weights add up to `total`.
struct AxisWeights {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<size_t> offset;
    std::vector<uint32_t> weights;
    uint32_t total = 1;
    // The weight of a source pixel lying wholly inside one output pixel when the axis
    // shrinks; such rows are summed unweighted and scaled once. 0 when there is none.
    uint32_t fullWeight = 0;

    void add(int j, int sourceIndex, uint64_t weight)
    {
        if (weight == 0)
            return;
        if (count[j] == 0)
            first[j] = sourceIndex;
        ++count[j];
        weights.push_back(uint32_t(weight));
    }
};

// Area averaging of a photo `photo` pixels long onto d outputs, read from source pixels that
// each stand for `cell` photo pixels (the last one for what is left). Output j covers photo
// [j * photo / d, (j + 1) * photo / d); measured in 1/d of a photo pixel every overlap is a
// whole number and each output's overlaps add up to photo. With cell 1 this is the plain
// shrink of a photo of photo pixels.
void cellWeights(AxisWeights& ax, int d, int64_t photo, int64_t cell)
{
    ax.total = uint32_t(photo);
    ax.fullWeight = uint32_t(cell * d);
    const int64_t cellSpan = cell * d;
    for (int j = 0; j < d; ++j) {
        ax.offset[j] = ax.weights.size();
        const int64_t lo = int64_t(j) * photo, hi = int64_t(j + 1) * photo;
        const int firstSource = int(lo / cellSpan), lastSource = int((hi - 1) / cellSpan);
        for (int i = firstSource; i <= lastSource; ++i)
            ax.add(j, i,
                   uint64_t(std::min<int64_t>(int64_t(i + 1) * cellSpan, hi) -
                            std::max<int64_t>(int64_t(i) * cellSpan, lo)));
    }
}

// Shrinking: output j covers source [j * s / d, (j + 1) * s / d). Measured in 1/d of a source
// pixel every overlap is a whole number and each output's overlaps add up to s.
void shrinkWeights(AxisWeights& ax, int s, int d) { cellWeights(ax, d, s, 1); }

// Growing: linear interpolation between the two source pixel centres around each output
// pixel centre, held at the edges. Positions are measured in 1/(2d) of a source pixel so that
// pixel centres fall on whole numbers.
void growWeights(AxisWeights& ax, int s, int d)
{
    const int64_t unit = 2 * int64_t(d);
    ax.total = uint32_t(unit);
    for (int j = 0; j < d; ++j) {
        ax.offset[j] = ax.weights.size();
        const int64_t centre = (2 * int64_t(j) + 1) * s - d;
        if (centre <= 0) {
            ax.add(j, 0, uint64_t(unit));
            continue;
        }
        const int i = int(centre / unit);
        const int64_t frac = centre % unit;
        if (i >= s - 1 || frac == 0) {
            ax.add(j, std::min(i, s - 1), uint64_t(unit));
            continue;
        }
        ax.add(j, i, uint64_t(unit - frac));
        ax.add(j, i + 1, uint64_t(frac));
    }
}

// Brings the total within the bit budget, rounding the running sums so that each output's
// weights still add up to the new total exactly (a uniform image stays exact).
void requantize(AxisWeights& ax)
{
    const uint64_t oldTotal = ax.total;
    for (size_t j = 0; j < ax.count.size(); ++j) {
        uint64_t running = 0, previous = 0;
        for (int k = 0; k < ax.count[j]; ++k) {
            uint32_t& w = ax.weights[ax.offset[j] + size_t(k)];
            running += w;
            const uint64_t scaled = (running * MaxAxisTotal + oldTotal / 2) / oldTotal;
            w = uint32_t(scaled - previous);
            previous = scaled;
        }
    }
    ax.total = MaxAxisTotal;
    ax.fullWeight = 0;
}

// s source pixels onto d outputs; with cell > 1, the source pixels stand for cells of a
// photo `photo` pixels long, as a DCT-scaled decode does.
AxisWeights axisWeights(int s, int d, int64_t photo = 0, int cell = 1)
{
    AxisWeights ax;
    ax.first.assign(size_t(d), 0);
    ax.count.assign(size_t(d), 0);
    ax.offset.assign(size_t(d), 0);
    if (cell > 1) {
        cellWeights(ax, d, photo, cell);
    } else if (s > d) {
        shrinkWeights(ax, s, d);
    } else if (s < d) {
        growWeights(ax, s, d);
    } else {
        ax.total = ax.fullWeight = 1;
        for (int j = 0; j < d; ++j) {
            ax.offset[j] = size_t(j);
            ax.add(j, j, 1);
        }
    }
    // Smaller numbers keep more sizes on the exact path.
    uint32_t common = ax.total;
    for (uint32_t w : ax.weights)
        common = std::gcd(common, w);
    if (common > 1) {
        for (uint32_t& w : ax.weights)
            w /= common;
        ax.total /= common;
        ax.fullWeight /= common;
    }
    if (ax.total > MaxAxisTotal)
        requantize(ax);
    return ax;
}

// Source rows as blue, green, red bytes. 24-bit rows are read in place; other formats are
// converted one row at a time into a small ring of buffers, enough for a batch of rows
// summed together plus the row that neighbouring output rows share. A row pointer stays
// valid until RowSlots - 1 further rows have been asked for.
constexpr int RowSlots = 5;

class SourceRows {
public:
    explicit SourceRows(const Bitmap& source) : source_(source), direct_(source.bitCount() == 24)
    {
        if (!direct_)
            for (auto& b : buffers_)
                b.resize(size_t(source.width()) * 3);
        if (source.bitCount() == 8) {
            // Indices past the table read as black, as the bitmap's own reader has them.
            const auto& table = source.colorTable();
            std::copy(table.begin(), table.end(), palette_.begin());
        }
    }

    const uint8_t* row(int y)
    {
        if (direct_)
            return source_.scanLine(y);
        for (int k = 0; k < RowSlots; ++k)
            if (cached_[k] == y)
                return buffers_[k].data();
        // Rows are asked for in rising order, so the oldest slot is the one not needed again.
        const int slot = next_;
        next_ = (next_ + 1) % RowSlots;
        convert(y, buffers_[slot].data());
        cached_[slot] = y;
        return buffers_[slot].data();
    }

private:
    const Bitmap& source_;
    const bool direct_;
    std::array<Bgr, 256> palette_{};
    std::array<std::vector<uint8_t>, RowSlots> buffers_;

    // 8-bit rows (greyscale photos decode to them) are looked up in a full table here, without
    // the bounds check per pixel; every other format goes through the bitmap's reader.
    void convert(int y, uint8_t* dst) const
    {
        if (source_.bitCount() != 8) {
            source_.readRowBgr(y, dst);
            return;
        }
        const uint8_t* src = source_.scanLine(y);
        for (int x = 0, w = source_.width(); x < w; ++x, dst += 3) {
            const Bgr& c = palette_[src[x]];
            dst[0] = c.b;
            dst[1] = c.g;
            dst[2] = c.r;
        }
    }

    std::array<int, RowSlots> cached_{-1, -1, -1, -1, -1};
    int next_ = 0;
};

// Weighted sums along x for one row of interleaved channels; dst gets 3 * output width sums.
template <typename T>
void horizontalSums(const T* src, const AxisWeights& ax, uint64_t* dst)
{
    const size_t outWidth = ax.first.size();
    for (size_t x = 0; x < outWidth; ++x) {
        const T* p = src + 3 * size_t(ax.first[x]);
        const uint32_t* w = ax.weights.data() + ax.offset[x];
        uint64_t b = 0, g = 0, r = 0;
        for (int k = 0; k < ax.count[x]; ++k, p += 3) {
            b += uint64_t(w[k]) * p[0];
            g += uint64_t(w[k]) * p[1];
            r += uint64_t(w[k]) * p[2];
        }
        dst[3 * x] = b;
        dst[3 * x + 1] = g;
        dst[3 * x + 2] = r;
    }
}

// Unweighted sum of whole source rows. Up to four rows are added per sweep so the running
// sum is read and written once for several rows; it is held in 16 bits (256 rows of 255 fit)
// and carried into 32 bits when that runs out. Sweeping 16-bit sums over the row keeps the
// working set small and the loop wide; the source rows are the only memory traffic left.
class PlainRowSum {
public:
    explicit PlainRowSum(size_t n) : narrow_(n), wide_(n) {}

    void clear()
    {
        std::fill(narrow_.begin(), narrow_.end(), uint16_t(0));
        std::fill(wide_.begin(), wide_.end(), 0u);
        narrowRows_ = 0;
    }

    // rows[0 .. count - 1], count 1 to 4.
    void add(const uint8_t* const* rows, int count)
    {
        if (narrowRows_ + count > 256)
            carry();
        narrowRows_ += count;
        uint16_t* acc = narrow_.data();
        const size_t n = narrow_.size();
        const uint8_t *a = rows[0], *b = rows[count > 1 ? 1 : 0], *c = rows[count > 2 ? 2 : 0],
                      *d = rows[count > 3 ? 3 : 0];
        switch (count) {
        case 4:
            for (size_t i = 0; i < n; ++i)
                acc[i] += uint16_t(uint16_t(a[i] + b[i]) + uint16_t(c[i] + d[i]));
            break;
        case 3:
            for (size_t i = 0; i < n; ++i)
                acc[i] += uint16_t(uint16_t(a[i] + b[i]) + c[i]);
            break;
        case 2:
            for (size_t i = 0; i < n; ++i)
                acc[i] += uint16_t(a[i] + b[i]);
            break;
        default:
            for (size_t i = 0; i < n; ++i)
                acc[i] += a[i];
            break;
        }
    }

    // dst[i] += weight * (sum of the rows added)
    void addScaledTo(uint32_t weight, uint32_t* dst)
    {
        carry();
        for (size_t i = 0; i < wide_.size(); ++i)
            dst[i] += weight * wide_[i];
    }

private:
    std::vector<uint16_t> narrow_;
    std::vector<uint32_t> wide_;
    int narrowRows_ = 0;

    void carry()
    {
        for (size_t i = 0; i < narrow_.size(); ++i) {
            wide_[i] += narrow_[i];
            narrow_[i] = 0;
        }
        narrowRows_ = 0;
    }
};

// Y shrinks or stays: the source rows of each output row are summed first (contiguous,
// vectorisable work over the whole source), then the one summed row is reduced along x.
// Rows wholly inside the output row carry the same weight, so they are summed plainly and
// scaled once; only the two rows cut by its edges are multiplied on their own.
void stretchRowsFirst(SourceRows& rows, int sourceWidth, const AxisWeights& ax, const AxisWeights& ay, Bitmap& out)
{
    const size_t n = size_t(sourceWidth) * 3;
    std::vector<uint32_t> weighted(n);
    PlainRowSum plain(n);
    std::vector<uint64_t> sums(ax.first.size() * 3);
    const uint64_t divisor = uint64_t(ax.total) * ay.total, bias = divisor / 2;
    for (size_t y = 0; y < ay.first.size(); ++y) {
        std::fill(weighted.begin(), weighted.end(), 0u);
        plain.clear();
        bool anyPlain = false;
        std::array<const uint8_t*, 4> batch{};
        int batched = 0;
        for (int k = 0; k < ay.count[y]; ++k) {
            const uint8_t* src = rows.row(ay.first[y] + k);
            const uint32_t w = ay.weights[ay.offset[y] + size_t(k)];
            if (w == ay.fullWeight) {
                anyPlain = true;
                batch[batched++] = src;
                if (batched == 4) {
                    plain.add(batch.data(), batched);
                    batched = 0;
                }
            } else {
                uint32_t* acc = weighted.data();
                for (size_t i = 0; i < n; ++i)
                    acc[i] += w * src[i];
            }
        }
        if (batched > 0)
            plain.add(batch.data(), batched);
        if (anyPlain)
            plain.addScaledTo(ay.fullWeight, weighted.data());
        horizontalSums(weighted.data(), ax, sums.data());
        uint8_t* dst = out.scanLine(int(y));
        for (size_t i = 0; i < sums.size(); ++i)
            dst[i] = uint8_t((sums[i] + bias) / divisor);
    }
}

// Y grows: each source row is reduced along x once and kept while the output rows that
// interpolate from it are made.
void stretchColumnsFirst(SourceRows& rows, const AxisWeights& ax, const AxisWeights& ay, Bitmap& out)
{
    const size_t n = ax.first.size() * 3;
    std::array<std::vector<uint64_t>, 2> reduced{std::vector<uint64_t>(n), std::vector<uint64_t>(n)};
    std::array<int, 2> cached{-1, -1};
    int next = 0;
    auto reducedRow = [&](int y) -> const uint64_t* {
        for (int k = 0; k < 2; ++k)
            if (cached[k] == y)
                return reduced[k].data();
        const int slot = next;
        next ^= 1;
        horizontalSums(rows.row(y), ax, reduced[slot].data());
        cached[slot] = y;
        return reduced[slot].data();
    };
    const uint64_t divisor = uint64_t(ax.total) * ay.total, bias = divisor / 2;
    for (size_t y = 0; y < ay.first.size(); ++y) {
        uint8_t* dst = out.scanLine(int(y));
        const uint32_t* w = ay.weights.data() + ay.offset[y];
        // Interpolation reads at most two source rows.
        const uint64_t* a = reducedRow(ay.first[y]);
        if (ay.count[y] == 1) {
            for (size_t i = 0; i < n; ++i)
                dst[i] = uint8_t((w[0] * a[i] + bias) / divisor);
            continue;
        }
        const uint64_t* b = reducedRow(ay.first[y] + 1);
        for (size_t i = 0; i < n; ++i)
            dst[i] = uint8_t((w[0] * a[i] + w[1] * b[i] + bias) / divisor);
    }
}

}  // namespace

Bitmap halftoneStretch(const Bitmap& source, int w, int h) { return halftoneStretch(source, w, h, PhotoCells{}); }

Bitmap halftoneStretch(const Bitmap& source, int w, int h, const PhotoCells& cells)
{
    Bitmap out;
    if (source.empty() || w <= 0 || h <= 0)
        return out;
    const int cell = std::max(cells.cell, 1);
    if (cell > 1 &&
        (int64_t(source.width() - 1) * cell >= cells.width || int64_t(source.width()) * cell < cells.width ||
         int64_t(source.height() - 1) * cell >= cells.height || int64_t(source.height()) * cell < cells.height))
        throw InvalidOperationError("The photo's size does not match the cells of the source");
    out.create(w, h, 24);
    // The weight tables and row buffers grow with the sizes too; a target the bitmap could
    // just hold may still leave no room for them.
    try {
        const AxisWeights ax = axisWeights(source.width(), w, cells.width, cell);
        const AxisWeights ay = axisWeights(source.height(), h, cells.height, cell);
        SourceRows rows(source);
        // Cells are area-averaged whichever way the axis goes, so rows first suits them.
        if (cell == 1 && h > source.height())
            stretchColumnsFirst(rows, ax, ay, out);
        else
            stretchRowsFirst(rows, source.width(), ax, ay, out);
    } catch (const std::bad_alloc&) {
        throw OutOfResourcesError(msg::OutOfResources);
    }
    return out;
}

}  // namespace photo
