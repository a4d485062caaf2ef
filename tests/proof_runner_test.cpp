// The proof of a program's batches of line records, on a thread of its own or in turn on the
// caller's thread where no thread can be had: the batches come back in the order given, each
// proven, and written one after the other they are the conversion of the whole input, however
// the input was cut into batches. With -m a batch may end right before a plunge, whose line is
// then only in the next batch.
#include <gtest/gtest.h>

#include <string>

#include "line_proof.hpp"
#include "proof_runner.hpp"
#include "proven_buffer.hpp"

namespace kestrune {
namespace {

// Pockets cut over and over at two places, each plunge after a rapid to its place, with numbering
// restarts that renumber the plunges, and a feature at a place never cut.
std::string pockets() {
    std::string program = "%\nO0001\nG90G54G17\nG43Z100.H01\n";
    for (int pass = 1; pass <= 40; ++pass) {
        const std::string x = std::to_string(10 + pass % 2 * 30);
        const std::string depth = std::to_string(pass % 4 + 1);
        program += "G00Z5.000\nN0G00X" + x + ".000Y10.000\nG01Z-" + depth + ".000F100\nG01X" + x + "5.000Y10.000F300\n";
        program += "G00Z5.000\nG00X" + x + ".000Y10.000\nN" + std::to_string(pass) + "G01Z-" + depth +
                   ".500F100\nG01X" + x + "5.000Y10.000F300\n";
        if (pass % 7 == 0) program += "G00Z5.000\nG00X90.000Y90.000\nG01Z-2.000F100\nG01X95.000Y90.000F300\n";
    }
    return program + "G00Z100.000\nM30\n%\n";
}

TEST(ProofRunner, BatchesComeBackProvenInOrderOnAThreadAndInTurn) {
    const std::string program = pockets();
    const convert::ConvertOptions runs[] = {
        {.safe_approach = true}, {.motion_approach = true}, {.motion_approach = true, .work_top = true}};
    for (const convert::ConvertOptions& options : runs) {
        const std::string expected = proof::convert_buffer(program, options);
        ASSERT_NE(expected.find("G00 Z-"), std::string::npos) << "no approach below the surface to prove";
        // Raised to the surface with -s, or assumed from the top of the work with -m -z; with -m the
        // plunge into uncut stock stays slow.
        const char* uncut = options.motion_approach && !options.work_top ? "X90.000Y90.000\r\nG01Z-2.000F100"
                                                                         : "X90.000Y90.000\r\nG00 Z0.250000\r\n";
        ASSERT_NE(expected.find(uncut), std::string::npos) << "the feature never cut is not left as it would be";
        for (const bool threaded : {false, true}) {
            for (const std::size_t piece : {std::size_t{1}, std::size_t{23}, std::size_t{4096}}) {
                SCOPED_TRACE(std::string(options.safe_approach ? "-s" : options.work_top ? "-m -z" : "-m") +
                             (threaded ? ", on a thread" : ", in turn") + ", pieces of " + std::to_string(piece));
                proof::RecordPlan plan;
                proof::plan_whole(plan, program, options);
                proof::RecordProof records;
                records.proof.source = motion::source_of(plan.plan);
                driver::ProofRunner runner(records, options, threaded);

                convert::ConvertStream stream;
                convert::LineBatch listing;
                stream.options = options;
                stream.listing = &listing;
                std::string out;
                convert::convert_begin(stream, out);
                std::size_t given = 0;
                const auto give = [&] {
                    if (listing.lines.empty()) return;
                    runner.prove(std::move(listing));
                    listing = {};
                    ++given;
                };
                for (std::size_t at = 0; at < program.size(); at += piece) {
                    convert::convert_feed(stream, std::string_view(program).substr(at, piece), out);
                    give();
                }
                convert::convert_finish(stream, out);
                give();
                runner.end();
                for (std::size_t k = 0; k < given; ++k) {
                    convert::LineBatch batch;
                    ASSERT_TRUE(runner.take(batch)) << "batch " << k << " of " << given;
                    convert::write_batch(stream, batch, out);
                }
                convert::LineBatch none;
                EXPECT_FALSE(runner.take(none)) << "no batch after the last one given";
                EXPECT_EQ(out, expected);
            }
        }
    }
}

}  // namespace
}  // namespace kestrune
