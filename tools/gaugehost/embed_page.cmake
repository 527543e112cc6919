# Writes OUTPUT, a C++ source whose servePage() returns the bytes of INPUT (the page that
# `gaugehost serve` serves), so that the tool needs no file beside it.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
"// Generated from serve_page.html by embed_page.cmake.
#include \"serve_page.h\"

namespace gaugehost::cli {

namespace {
constexpr unsigned char kPage[] = {
${bytes}};
}  // namespace

std::string_view servePage() { return {reinterpret_cast<const char*>(kPage), ${size}}; }

}  // namespace gaugehost::cli
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
