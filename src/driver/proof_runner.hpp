// With option -m, the approach moves proven on a thread of their own, one block ahead of the
// conversion, from the very blocks the conversion converts: the conversion then only writes them.
// The proof reads what is converted, byte for byte, and never a later state of the file.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "convert.hpp"

namespace kestrune::driver {

class ProofRunner {
public:
    // Starts proving into stream, a stream of its own whose proof has its plan source and words.
    explicit ProofRunner(convert::ConvertStream& stream);
    // Stops the proof where it is and waits for it.
    ~ProofRunner();
    ProofRunner(const ProofRunner&) = delete;
    ProofRunner& operator=(const ProofRunner&) = delete;

    // False when no thread could be had: then nothing is proven here.
    bool running() const { return worker_.joinable(); }
    // The next block of the input; its bytes must stay as they are until its moves are taken.
    void prove(std::string_view block);
    // No block follows.
    void end();
    // Waits until the oldest block given, or the end of the input, is proven and adds its approach
    // moves to answers, after those not yet taken.
    void take(convert::ApproachAnswers& answers);
    // Makes the proof stop at the next block. It may be waiting for its plan: the plan must be
    // stopped too before the runner is destroyed.
    void stop();

private:
    void prove_all();

    convert::ConvertStream& stream_;
    std::mutex mutex_;
    std::condition_variable given_;   // a block, the end or stop
    std::condition_variable proven_;  // the moves of a block or of the end
    std::deque<std::string_view> blocks_;
    bool ended_ = false;
    bool stop_ = false;
    std::deque<std::vector<convert::ApproachAnswer>> proven_moves_;
    std::thread worker_;
};

}  // namespace kestrune::driver
