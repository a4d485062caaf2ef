#include "proof_runner.hpp"

#include <cstddef>
#include <string>
#include <utility>

namespace kestrune::driver {

ProofRunner::ProofRunner(convert::ConvertStream& stream) : stream_(stream) {
    try {
        worker_ = std::thread([this] { prove_all(); });
    } catch (...) {
        // No thread to be had: the conversion proves as it writes instead.
    }
}

ProofRunner::~ProofRunner() {
    stop();
    if (worker_.joinable()) worker_.join();
}

void ProofRunner::prove(std::string_view block) {
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(block);
    }
    given_.notify_one();
}

void ProofRunner::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    given_.notify_one();
}

void ProofRunner::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    given_.notify_one();
}

void ProofRunner::take(convert::ApproachAnswers& answers) {
    std::vector<convert::ApproachAnswer> moves;
    {
        std::unique_lock lock(mutex_);
        proven_.wait(lock, [&] { return !proven_moves_.empty(); });
        moves = std::move(proven_moves_.front());
        proven_moves_.pop_front();
    }
    answers.moves.erase(answers.moves.begin(), answers.moves.begin() + static_cast<std::ptrdiff_t>(answers.taken));
    answers.taken = 0;
    answers.moves.insert(answers.moves.end(), moves.begin(), moves.end());
}

void ProofRunner::prove_all() {
    convert::ApproachAnswers found;
    stream_.answers_out = &found;
    std::string none;  // the header and the last lines, which a proving stream writes as read
    convert::convert_begin(stream_, none);
    for (;;) {
        std::string_view block;
        bool last = false;
        {
            std::unique_lock lock(mutex_);
            given_.wait(lock, [&] { return stop_ || ended_ || !blocks_.empty(); });
            if (stop_) break;
            if (!blocks_.empty()) {
                block = blocks_.front();
                blocks_.pop_front();
            } else {
                last = true;
            }
        }
        if (last)
            convert::convert_finish(stream_, none);
        else
            convert::convert_feed(stream_, block, none);
        none.clear();
        {
            std::lock_guard lock(mutex_);
            proven_moves_.push_back(std::move(found.moves));
        }
        found.moves.clear();
        proven_.notify_one();
        if (last) break;
    }
    stream_.answers_out = nullptr;
}

}  // namespace kestrune::driver
