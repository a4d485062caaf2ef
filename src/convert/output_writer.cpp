#include "output_writer.hpp"

#include <algorithm>

namespace kestrune::convert {

namespace {

// With a drain, output is handed over once this much waits, and a long line is copied in pieces
// of this size.
constexpr std::size_t drain_block = 1 << 20;

}  // namespace

void OutputWriter::append_to_out(std::string_view bytes) {
    if (drain_.write_out == nullptr) {
        out_.append(bytes);
        return;
    }
    while (!bytes.empty()) {
        const std::size_t piece = std::min(bytes.size(), drain_block);
        out_.append(bytes.substr(0, piece));
        bytes.remove_prefix(piece);
        if (out_.size() >= drain_block) drain_.write_out(drain_.context, out_);
    }
}

void OutputWriter::flush() {
    append_to_out({gathered_, used_});
    used_ = 0;
}

void OutputWriter::put_long(std::string_view bytes) {
    flush();
    if (bytes.size() < sizeof gathered_)
        put(bytes);
    else
        append_to_out(bytes);
}

}  // namespace kestrune::convert
