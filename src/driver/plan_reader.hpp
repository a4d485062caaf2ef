// The first read of a program whose approach moves are proven: its plan, the positions each span
// of the program will be asked about, read from the input's second read by a thread of its own
// while the conversion goes on, so that proving costs little more time than converting. A third
// thread reads the words of every line ahead of the plan, from the same second read, for the plan
// and the proof both to take instead of reading them again. Every hand-off between them is a
// threads::BoundedQueue of owned records.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "bounded_queue.hpp"
#include "convert.hpp"
#include "line_proof.hpp"
#include "line_words.hpp"
#include "platform.hpp"

namespace kestrune::driver {

class PlanReader {
public:
    // Starts reading the plan of the input open in system (its second read must be open). The
    // stream lists the records of the lines into batch, and the plan reads them.
    PlanReader(platform::Platform& system, std::vector<char>& block, convert::ConvertStream& stream,
               convert::LineBatch& batch, proof::RecordPlan& plan);
    // Stops the reading where it is and waits for it.
    ~PlanReader();
    PlanReader(const PlanReader&) = delete;
    PlanReader& operator=(const PlanReader&) = delete;

    // Whether the plan is read on a thread of its own.
    bool threaded() const { return threaded_; }
    // For the proof: the positions of the next span, waiting until the plan has read it.
    motion::PlanSource source() { return {this, &next_span}; }
    // For the proof: the words of the lines the plan has read; none without a thread of its own.
    motion::WordsIn words();
    // Once the conversion has ended: stops the reading where it is and says how the second read
    // went up to there; where memory ran out on one of the plan's threads, that the file failed so.
    platform::IoStatus finish();

private:
    using Words = std::shared_ptr<const motion::WordsRecords>;
    // A block of the second read, with the words of the lines that end in it: from the words
    // thread to the plan.
    struct ReadBlock {
        std::vector<char> bytes;
        std::size_t size = 0;
        platform::IoStatus status = platform::IoStatus::ok;
        Words words;
    };
    // The records the lister listed from one or more blocks of the second read, with the words of
    // the lines that end in those blocks: from the lister to the plan. A block that lists no
    // record goes with the next one, so that the copy of the line read ahead for a plunge is kept.
    struct ListedBlocks {
        convert::LineBatch batch;
        std::vector<Words> words;
        bool ended = false;  // the second read has ended: these are its last records
    };
    // What the plan hands the proof after a block: the spans that ended in it and, where the
    // proof will read its lines, their words. The last piece is followed by the queue's close.
    struct PlanPiece {
        std::vector<motion::PlannedSpan> spans;
        std::vector<Words> words;
    };

    static bool next_span(void* context, motion::PlannedSpan& span);
    static bool more_plan_words(void* context, motion::WordsCursor& cursor);
    static bool more_proof_words(void* context, motion::WordsCursor& cursor);
    void read_all();
    void read_words_ahead();
    void read_words_blocks();
    void list_all();
    void list_blocks();
    // Lists the records of the next block of the second read into batch, and the words of its
    // lines into words; true once the read has ended and its last records are listed. A failed
    // read is kept in status_, and no block is read after one.
    bool list_block(convert::LineBatch& batch, std::vector<Words>& words);
    // The plan reads records listed and, at the end, ends.
    void plan_listed(convert::LineBatch& batch, std::vector<Words>& words, bool ended);
    // The same for the next block, listed in turn.
    bool plan_block();
    bool hand_over();  // the plan thread's: false once the proof has stopped
    bool take_piece(bool wait);  // the proof's: the next piece into its own queues
    // On a plan thread whose memory ran out: the plan lacks lines from there on, and every thread
    // of it stops at its next hand-off.
    void ran_out();

    platform::Platform& system_;
    std::vector<char>& block_;
    convert::ConvertStream& stream_;
    convert::LineBatch& batch_;
    proof::RecordPlan& record_plan_;
    motion::ApproachPlan& plan_;

    // Whether the worker was started: it stays so once the worker has ended, and the proof, which
    // may ask for a span after that, must not begin reading the plan itself.
    bool threaded_ = false;
    std::thread worker_;
    // The second read's, kept by whichever thread lists, read once every thread is joined.
    platform::IoStatus status_ = platform::IoStatus::ok;
    // Set by whichever plan thread ran out of memory, before it cancels the hand-offs: the proof
    // that finds them ended must not take the plan read so far for the whole of it.
    std::atomic<bool> out_of_memory_{false};

    // The lister's: the records of the second read, listed ahead of the plan on a thread of its
    // own, and emptied batches it lists into again.
    std::thread list_worker_;
    bool listing_ahead_ = false;  // the plan's: the lister lists for it
    threads::BoundedQueue<ListedBlocks> listed_;
    threads::BoundedQueue<convert::LineBatch> spare_batches_;

    // The words thread's blocks, read ahead of the plan, and the emptied blocks it reads into again.
    std::thread words_worker_;
    bool words_reading_ = false;  // the plan's: the words thread reads the second read for it
    proof::LineWordsReader line_reader_;
    threads::BoundedQueue<ReadBlock> read_ahead_;
    threads::BoundedQueue<std::vector<char>> spare_bytes_;

    // The plan's: the words of the blocks fed and not yet read to their end, the one being read
    // first; those to hand to the proof.
    std::deque<Words> plan_words_;
    Words plan_taking_;
    std::vector<Words> new_words_;
    bool last_block_asked_ = false;

    // From the plan to the proof.
    threads::BoundedQueue<PlanPiece> pieces_;

    // The proof's: the spans and words taken from the pieces and not yet used, the bytes of those
    // words with those of the block being read.
    std::deque<motion::PlannedSpan> spans_;
    std::deque<Words> word_blocks_;
    std::size_t word_bytes_ = 0;
    Words proof_taking_;
};

}  // namespace kestrune::driver
