// The floor found the slow, sure way: every feed move since the last forgetting event is kept, and
// each question scans them all. The fuzz targets and the tests check the streaming floors and the
// approach moves against it.
#pragma once

#include <variant>
#include <vector>

#include "evidence.hpp"

namespace kestrune::fuzz {

class BruteFloors {
public:
    void add(const motion::Segment& m) { moves_.push_back({m, widened(motion::box_of(m))}); }
    void add(const motion::Arc& m) { moves_.push_back({m, widened(motion::box_of(m))}); }
    void clear() { moves_.clear(); }

    // The lowest height among the kept moves' points within `within` of (x, y); false when none
    // comes that close.
    bool floor_at(double x, double y, double& z, double within = motion::reach) const {
        bool found = false;
        double lowest = 0.0;
        for (const Kept& k : moves_) {
            // The box is only a shortcut past far moves: widened well beyond any reach asked.
            if (x < k.box.min_x || x > k.box.max_x || y < k.box.min_y || y > k.box.max_y) continue;
            double low;
            const bool near =
                std::visit([&](const auto& m) { return motion::lowest_near(m, x, y, within, low); }, k.move);
            if (near && (!found || low < lowest)) lowest = low;
            found = found || near;
        }
        if (found) z = lowest;
        return found;
    }

    // A sink that feeds this scan.
    motion::EvidenceSink sink() {
        return {this, [](void* c, const motion::Segment& m) { static_cast<BruteFloors*>(c)->add(m); },
                [](void* c, const motion::Arc& m) { static_cast<BruteFloors*>(c)->add(m); },
                [](void* c) { static_cast<BruteFloors*>(c)->clear(); }};
    }

private:
    struct Kept {
        std::variant<motion::Segment, motion::Arc> move;
        motion::Box box;
    };
    static constexpr double margin = 0.01;
    static motion::Box widened(motion::Box b) {
        return {b.min_x - margin, b.min_y - margin, b.max_x + margin, b.max_y + margin};
    }
    std::vector<Kept> moves_;
};

}  // namespace kestrune::fuzz
