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

class PathLayer {
public:
    // An empty layer of width x height pixels whose path text should stay near budget bytes.
    void reset(int width, int height, std::size_t budget);

    // A move between two points in pixel coordinates (x to the right, y down); the part outside
    // the drawing is left out.
    void add(double ax, double ay, double bx, double by);
    // The next move does not start where the last one ended.
    void lift() { pen_ = false; }

    const std::string& path() const { return d_; }
    std::uint64_t segments() const { return segments_; }

private:
    struct Pixel {
        int x = 0, y = 0;
        friend bool operator==(const Pixel&, const Pixel&) = default;
    };
    // One bit per pixel, or per block of pixels once the budget is spent.
    struct Raster {
        int width = 0, height = 0, shift = 0;
        std::vector<std::uint64_t> bits;
        bool test(Pixel p) const;
        bool set(Pixel p);  // true when it was not set
    };

    bool clip(double& ax, double& ay, double& bx, double& by) const;
    Pixel pixel_of(double x, double y) const;
    bool covered(Pixel a, Pixel b) const;  // every pixel between a and b already drawn
    void draw(Pixel a, Pixel b);
    void go_coarse();

    int width_ = 0, height_ = 0;
    std::size_t budget_ = 0;
    Raster raster_;
    bool coarse_ = false;
    std::string d_;
    std::uint64_t segments_ = 0;
    bool pen_ = false;
    Pixel pen_at_;
    // Segments known to be drawn whole, by their end pixels: a program that cuts the same path at
    // many depths meets them again and again, and the raster only ever gains pixels.
    static constexpr std::size_t cache_size = 4096;
    std::vector<std::uint64_t> covered_cache_;  // cache_size slots
};

}  // namespace kestrune::report
