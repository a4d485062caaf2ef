#include "report_ahead.hpp"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "report_builder.hpp"

namespace kestrune::driver {

namespace {

constexpr std::size_t read_block_size = 1 << 20;

}  // namespace

ReportAhead::ReportAhead(platform::Platform& system, convert::ConversionChanges& changes)
    : system_(system), changes_(changes) {}

ReportAhead::~ReportAhead() { abandon(); }

bool ReportAhead::start() {
    if (system_.open_output_reads() != platform::IoStatus::ok) return false;
    // No memory for the report's reads or no thread for them: the report is read from the output
    // once it is complete, where memory may have come back.
    const auto not_started = [this] {
        builder_.reset();
        system_.close_output_reads();
        return false;
    };
    try {
        builder_ = std::make_unique<report::ReportBuilder>();
        report::report_begin(*builder_, {}, {});
        report::report_begin_ahead(*builder_);
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        return not_started();
    } catch (const std::bad_alloc&) {
        return not_started();
    }
    return true;
}

void ReportAhead::run() noexcept {
    bool ok = false;
    try {
        ok = report::report_reads(*builder_, {this, &start_read, &read_block, &take_inserted}, read_block_size, true);
    } catch (...) {
        ok = false;
    }
    const std::lock_guard lock(mutex_);
    reads_ok_ = ok;
    ended_ = true;
    changed_.notify_all();
}

void ReportAhead::handing_over() {
    std::vector<unsigned char>& lines = changes_.inserted_lines;
    if (!started() || lines.empty()) return;
    if (out_of_memory_) {
        lines.clear();  // the report is given up: the conversion goes on without it
        return;
    }
    try {
        // One copy for every read, the drawing's included: the reads hold the chunks they have
        // not read through, the list holds them all until the output is complete. Copied, so that
        // the chunk holds no room to grow (the list of a large program's chunks would be half as
        // large again) and the conversion's list keeps its room for the next block.
        auto chunk = std::make_shared<const std::vector<unsigned char>>(lines);
        lines.clear();
        const std::lock_guard lock(mutex_);
        chunks_.push_back(std::move(chunk));
    } catch (const std::bad_alloc&) {
        lines.clear();
        ran_out();
    }
}

void ReportAhead::ran_out() {
    // The report would lack the inserted moves of these lines: it is given up, and the output,
    // which lacks nothing, is written on.
    out_of_memory_ = true;
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
    changed_.notify_all();
}

void ReportAhead::written(std::size_t bytes) {
    const std::lock_guard lock(mutex_);
    written_ += bytes;
    changed_.notify_all();
}

void ReportAhead::output_complete(convert::ConversionChanges& changes) {
    if (!started()) return;
    // Nothing reads the changes on the report's threads before the drawing, which waits for them.
    handing_over();
    if (out_of_memory_) {
        changes.clear();
        return;
    }
    try {
        const std::lock_guard lock(mutex_);
        report::report_take_changes(*builder_, std::move(changes),
                                    convert::InsertedChunks(chunks_.begin(), chunks_.end()));
        changes.clear();
        complete_ = true;
        drop_taken();
        changed_.notify_all();
    } catch (const std::bad_alloc&) {
        changes.clear();
        ran_out();
    }
}

void ReportAhead::abandon() {
    {
        const std::lock_guard lock(mutex_);
        abandoned_ = true;
        changed_.notify_all();
    }
    if (!thread_.joinable()) return;
    thread_.join();
    system_.close_output_reads();
}

platform::IoStatus ReportAhead::finish(report::ReportFacts facts) {
    thread_.join();
    system_.close_output_reads();
    builder_->model.facts = std::move(facts);
    if (reads_ok_ && !out_of_memory_) return platform::IoStatus::ok;
    if (status_ != platform::IoStatus::ok) return status_;
    if (out_of_memory_ || report::report_out_of_memory(*builder_))
        return platform::out_of_memory_failure;
    // Nothing failed but the making of the report itself.
    return {platform::IoStatus::write_failed, {platform::IoFile::output, platform::IoReason::other, 0}};
}

bool ReportAhead::fail(const platform::IoStatus& status) {
    if (status_ == platform::IoStatus::ok) status_ = status;
    return false;
}

bool ReportAhead::start_read(void* context, int which) {
    auto& a = *static_cast<ReportAhead*>(context);
    std::unique_lock lock(a.mutex_);
    const auto k = static_cast<std::size_t>(which);
    // Read 0 again, for the drawing: once the output is complete, with the changes given.
    if (which == 0 && a.begun_[0]) a.changed_.wait(lock, [&] { return a.complete_ || a.abandoned_; });
    a.begun_[k] = true;
    a.offset_[k] = 0;
    return !a.abandoned_;
}

bool ReportAhead::read_block(void* context, int which, char* buffer, std::size_t capacity, std::size_t& got) {
    auto& a = *static_cast<ReportAhead*>(context);
    got = 0;
    const auto k = static_cast<std::size_t>(which);
    std::unique_lock lock(a.mutex_);
    a.changed_.wait(lock, [&] { return a.abandoned_ || a.complete_ || a.written_ > a.offset_[k]; });
    if (a.abandoned_) return false;
    const std::uint64_t offset = a.offset_[k];
    const std::uint64_t left = a.written_ - offset;
    if (left == 0) return true;  // the whole output read
    lock.unlock();
    const platform::IoStatus s =
        a.system_.read_output(which, offset, buffer, static_cast<std::size_t>(std::min<std::uint64_t>(capacity, left)), got);
    lock.lock();
    if (s != platform::IoStatus::ok) return a.fail(s);
    // Bytes written are there to read: a read that finds none would never end.
    if (got == 0)
        return a.fail({platform::IoStatus::read_failed, {platform::IoFile::output, platform::IoReason::other, 0}});
    a.offset_[k] += got;
    return true;
}

void ReportAhead::take_inserted(void* context, int which, convert::InsertedChunks& more) {
    auto& a = *static_cast<ReportAhead*>(context);
    const std::lock_guard lock(a.mutex_);
    std::size_t& taken = a.taken_[static_cast<std::size_t>(which)];
    for (; taken < a.chunks_from_ + a.chunks_.size(); ++taken) more.push_back(a.chunks_[taken - a.chunks_from_]);
    if (a.complete_) a.drop_taken();
}

void ReportAhead::drop_taken() {
    // Each chunk is then held by the reads that have not read through it, and by the drawing.
    const std::size_t both = std::min(taken_[0], taken_[1]);
    for (; chunks_from_ < both; ++chunks_from_) chunks_.pop_front();
}

}  // namespace kestrune::driver
