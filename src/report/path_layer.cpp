#include "path_layer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kestrune::report {

namespace {

// Once the budget is spent, a segment must reach a block of this many pixels a side not yet drawn.
constexpr int coarse_shift = 3;

void append_int(std::string& out, int v) {
    char buf[16];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end);
}

std::uint64_t key_of(int ax, int ay, int bx, int by) {
    // 16 bits each hold every pixel of the drawings; 0 stays free for an empty slot.
    return (static_cast<std::uint64_t>(static_cast<std::uint16_t>(ax)) << 48 |
            static_cast<std::uint64_t>(static_cast<std::uint16_t>(ay)) << 32 |
            static_cast<std::uint64_t>(static_cast<std::uint16_t>(bx)) << 16 |
            static_cast<std::uint64_t>(static_cast<std::uint16_t>(by))) +
           1;
}

std::size_t at(int a, int b, int size) {
    return static_cast<std::size_t>(a) * static_cast<std::size_t>(size) + static_cast<std::size_t>(b);
}

}  // namespace

void PixelRaster::reset(int width, int height) {
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
    const std::size_t words = at(width_, 0, height_) / 64 + 1;
    rows_.assign(words, 0);
    columns_.assign(words, 0);
}

bool PixelRaster::test(int x, int y) const {
    const std::size_t i = at(y, x, width_);
    return (rows_[i / 64] >> (i % 64) & 1u) != 0;
}

// The bits from `from` to `to`, both included: most runs of a line lie within one word.
bool PixelRaster::test_bits(const std::vector<std::uint64_t>& bits, std::size_t from, std::size_t to) {
    const std::size_t first = from / 64, last = to / 64;
    const std::uint64_t head = ~std::uint64_t{0} << (from % 64), tail = ~std::uint64_t{0} >> (63 - to % 64);
    if (first == last) return (bits[first] & head & tail) == (head & tail);
    if ((bits[first] & head) != head || (bits[last] & tail) != tail) return false;
    for (std::size_t w = first + 1; w < last; ++w)
        if (bits[w] != ~std::uint64_t{0}) return false;
    return true;
}

void PixelRaster::set_bits(std::vector<std::uint64_t>& bits, std::size_t from, std::size_t to) {
    const std::size_t first = from / 64, last = to / 64;
    const std::uint64_t head = ~std::uint64_t{0} << (from % 64), tail = ~std::uint64_t{0} >> (63 - to % 64);
    if (first == last) {
        bits[first] |= head & tail;
        return;
    }
    bits[first] |= head;
    for (std::size_t w = first + 1; w < last; ++w) bits[w] = ~std::uint64_t{0};
    bits[last] |= tail;
}

void PixelRaster::set_every(std::vector<std::uint64_t>& bits, std::size_t from, std::size_t stride, int count) {
    for (std::size_t i = from; count > 0; --count, i += stride) bits[i / 64] |= std::uint64_t{1} << (i % 64);
}

// The pixels of a line as runs: for a line mostly along X, one run of X per row it crosses, with
// each column in the row nearest the line there; for a line mostly along Y the same with the axes
// swapped. f(along_rows, fixed, from, to) may stop the walk by returning false.
template <class F>
bool PixelRaster::each_run(int x0, int y0, int x1, int y1, F&& f) {
    const bool along_rows = std::abs(x1 - x0) >= std::abs(y1 - y0);
    int a0 = along_rows ? x0 : y0, b0 = along_rows ? y0 : x0, a1 = along_rows ? x1 : y1, b1 = along_rows ? y1 : x1;
    if (a1 < a0) {
        std::swap(a0, a1);
        std::swap(b0, b1);
    }
    const std::int64_t da = a1 - a0, db = std::abs(b1 - b0);
    const int step = b1 >= b0 ? 1 : -1;
    if (db == 0) return f(along_rows, b0, a0, a1);
    // The offsets t along the line whose nearest row is k: k <= (2 db t + da) / (2 da) < k + 1,
    // that is from ceil(da (2k - 1) / (2 db)) up to the next row's start less one. The quotient
    // and remainder of da (2k + 1) / (2 db) are carried from row to row: a diagonal across the
    // drawing crosses hundreds of rows, and a division for each made it the costliest part.
    const std::int64_t d = 2 * db, add_q = 2 * da / d, add_r = 2 * da % d;
    std::int64_t from = 0;                      // ceil(-da / d) clamped to 0
    std::int64_t q = da / d, r = da % d;        // da (2k + 1) = q d + r for k = 0
    for (std::int64_t k = 0; k <= db; ++k) {
        const std::int64_t next = q + (r > 0 ? 1 : 0);  // where row k + 1 starts
        const std::int64_t to = std::min<std::int64_t>(da, next - 1);
        if (from <= to &&
            !f(along_rows, b0 + step * static_cast<int>(k), a0 + static_cast<int>(from), a0 + static_cast<int>(to)))
            return false;
        from = std::max<std::int64_t>(from, next);
        q += add_q;
        r += add_r;
        if (r >= d) {
            r -= d;
            ++q;
        }
    }
    return true;
}

bool PixelRaster::covered(int x0, int y0, int x1, int y1) const {
    return each_run(x0, y0, x1, y1, [&](bool along_rows, int fixed, int from, int to) {
        return along_rows ? test_bits(rows_, at(fixed, from, width_), at(fixed, to, width_))
                          : test_bits(columns_, at(fixed, from, height_), at(fixed, to, height_));
    });
}

