// With option -s or -m, the approach moves proven on a thread of their own: the conversion lists
// the records of each piece of the file as it will write them, the proof decides their approach
// moves, and the conversion writes them once proven, while it lists the pieces after. A batch of
// records owns its text and moves whole from one thread to the other and back, so that neither
// touches what the other holds. Where no thread can be had, each batch is proven as it is given,
// by the same code.
#pragma once

#include <thread>

#include "bounded_queue.hpp"
#include "line_proof.hpp"
#include "line_record.hpp"

namespace kestrune::driver {

class ProofRunner {
public:
    // Starts proving with proof, whose plan source and words are set; options as the conversion's.
    // On a thread of its own where threaded and a thread can be had.
    ProofRunner(proof::RecordProof& proof, const convert::ConvertOptions& options, bool threaded);
    // Stops the proof where it is and waits for it.
    ~ProofRunner();
    ProofRunner(const ProofRunner&) = delete;
    ProofRunner& operator=(const ProofRunner&) = delete;

    // The next records listed, at least one. The caller bounds how many are in flight: neither
    // queue limits them, so that giving never waits.
    void prove(convert::LineBatch batch);
    // No records follow.
    void end();
    // The oldest batch given and not yet taken, once proven; false once the proof has stopped, or
    // every batch given before end has been taken, or memory ran out on the proof's thread.
    bool take(convert::LineBatch& batch);
    // Makes the proof stop at the next batch. It may be waiting for its plan: the plan must be
    // stopped too before the runner is destroyed.
    void stop();

private:
    void prove_all();

    proof::RecordProof& proof_;
    convert::ConvertOptions options_;
    threads::BoundedQueue<convert::LineBatch> given_, proven_;
    bool begun_ = false;  // without a thread: the proof has begun
    std::thread worker_;
};

}  // namespace kestrune::driver
