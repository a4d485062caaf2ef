// Output names: beside the input, with the extension cut from the final path component only.
#include <gtest/gtest.h>

#include "output_name.hpp"

namespace kestrune {
namespace {

using platform::PathStyle;

struct NameRow {
    PathStyle style;
    const char* input;
    const char* output;
    const char* shown;  // the name printed for the input
};

TEST(OutputName, Table) {
    const NameRow rows[] = {
        {PathStyle::posix, "/work/part.nc", "/work/part済.ncd", "part"},
        {PathStyle::posix, "/work/part.rev.nc", "/work/part.rev済.ncd", "part.rev"},
        {PathStyle::posix, "/work/part", "/work/part済.ncd", "part"},
        {PathStyle::posix, "jobs/x.y/part", "jobs/x.y/part済.ncd", "part"},
        {PathStyle::posix, "part.nc", "part済.ncd", "part"},
        {PathStyle::posix, "./.nc", "./済.ncd", ""},
        {PathStyle::posix, "dir\\x.y\\part", "dir\\x済.ncd", "dir\\x"},  // a backslash is a file name byte here
        {PathStyle::posix, "部品/加工.nc", "部品/加工済.ncd", "加工"},
        {PathStyle::windows, "C:\\work\\part.nc", "C:\\work\\part済.ncd", "part"},
        {PathStyle::windows, "C:\\work\\part.rev.nc", "C:\\work\\part.rev済.ncd", "part.rev"},
        {PathStyle::windows, "C:\\work\\part", "C:\\work\\part済.ncd", "part"},
        {PathStyle::windows, "C:\\x.y\\part", "C:\\x.y\\part済.ncd", "part"},
        {PathStyle::windows, "C:/x.y/part.nc", "C:/x.y/part済.ncd", "part"},
        {PathStyle::windows, "C:\\a.b/c\\d", "C:\\a.b/c\\d済.ncd", "d"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(driver::output_name(row.input, row.style), row.output);
        EXPECT_EQ(driver::base_name(driver::cut_extension(row.input, row.style), row.style), row.shown);
    }
}

}  // namespace
}  // namespace kestrune