void PixelRaster::draw(int x0, int y0, int x1, int y1) {
    each_run(x0, y0, x1, y1, [&](bool along_rows, int fixed, int from, int to) {
        // The run is a range of bits in its own copy and one bit a pixel, a row or column
        // apart, in the other: a plunge in the Z profile crosses hundreds of rows, and a rapid
        // across the plan at an angle near 45 degrees is hundreds of runs of one pixel.
        if (from == to) {
            const std::size_t row_bit = along_rows ? at(fixed, from, width_) : at(from, fixed, width_);
            const std::size_t column_bit = along_rows ? at(from, fixed, height_) : at(fixed, from, height_);
            rows_[row_bit / 64] |= std::uint64_t{1} << (row_bit % 64);
            columns_[column_bit / 64] |= std::uint64_t{1} << (column_bit % 64);
        } else if (along_rows) {
            set_bits(rows_, at(fixed, from, width_), at(fixed, to, width_));
            set_every(columns_, at(from, fixed, height_), static_cast<std::size_t>(height_), to - from + 1);
        } else {
            set_bits(columns_, at(fixed, from, height_), at(fixed, to, height_));
            set_every(rows_, at(from, fixed, width_), static_cast<std::size_t>(width_), to - from + 1);
        }
        return true;
    });
}

void PathLayer::reset(int width, int height, std::size_t budget) {
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
    budget_ = budget;
    raster_.reset(width_, height_);
    shift_ = 0;
    d_.clear();
    segments_ = 0;
    pen_ = false;
    covered_cache_.assign(cache_size, 0);
}

bool PathLayer::clip(double& ax, double& ay, double& bx, double& by) const {
    // Liang-Barsky against the drawing, a little inside its far edges so that every point clipped
    // falls in a pixel of it.
    const double max_x = width_ - 1e-6, max_y = height_ - 1e-6;
    // Most moves lie wholly inside the drawing.
    if (ax >= 0.0 && ay >= 0.0 && bx >= 0.0 && by >= 0.0 && ax <= max_x && bx <= max_x && ay <= max_y && by <= max_y)
        return true;
    if (!std::isfinite(ax + ay + bx + by)) return false;
    double t0 = 0.0, t1 = 1.0;
    const double dx = bx - ax, dy = by - ay;
    auto edge = [&](double p, double q) {  // p t <= q
        if (p == 0.0) return q >= 0.0;
        const double t = q / p;
        if (p < 0.0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        return t0 <= t1;
    };
    if (!edge(-dx, ax) || !edge(dx, max_x - ax) || !edge(-dy, ay) || !edge(dy, max_y - ay)) return false;
    const double x0 = ax + t0 * dx, y0 = ay + t0 * dy, x1 = ax + t1 * dx, y1 = ay + t1 * dy;
    ax = std::clamp(x0, 0.0, max_x);
    ay = std::clamp(y0, 0.0, max_y);
    bx = std::clamp(x1, 0.0, max_x);
    by = std::clamp(y1, 0.0, max_y);
    return true;
}

void PathLayer::draw(Pixel a, Pixel b) {
    raster_.draw(a.x >> shift_, a.y >> shift_, b.x >> shift_, b.y >> shift_);
    if (!(pen_ && pen_at_ == a)) {
        d_ += 'M';
        append_int(d_, a.x);
        d_ += ' ';
        append_int(d_, a.y);
    }
    d_ += 'l';
    append_int(d_, b.x - a.x);
    d_ += ' ';
    append_int(d_, b.y - a.y);
    ++segments_;
    pen_ = true;
    pen_at_ = b;
    if (shift_ == 0 && d_.size() > budget_) go_coarse();
}

void PathLayer::go_coarse() {
    // The blocks start as drawn wherever a pixel of theirs is, so that the drawing so far is not
    // drawn again.
    PixelRaster coarse;
    coarse.reset((width_ >> coarse_shift) + 1, (height_ >> coarse_shift) + 1);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (raster_.test(x, y)) coarse.draw(x >> coarse_shift, y >> coarse_shift, x >> coarse_shift, y >> coarse_shift);
    raster_ = std::move(coarse);
    shift_ = coarse_shift;
    covered_cache_.assign(cache_size, 0);
}

void PathLayer::add(double ax, double ay, double bx, double by) {
    if (!clip(ax, ay, bx, by)) {
        pen_ = false;
        return;
    }
    const Pixel a{static_cast<int>(ax), static_cast<int>(ay)}, b{static_cast<int>(bx), static_cast<int>(by)};
    if (pen_ && a == pen_at_ && b == pen_at_) return;
    // Most moves of a large program stay within a pixel or step to the next: such a segment
    // crosses its two end pixels only, so two bits tell whether it adds anything.
    const int rax = a.x >> shift_, ray = a.y >> shift_, rbx = b.x >> shift_, rby = b.y >> shift_;
    if (std::abs(rbx - rax) <= 1 && std::abs(rby - ray) <= 1) {
        if (!(raster_.test(rax, ray) && raster_.test(rbx, rby))) draw(a, b);
        return;
    }
    const std::uint64_t key = key_of(a.x, a.y, b.x, b.y);
    const std::size_t index = (key * 0x9e3779b97f4a7c15ull) >> (64 - cache_bits);
    if (covered_cache_[index] == key) return;
    if (!raster_.covered(rax, ray, rbx, rby)) draw(a, b);
    // Drawn now, if not before: the next pass of a pocket at a lower depth meets it again.
    covered_cache_[index] = key;
}

}  // namespace kestrune::report
