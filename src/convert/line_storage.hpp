// The bytes of a line that the window holds itself. They are grown with realloc, which the C
// library can do for a large block by moving its pages instead of copying them: a line many
// megabytes long, read over many blocks, then costs about its own length in memory, not twice that.
// Room for classify_padding bytes is kept past the line, so it is classified where it lies.
#pragma once

#include <cstddef>
#include <string_view>

#include "copy_bytes.hpp"
#include "line_traits.hpp"

namespace kestrune::convert {

class LineStorage {
public:
    LineStorage() = default;
    LineStorage(const LineStorage& other) { append(other.view()); }
    LineStorage(LineStorage&& other) noexcept;
    LineStorage& operator=(LineStorage other) noexcept;
    ~LineStorage();

    // Never null, so that the bytes can be handed to memcpy even before any are stored.
    const char* data() const { return data_ != nullptr ? data_ : &none_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data(), size_}; }

    void clear() { size_ = 0; }  // keeps the memory for the next line
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Inlined: a batch of records gets the text of every line it lists this way.
    void append(std::string_view bytes) {
        if (bytes.empty()) return;
        if (capacity_ - size_ < bytes.size() + classify_padding) reserve_for(size_ + bytes.size() + classify_padding);
        copy_bytes(data_ + size_, bytes.data(), bytes.size());
        size_ += bytes.size();
    }
    void assign(std::string_view bytes) {
        clear();
        append(bytes);
    }

private:
    void reserve_for(std::size_t size);

    static constexpr char none_ = '\0';
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace kestrune::convert
