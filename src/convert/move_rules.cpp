#include "move_rules.hpp"

#include "number_text.hpp"
#include "retract_line.hpp"

namespace kestrune::convert {

namespace {

// A rapid in X, Y and Z gains an approach only when the next line descends: without a "Z-" there
// the approach would set the height of whatever follows, a rotary move, a probing move, or a move
// home that would drop to the level last cut.
bool is_three_axis_rapid_into_descent(const ClassifiedLine& current, const ClassifiedLine& next) {
    constexpr std::uint32_t all = trait_g00 | trait_x | trait_y | trait_z;
    return (current.traits.words & all) == all && !has(next.traits, trait_g00) &&
           next.traits.z_minus != std::string_view::npos;
}

// Above zero a level is not yet below the surface, so the tool may only rapid to the surface
// approach height; below it, to the clearance above the level.
double approach_above(float field) {
    const double h = static_cast<double>(field) + clearance;
    return h > clearance ? surface_approach_height : h;
}

// Chooses the approach height from where the new plunge ends relative to the level being cut.
double cut_approach_height(const ClassifiedLine& next, ConversionState& state) {
    parse_plunge_depth(next, state);
    const float depth = state.plunge_depth;
    double height;
    if (state.level < depth) {
        // Shallower than the level last cut: a new feature, whose material above is uncut.
        height = surface_approach_height;
        state.prior_level = level_reset;
    } else if (state.level == depth) {
        // Another plunge to the level being cut: above it lies the level cut before.
        height = approach_above(state.prior_level);
    } else {
        // A deeper pass: the level being cut is now clear down to its floor.
        height = approach_above(state.level);
        state.prior_level = state.level;
    }
    state.level = depth;
    return height;
}

}  // namespace

void parse_plunge_depth(const ClassifiedLine& line, ConversionState& state) {
    const std::size_t z = line.traits.z_minus;
    if (z == std::string_view::npos) return;
    float depth;
    if (read_float(line.text.substr(z + 1), depth)) state.plunge_depth = depth;
}

namespace {

// The rule that matched, as the patterns and the levels decide it, before where the tool is is
// asked.
MoveDecision matched_rule(const ClassifiedLine& current, const ClassifiedLine& next, const ClassifiedLine& third,
                          ConversionState& state, WrittenNumber number, bool& matched) {
    matched = true;
    const bool rapid_xy_into_plunge = has(current.traits, trait_rapid_xy) && has(next.traits, trait_plunge);

    // Drill cycle: rapid over the hole, plunge, rapid out. The hole's depth says nothing about
    // the level of a pocket, so the next feature starts again from the surface.
    if (rapid_xy_into_plunge && has(third.traits, trait_rapid_z)) {
        state.level = level_reset;
        return {MoveAction::append_approach, surface_approach_height};
    }
    if ((rapid_xy_into_plunge && has(third.traits, trait_feed_move)) || is_three_axis_rapid_into_descent(current, next)) {
        return {MoveAction::append_approach, cut_approach_height(next, state)};
    }
    // A retract directly before a plunge only lifts the tool to feed it down again. A line that
    // holds other words as well is written as it stands, so that none of them is lost.
    if (has(current.traits, trait_rapid_z) && has(next.traits, trait_plunge)) {
        parse_plunge_depth(next, state);
        state.level = state.plunge_depth;
        if (!holds_only_retract(number.word, current.text.substr(number.replaced))) return {};
        return {MoveAction::blank, 0.0};
    }
    // A feed move into a plunge and a cut: note how deep this pass goes.
    if ((has(current.traits, trait_x) || has(current.traits, trait_y)) && has(next.traits, trait_plunge) &&
        has(third.traits, trait_feed_move)) {
        parse_plunge_depth(next, state);
        if (state.level > state.plunge_depth) state.level = state.plunge_depth;
        return {};
    }
    matched = false;
    return {};
}

}  // namespace

MoveDecision apply_move_rules(const ClassifiedLine& current, const ClassifiedLine& next,
                              const ClassifiedLine& third, ConversionState& state, WrittenNumber number,
                              const ToolAround& tool, bool may_raise) {
    bool matched = false;
    MoveDecision decision = matched_rule(current, next, third, state, number, matched);
    if (!matched) return {};
    if (!tool.absolute) {
        // Under G91 a depth is a distance, not a level, and a height written would be a step.
        state.level = level_reset;
        state.prior_level = level_reset;
        if (decision.action == MoveAction::keep) return {};
        // A retract kept has no height: the line stays as written, like a descent kept.
        if (decision.action == MoveAction::blank) return {MoveAction::keep, 0.0, false, MoveHeld::retract_not_absolute};
        return {MoveAction::keep, decision.approach_height, false, MoveHeld::not_absolute};
    }
    if (decision.action == MoveAction::append_approach && tool.z_after.known) {
        // An approach that would not take the tool down lengthens the plunge after it.
        const double z = tool.z_after.value;
        if (z <= tool.heights->value_of(decision.approach_height) + height_noise)
            return {MoveAction::keep, decision.approach_height, false, MoveHeld::would_raise};
        if (may_raise && decision.approach_height < surface_approach_height &&
            z <= tool.heights->value_of(surface_approach_height) + height_noise)
            decision.dropped_if_raised = true;
    }
    if (decision.action == MoveAction::blank) {
        // Only a retract is blanked: a rapid Z that brings the tool down to a feed height before the
        // plunge saves the plunge that whole way at feed.
        const bool retract = tool.z_before.known && tool.z_after.known &&
                             tool.z_after.value >= tool.z_before.value - height_noise;
        if (!retract) return {MoveAction::keep, 0.0, false, MoveHeld::descent};
    }
    return decision;
}

void apply_move_rules_to_text(std::string& current, std::string_view next, std::string_view third,
                              ConversionState& state, const ToolAround& tool) {
    std::string_view text = current;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    Fixed6Texts heights;
    ToolAround around = tool;
    if (around.heights == nullptr) around.heights = &heights;
    const MoveDecision decision =
        apply_move_rules(classified(text), classified(next), classified(third), state, {}, around);
    if (decision.action == MoveAction::append_approach) {
        current += approach_move_word;
        append_fixed6(current, decision.approach_height);
        current += '\n';
    }
    if (decision.action == MoveAction::blank) current.assign(1, '\n');
}

}  // namespace kestrune::convert
