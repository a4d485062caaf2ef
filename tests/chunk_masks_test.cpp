// The chunk masks: every path the processor can run gives the scalar path's bits for every byte
// value at every position, and the program lines found from them do not depend on where a line
// falls against the chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>

#include "chunk_masks.hpp"
#include "convert.hpp"
#include "proven_buffer.hpp"
#include "test_support.hpp"

namespace kestrune {
namespace {

using convert::ChunkMasks;
using convert::chunk_bytes;
using convert::ScanPath;

void expect_same_masks(const ChunkMasks& a, const ChunkMasks& b) {
    EXPECT_EQ(a.lf, b.lf);
    EXPECT_EQ(a.cr, b.cr);
    EXPECT_EQ(a.ctrl_z, b.ctrl_z);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.x, b.x);
    EXPECT_EQ(a.y, b.y);
    EXPECT_EQ(a.z, b.z);
    EXPECT_EQ(a.odd, b.odd);
    EXPECT_EQ(a.letter_end, b.letter_end);
}

TEST(ChunkMasks, ScalarMasksMarkExactlyTheBytesLookedFor) {
    const char bytes[chunk_bytes + 1] = "G00X1\r\nY\x1aZ-\nZ g x\n";
    char chunk[chunk_bytes] = {};
    std::memcpy(chunk, bytes, 18);
    const ChunkMasks m = convert::chunk_masks_scalar(chunk);
    EXPECT_EQ(m.g, 0b1u);
    EXPECT_EQ(m.x, 0b1000u);
    EXPECT_EQ(m.cr, 1u << 5);
    EXPECT_EQ(m.lf, 1u << 6 | 1u << 11 | 1u << 17);
    EXPECT_EQ(m.y, 1u << 7);
    EXPECT_EQ(m.ctrl_z, 1u << 8);
    EXPECT_EQ(m.z, 1u << 9 | 1u << 12);
    // The line ends alone are the same two masks.
    const convert::LineEndMasks ends = convert::line_end_masks_scalar(chunk);
    EXPECT_EQ(ends.lf, m.lf);
    EXPECT_EQ(ends.cr, m.cr);
}

#if defined(KESTRUNE_X86_SCAN)
const std::pair<ScanPath, convert::ChunkMaskFn> vector_paths[] = {
    {ScanPath::sse2, convert::chunk_masks_sse2},
    {ScanPath::avx2, convert::chunk_masks_avx2},
};

TEST(ChunkMasks, VectorPathsGiveTheScalarMasks) {
    std::mt19937 random(13);
    for (const auto& [path, masks_of] : vector_paths) {
        SCOPED_TRACE(convert::scan_path_name(path));
        if (!convert::scan_path_available(path)) continue;
        // Every byte value at every position, in a chunk of bytes the masks also look for.
        for (int value = 0; value < 256; ++value) {
            for (std::size_t at = 0; at < chunk_bytes; ++at) {
                char chunk[chunk_bytes];
                for (std::size_t k = 0; k < chunk_bytes; ++k) chunk[k] = "GXYZ\n\r\x1a. 1\tNm"[(k * 7 + at) % 13];
                chunk[at] = static_cast<char>(value);
                expect_same_masks(masks_of(chunk), convert::chunk_masks_scalar(chunk));
            }
        }
        for (int round = 0; round < 1000; ++round) {
            char chunk[chunk_bytes];
            for (char& c : chunk) c = static_cast<char>(random());
            expect_same_masks(masks_of(chunk), convert::chunk_masks_scalar(chunk));
        }
    }
}

const std::pair<ScanPath, convert::LineEndMaskFn> line_end_paths[] = {
    {ScanPath::sse2, convert::line_end_masks_sse2},
    {ScanPath::avx2, convert::line_end_masks_avx2},
};

TEST(ChunkMasks, VectorPathsGiveTheScalarLineEnds) {
    std::mt19937 random(17);
    for (const auto& [path, masks_of] : line_end_paths) {
        SCOPED_TRACE(convert::scan_path_name(path));
        if (!convert::scan_path_available(path)) continue;
        for (int round = 0; round < 2000; ++round) {
            char chunk[chunk_bytes];
            for (char& c : chunk) c = "\n\rN0G\x8a\xff"[random() % 7];
            const convert::LineEndMasks a = masks_of(chunk), b = convert::line_end_masks_scalar(chunk);
            ASSERT_EQ(a.lf, b.lf);
            ASSERT_EQ(a.cr, b.cr);
        }
    }
}
#endif

TEST(ChunkMasks, DispatchPicksARunnablePathAndKeepsAForcedOne) {
    EXPECT_TRUE(convert::scan_path_available(ScanPath::scalar));
    EXPECT_TRUE(convert::scan_path_available(convert::scan_path()));
    const ScanPath before = convert::scan_path();
    ASSERT_TRUE(convert::force_scan_path(ScanPath::scalar));
    EXPECT_EQ(convert::scan_path(), ScanPath::scalar);
    EXPECT_EQ(convert::chunk_mask_fn(), &convert::chunk_masks_scalar);
    ASSERT_TRUE(convert::force_scan_path(before));
    ScanPath parsed;
    EXPECT_TRUE(convert::parse_scan_path("avx2", parsed));
    EXPECT_EQ(parsed, ScanPath::avx2);
    EXPECT_FALSE(convert::parse_scan_path("avx512", parsed));
}

// A comment line in front moves every later line by its length against the 64-byte chunks; the
// rules never look at it, so the rest of the output stays the same at every shift.
TEST(ChunkMasks, LinesConvertTheSameWhereverTheChunksFall) {
    const std::string program = testing::read_file(std::string(KESTRUNE_EXAMPLES) + "/pocket.nc");
    const std::string crlf = testing::crlf(program);
    for (const std::string* in : {&program, &crlf}) {
        const std::string plain = proof::convert_buffer(*in);
        const std::string header(convert::header_line().substr(0, convert::header_line().size() - 1));
        const std::string rest = plain.substr(header.size() + 2);
        for (std::size_t pad = 0; pad <= 2 * chunk_bytes + 1; ++pad) {
            SCOPED_TRACE("comment of " + std::to_string(pad) + " bytes");
            const std::string comment = "(" + std::string(pad, 'c') + ")";
            ASSERT_EQ(proof::convert_buffer(comment + "\n" + *in), header + "\r\n" + comment + "\r\n" + rest);
        }
    }
}

}  // namespace
}  // namespace kestrune
