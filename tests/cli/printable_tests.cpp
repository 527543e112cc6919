// Text for people: printable UTF-8 as it is, what a terminal could act on and what is no text
// escaped byte by byte, and table columns that line up with characters of several bytes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/printable.h"
#include "reports/table.h"

namespace gaugehost {
namespace {

TEST(Printable, KeepsPrintableTextAndEscapesWhatATerminalCouldActOn) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"h\xc3\xb6he \"x\" 'y' \\x41", "h\xc3\xb6he \"x\" 'y' \\x41"},
        {"\xe2\x82\xac \xe9\xab\x98 \xf0\x9f\x9b\xa9",
         "\xe2\x82\xac \xe9\xab\x98 \xf0\x9f\x9b\xa9"},
        {"\x1b[31mX\a\n\x7f", "\\x1b[31mX\\x07\\x0a\\x7f"},
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},  // C1 CSI, as UTF-8
        {"a\xe2\x80\xae"
         "cba",
         "a\\xe2\\x80\\xaecba"},                                           // right-to-left override
        {"\xe2\x81\xa6x\xe2\x80\x8b", "\\xe2\\x81\\xa6x\\xe2\\x80\\x8b"},  // isolate, zero width
        {"\xe2\x80\xa8", "\\xe2\\x80\\xa8"},                               // line separator
        {"\xef\xbb\xbftext", "\\xef\\xbb\\xbftext"},                       // byte-order mark
        {"\xc3(", "\\xc3("},                                               // a lead byte alone
        {"\xc0\xaf \xe0\x80\xaf", "\\xc0\\xaf \\xe0\\x80\\xaf"},           // overlong slashes
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},                               // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},                      // past U+10FFFF
        {"\xe2\x82", "\\xe2\\x82"},                                        // cut short
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(printable(text), shown) << shown;
        EXPECT_EQ(printable(printable(text)), shown) << "printable twice: " << shown;
    }
}

TEST(Printable, QuotedFormsEscapeTheBackslashButNotTheQuotes) {
    EXPECT_EQ(doubleQuoted("say \"h\xc3\xb6he\""), "\"say \"h\xc3\xb6he\"\"");
    EXPECT_EQ(doubleQuoted("\\x41"), "\"\\x5cx41\"");
    EXPECT_EQ(singleQuoted("it's\t"), "'it's\\x09'");
}

TEST(Printable, TableColumnsCountCharactersNotBytes) {
    cli::Table table("");
    table.add({"h\xc3\xb6he", "1"});
    table.add({"\xe9\xab\x98", "2"});  // a wide character: two columns
    table.add({"abcde", "3"});
    std::ostringstream out;
    table.print(out);
    EXPECT_EQ(out.str(), "h\xc3\xb6he   1\n\xe9\xab\x98     2\nabcde  3\n");
    EXPECT_EQ(cli::cellText("h\xc3\xb6he"), "h\xc3\xb6he");
    EXPECT_EQ(cli::cellText("two words"), "\"two words\"");
    EXPECT_EQ(cli::cellText("\x1b[2J"), "\"\\x1b[2J\"");
}

}  // namespace
}  // namespace gaugehost
