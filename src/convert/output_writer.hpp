// Where the converted bytes go during one call into the conversion pass. The pieces of each line
// (a new N-word, the rest of the line, CR LF) are gathered in a small buffer and reach the caller's
// output string a few kilobytes at a time: a line costs room checks and plain copies, not appends.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrune::convert {

// Lets the caller take the output while a block is being converted, so that a very long line
// reaches the file in pieces instead of sitting whole in the output string beside its window copy.
// write_out writes out the bytes in out and clears it. It cannot fail as far as the conversion is
// concerned: a failed write is recorded in the context, for the caller to check after the call.
struct OutputDrain {
    void* context = nullptr;
    void (*write_out)(void* context, std::string& out) = nullptr;
};

class OutputWriter {
public:
    OutputWriter(std::string& out, const OutputDrain& drain) : out_(out), drain_(drain) {}
    ~OutputWriter() { flush(); }
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    void put(std::string_view bytes) {
        if (sizeof gathered_ - used_ < bytes.size()) return put_long(bytes);
        std::memcpy(gathered_ + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }

private:
    void put_long(std::string_view bytes);
    void flush();
    void append_to_out(std::string_view bytes);

    std::string& out_;
    OutputDrain drain_;
    std::size_t used_ = 0;
    char gathered_[8192];
};

}  // namespace kestrune::convert
