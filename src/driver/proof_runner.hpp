// With option -s or -m, the approach moves proven on a thread of their own: the conversion lists
// the lines of each block as it will write them, the proof proves them, and the conversion writes
// them once proven, while it lists the blocks after. The proof reads what is converted, byte for
// byte, and never a later state of the file.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>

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
    // The next lines listed, at least one; they, and the bytes they view, must stay as they are
    // until take has returned for them.
    void prove(convert::ListedLines& lines);
    // No lines follow.
    void end();
    // Waits until the oldest lines given and not yet taken are proven. With -m the last line of a
    // list is proven with the first of the next: take waits for the lines after, or the end.
    void take();
    // Makes the proof stop at the next list. It may be waiting for its plan: the plan must be
    // stopped too before the runner is destroyed.
    void stop();

private:
    void prove_all();

    convert::ConvertStream& stream_;
    std::mutex mutex_;
    std::condition_variable given_;   // lines, the end or stop
    std::condition_variable proven_;  // more lines proven
    std::deque<convert::ListedLines*> lists_;
    bool ended_ = false;
    bool stop_ = false;
    std::size_t proven_count_ = 0;  // of the lists given, in order
    std::size_t taken_ = 0;
    std::thread worker_;
};

}  // namespace kestrune::driver
