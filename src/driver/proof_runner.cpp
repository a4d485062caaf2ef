#include "proof_runner.hpp"

#include <new>
#include <utility>

namespace kestrune::driver {

ProofRunner::ProofRunner(proof::RecordProof& proof, const convert::ConvertOptions& options, bool threaded)
    : proof_(proof), options_(options) {
    if (!threaded) return;
    try {
        worker_ = std::thread([this] { prove_all(); });
    } catch (...) {
        // No thread to be had: each batch is proven as it is given.
    }
}

ProofRunner::~ProofRunner() {
    stop();
    if (worker_.joinable()) worker_.join();
}

void ProofRunner::prove(convert::LineBatch batch) {
    if (worker_.joinable()) {
        given_.push(std::move(batch));
        return;
    }
    // The proof's first span may be read from the plan only now, in the conversion's own time.
    if (!begun_) proof::proof_begin(proof_, options_);
    begun_ = true;
    proof::prove_batch(proof_, batch);
    proven_.push(std::move(batch));
}

void ProofRunner::end() {
    given_.close();
    // In turn every batch given is proven already: none will follow them.
    if (!worker_.joinable()) proven_.close();
}

bool ProofRunner::take(convert::LineBatch& batch) { return proven_.pop(batch); }

void ProofRunner::stop() {
    given_.cancel();
    proven_.cancel();
}

void ProofRunner::prove_all() {
    try {
        proof::proof_begin(proof_, options_);
        convert::LineBatch batch;
        while (given_.pop(batch)) {
            proof::prove_batch(proof_, batch);
            if (!proven_.push(std::move(batch))) break;
        }
    } catch (const std::bad_alloc&) {
        // A batch half proven would be written with the approach moves of part of its lines: none
        // is handed back from here on, and the conversion, waiting for the next, fails the file.
        given_.cancel();
        proven_.cancel();
        return;
    }
    proven_.close();
}

}  // namespace kestrune::driver
