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

// Visits the pixels of the line from a to b, both ends included, until f returns false.
template <class F>
bool each_pixel(int x0, int y0, int x1, int y1, F&& f) {
    const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        if (!f(x0, y0)) return false;
        if (x0 == x1 && y0 == y1) return true;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

}  // namespace

bool PathLayer::Raster::test(Pixel p) const {
    const std::size_t i = static_cast<std::size_t>((p.y >> shift) * width + (p.x >> shift));
    return (bits[i / 64] >> (i % 64) & 1u) != 0;
}

bool PathLayer::Raster::set(Pixel p) {
    const std::size_t i = static_cast<std::size_t>((p.y >> shift) * width + (p.x >> shift));
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    const bool was = (bits[i / 64] & bit) != 0;
    bits[i / 64] |= bit;
    return !was;
}

void PathLayer::reset(int width, int height, std::size_t budget) {
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
    budget_ = budget;
    raster_ = Raster{width_, height_, 0, std::vector<std::uint64_t>(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) / 64 + 1)};
    coarse_ = false;
    d_.clear();
    segments_ = 0;
    pen_ = false;
    covered_cache_.assign(cache_size, 0);
}

bool PathLayer::clip(double& ax, double& ay, double& bx, double& by) const {
    // Liang-Barsky against the drawing, a little inside its far edges so that every point clipped
    // falls in a pixel of it.
    const double max_x = width_ - 1e-6, max_y = height_ - 1e-6;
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

PathLayer::Pixel PathLayer::pixel_of(double x, double y) const {
    return {static_cast<int>(x), static_cast<int>(y)};
}

bool PathLayer::covered(Pixel a, Pixel b) const {
    return each_pixel(a.x, a.y, b.x, b.y, [&](int x, int y) { return raster_.test({x, y}); });
}

void PathLayer::draw(Pixel a, Pixel b) {
    each_pixel(a.x, a.y, b.x, b.y, [&](int x, int y) {
        raster_.set({x, y});
        return true;
    });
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
    if (!coarse_ && d_.size() > budget_) go_coarse();
}

void PathLayer::go_coarse() {
    // The blocks start as drawn wherever a pixel of theirs is, so that the drawing so far is not
    // drawn again.
    Raster coarse{(width_ >> coarse_shift) + 1, (height_ >> coarse_shift) + 1, coarse_shift, {}};
    coarse.bits.assign(static_cast<std::size_t>(coarse.width) * static_cast<std::size_t>(coarse.height) / 64 + 1, 0);
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x)
            if (raster_.test({x, y})) coarse.set({x, y});
    raster_ = std::move(coarse);
    coarse_ = true;
    covered_cache_.assign(cache_size, 0);
}

void PathLayer::add(double ax, double ay, double bx, double by) {
    const bool whole = clip(ax, ay, bx, by);
    if (!whole) {
        pen_ = false;
        return;
    }
    const Pixel a = pixel_of(ax, ay), b = pixel_of(bx, by);
    if (pen_ && a == pen_at_ && b == pen_at_) return;
    const std::uint64_t key = key_of(a.x, a.y, b.x, b.y);
    std::uint64_t& slot = covered_cache_[(key * 0x9e3779b97f4a7c15ull) >> 52];
    if (slot == key) return;
    if (covered(a, b)) {
        slot = key;
        return;
    }
    draw(a, b);
}

}  // namespace kestrune::report
