// The report of arbitrary bytes, converted in each mode: the page is made whole whatever the
// program holds, stays small, escapes every text the program brings (it holds no script tag of
// its own, so none may appear), and its marks stand for every approach move the conversion wrote,
// each status only where that mode can give it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "convert.hpp"
#include "proven_buffer.hpp"
#include "fuzz_support.hpp"
#include "report.hpp"

namespace {

namespace convert = kestrune::convert;
namespace proof = kestrune::proof;
namespace report = kestrune::report;
using kestrune::fuzz::fail;

constexpr std::size_t page_limit = 8u << 20;

// The sum of the numbers after each `attribute="` in the page, and how many there are.
std::uint64_t sum_of(std::string_view page, std::string_view attribute, std::uint64_t& found) {
    std::uint64_t sum = 0;
    found = 0;
    for (std::size_t at = page.find(attribute); at != std::string_view::npos; at = page.find(attribute, at + 1)) {
        std::uint64_t v = 0;
        for (std::size_t k = at + attribute.size(); k < page.size() && page[k] >= '0' && page[k] <= '9'; ++k)
            v = v * 10 + static_cast<std::uint64_t>(page[k] - '0');
        sum += v;
        ++found;
    }
    return sum;
}

void check_mode(std::string_view in, const convert::ConvertOptions& options) {
    convert::ConversionChanges changes;
    convert::ConvertStream stream;
    stream.changes = &changes;
    const std::string out = proof::convert_buffer(in, options, stream);
    report::ReportFacts facts;
    facts.input_name = "<fuzz \"in\" & 'put'>.nc";
    facts.output_name = "<fuzz \"in\" & 'put'>済.ncd";
    facts.options = stream.options;
    facts.counts = stream.counts;
    const std::string page = report::report_of_output(out, std::move(facts), std::move(changes));
    if (page.rfind("<!DOCTYPE html>", 0) != 0) fail("the page does not start as a page");
    if (page.size() >= page_limit) fail("the page is 8 MB or more");
    if (page.find("</html>") == std::string::npos) fail("the page is not complete");
    if (page.find("<script") != std::string::npos || page.find("<fuzz") != std::string::npos)
        fail("a text of the program or its name reaches the page unescaped");
    std::uint64_t marks = 0;
    const std::uint64_t moves = sum_of(page, "data-count=\"", marks);
    if (moves != stream.counts.approach_moves) fail("the marks do not stand for every approach move");
    const bool unproven = page.find("data-status=\"unproven\"") != std::string::npos;
    if (unproven && (options.safe_approach || options.motion_approach)) fail("an unproven move with -s or -m");
    if (unproven != (page.find("id=\"unproven-warning\"") != std::string::npos))
        fail("the warning and the unproven marks disagree");
    if (page.find("data-status=\"raised\"") != std::string::npos && !options.safe_approach)
        fail("a raised move without -s");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    convert::ConvertOptions options;
    check_mode(in, options);
    options.safe_approach = true;
    check_mode(in, options);
    options = {};
    options.motion_approach = true;
    check_mode(in, options);
    options.work_top = true;
    check_mode(in, options);
    return 0;
}
