// One kind of move drawn as one SVG path, thinned on a raster of the drawn size: a segment is
// written only where it crosses a pixel not yet drawn for its kind, and a segment whose ends lie in
// the pixel of the last point drawn is left out. However many moves a program holds, the path
// stays within its byte budget and a coarse raster beyond it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::report {

// One bit per pixel, kept twice: by rows and by columns, so that the pixels of a line that runs
// mostly along either axis are looked at a word at a time.
class PixelRaster {
public:
    void reset(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }
    bool test(int x, int y) const;
    // Every pixel of the line from (x0, y0) to (x1, y1), both inside, is set; or sets them.
    bool covered(int x0, int y0, int x1, int y1) const;
    void draw(int x0, int y0, int x1, int y1);

private:
    static bool test_bits(const std::vector<std::uint64_t>& bits, std::size_t from, std::size_t to);
    static void set_bits(std::vector<std::uint64_t>& bits, std::size_t from, std::size_t to);
    // Sets count bits from bit from on, stride bits apart.
    static void set_every(std::vector<std::uint64_t>& bits, std::size_t from, std::size_t stride, int count);
    template <class F>
    static bool each_run(int x0, int y0, int x1, int y1, F&& f);

    int width_ = 0, height_ = 0;
    std::vector<std::uint64_t> rows_;     // bit y * width + x
    std::vector<std::uint64_t> columns_;  // bit x * height + y
};

class PathLayer {
public:
    // An empty layer of width x height pixels whose path text should stay near budget bytes.
    void reset(int width, int height, std::size_t budget);

    // A move between two points in pixel coordinates (x to the right, y down); the part outside
    // the drawing is left out.
    void add(double ax, double ay, double bx, double by);

    const std::string& path() const { return d_; }
    std::uint64_t segments() const { return segments_; }

private:
    struct Pixel {
        int x = 0, y = 0;
        friend bool operator==(const Pixel&, const Pixel&) = default;
    };

    bool clip(double& ax, double& ay, double& bx, double& by) const;
    void draw(Pixel a, Pixel b);
    void go_coarse();

    int width_ = 0, height_ = 0;
    std::size_t budget_ = 0;
    PixelRaster raster_;
    int shift_ = 0;  // the raster's pixels are blocks of 2^shift_ drawn pixels a side
    std::string d_;
    std::uint64_t segments_ = 0;
    bool pen_ = false;
    Pixel pen_at_;
    // Segments longer than a pixel known to be drawn whole, by their end pixels: a program that
    // cuts the same path at many depths meets them again and again, and the raster only ever
    // gains pixels. Small, so that a look-up that misses costs little.
    static constexpr int cache_bits = 11;
    static constexpr std::size_t cache_size = std::size_t{1} << cache_bits;
    std::vector<std::uint64_t> covered_cache_;  // cache_size slots
};

}  // namespace kestrune::report
