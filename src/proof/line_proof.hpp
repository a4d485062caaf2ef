// The proof of approach moves over the records of the conversion's line step (with -s and -m): the
// program is read twice, and both reads take the same records, so that the plan of the first read
// and the proof of the second read each line identically, by construction.
//
//   first read:  bytes -> convert (list) -> LineBatch -> plan_batch  -> spans of query positions
//   second read: bytes -> convert (list) -> LineBatch -> prove_batch -> the same batch, decided
//                                                                    -> convert::write_batch
//
// A line reads as motion as it is written: as read where its new N-word replaces only "N" and
// digits, else with that word in front of the rest ("N1.$G1X0" is a controller command, and
// "N1NG1X5Y5" a jump to a block number, once renumbered "N10.$G1X0" and "N10NG1X5Y5" are not).
// The approach line after it is read at the height it will be written.
//
// With -s (safe_approach) a rules' approach below the surface is written only where the proof
// finds a floor at or below it; else it is raised to the surface height, or not written where
// raised it would not go down. With -m (motion_approach) an approach is put before each plunge the
// next line makes at feed after a rapid, as low as the floor cut there allows. That next line may
// be written as read (one of the last three) or renumbered: the plunge must be one in both forms.
//
// Nothing here does I/O, starts a thread or calls back into a caller but through the plan source
// and the words relay of src/motion, which the caller sets.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "approach_proof.hpp"
#include "convert.hpp"
#include "gcode_words.hpp"
#include "line_record.hpp"
#include "line_storage.hpp"
#include "number_text.hpp"

namespace kestrune::proof {

// What a reading of records keeps from line to line, the same for the plan and the proof.
struct RecordReading {
    convert::ConvertOptions options;
    // With motion_approach, the words as read of the line after the last one read, once a plunge
    // has been looked for on it, so that they are not decoded again when it is read itself.
    motion::LineWords next_words;
    std::uint64_t next_words_line = ~std::uint64_t{0};
    convert::LineStorage written_line;  // a renumbered line as written
    convert::Fixed6Texts approach_heights;
    // The last approach line read, with its words: most approaches of a program go to a few
    // heights, and the words of the same text are the same.
    std::string approach_line;
    motion::LineWords approach_words;
};

// The first read: where approaches will be asked about.
struct RecordPlan {
    motion::ApproachPlan plan;  // its words_in is the caller's; plan_begin leaves it as it is
    RecordReading reading;
};

void plan_begin(RecordPlan& plan, const convert::ConvertOptions& options);
// The records of the next lines, in order.
void plan_batch(RecordPlan& plan, const convert::LineBatch& batch);
void plan_end(RecordPlan& plan);

// The second read: the decisions of the approach moves, set in the records.
struct RecordProof {
    motion::ApproachProof proof;  // its source and words_in are the caller's; proof_begin leaves them
    RecordReading reading;
};

// Begins the proof; it may already ask its plan source for the first span.
void proof_begin(RecordProof& proof, const convert::ConvertOptions& options);
// The records of the next lines, in order: with safe_approach sets their raised and dropped marks,
// with motion_approach puts the approach moves found in batch.found.
void prove_batch(RecordProof& proof, convert::LineBatch& batch);

}  // namespace kestrune::proof
