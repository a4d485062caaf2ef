// A feed plunge that a rapid could shorten: the line after the one just read lowers the tool at
// feed, in G1 and G90, straight down where it stands, with every position known. Whether the
// floor below it is proven is asked of the proof; this only reads the two lines' motion.
#pragma once

#include <string_view>

#include "motion_reader.hpp"

namespace kestrune::motion {

struct Plunge {
    double x = 0.0, y = 0.0;  // where the tool stands, and the plunge goes down
    double from_z = 0.0;      // the height after the line just read
    double to_z = 0.0;        // the height after the plunge
    bool rate_known = false;
    double rate = 0.0;  // the feed per minute in force at the plunge, its own F counted
};

// after is the state after the line L just read; next is the line after it. True when an
// approach move inserted after L, in L's modes, could shorten the plunge: after L the motion mode
// is G0 and the distance mode G90; next moves in G1 and G90, with no mode active that keeps a move
// from going where it is written, no canned cycle, not under block delete, with no word that
// forgets or makes a position unknown; X and Y are known and it leaves them as they are; Z is
// known before and after it, and it lowers Z.
bool plunge_after(const MotionState& after, std::string_view next, Plunge& plunge);
// The same for a next line whose words have been read already.
bool plunge_after_words(const MotionState& after, const LineWords& next, Plunge& plunge);

// What plunge_after asks of the state after L alone: most lines fail it, and then the next line
// need not be read.
bool may_plunge_after(const MotionState& after);

}  // namespace kestrune::motion
