#include "proof_runner.hpp"

#include <string>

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

void ProofRunner::prove(convert::ListedLines& lines) {
    {
        std::lock_guard lock(mutex_);
        lists_.push_back(&lines);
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

void ProofRunner::take() {
    std::unique_lock lock(mutex_);
    proven_.wait(lock, [&] { return proven_count_ > taken_; });
    ++taken_;
}

void ProofRunner::prove_all() {
    std::string none;  // the header, which a proving stream writes
    convert::convert_begin(stream_, none);
    std::size_t given = 0;
    for (;;) {
        convert::ListedLines* lines = nullptr;
        {
            std::unique_lock lock(mutex_);
            given_.wait(lock, [&] { return stop_ || ended_ || !lists_.empty(); });
            if (stop_) break;
            if (!lists_.empty()) {
                lines = lists_.front();
                lists_.pop_front();
            }
        }
        if (lines != nullptr) {
            // The list before is proven once its last line is: the conversion may write it while
            // these lines are proven.
            convert::prove_waiting_line(stream_, *lines);
            if (given != 0) {
                {
                    std::lock_guard lock(mutex_);
                    proven_count_ = given;
                }
                proven_.notify_one();
            }
            convert::prove_listed(stream_, *lines);
            ++given;
        }
        {
            std::lock_guard lock(mutex_);
            // A line waiting for the one after it can only be in the last list given; at the end
            // no line waits, and were one to, its list is written without an approach after it.
            proven_count_ = lines == nullptr || stream_.waiting_list == nullptr ? given : given - 1;
        }
        proven_.notify_one();
        if (lines == nullptr) break;
    }
    stream_.waiting_list = nullptr;
}

}  // namespace kestrune::driver
