// gaugehost serve over HTTP: the built tool serving copies of the built modules, asked as the
// page asks, and as a hostile page or a broken rebuild would.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "json_schema.h"
#include "module_fixtures.h"
#include "png_reader.h"
#include "server_process.h"
#include "tool_runner.h"

namespace gaugehost::cli::testing {
namespace {

using json = nlohmann::json;

// The base64 PNG of a frame, decoded; no pixels when it is not a PNG.
Pixels decodeFramePng(const std::string& text) {
    // Each base64 character adds 6 bits to group; once 8 or more are pending, the top 8 of them
    // become a byte, so four characters give three bytes. Bits shifted past the 32-bit group are
    // no longer needed, and fewer than 8 left over at the end are dropped.
    std::vector<std::uint8_t> bytes;
    std::uint32_t group = 0;
    int bits = 0;
    for (const char c : text) {
        const auto at =
            std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
                .find(c);
        if (at == std::string_view::npos) continue;  // '=' padding
        group = group << 6 | static_cast<std::uint32_t>(at);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>(group >> bits));
        }
    }
    // A text that is no PNG gives a default Pixels rather than stopping the test, leaving the
    // callers' size checks to report it.
    return readPng(bytes).value_or(Pixels{});
}

// The answer to a GET, checked against the tool's schema unless `checked` is false.
json getJson(const ServerProcess& server, const std::string& target, bool checked = true) {
    auto client = server.client();
    auto response = client.Get(target);
    // No response adds a failure and returns an empty object, so the caller's lookups find nothing
    // and its own checks fail too, without stopping the test.
    if (!response) {
        ADD_FAILURE() << target << ": no response";
        return json::object();
    }
    EXPECT_EQ(response->status, 200) << target << ": " << response->body;
    EXPECT_EQ(response->get_header_value("Content-Type"), "application/json") << target;
    if (checked) {
        // gaugeAfter turns this schema check off while it polls and on for the answer it returns.
        EXPECT_TRUE(matchesSchema(response->body)) << target;
    }
    // Parsing without exceptions gives a discarded value on malformed JSON instead of throwing out
    // of the test.
    return json::parse(response->body, nullptr, false);
}

// What went wrong, as an answer's verdict says it; empty when it passed.
std::string failure(const json& document) {
    const json& message = document["verdict"]["message"];
    // Anything but a string message counts as no failure.
    return message.is_string() ? message.get<std::string>() : "";
}

// Asks for the gauge until its generation passes `generation` (the server saw the file change).
json gaugeAfter(const ServerProcess& server, std::uint64_t generation) {
    // Polls every 50 ms for up to 10 s; a missing generation reads as 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    json gauge = getJson(server, "/api/gauge", false);
    while (gauge.value("generation", 0u) <= generation &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gauge = getJson(server, "/api/gauge", false);
    }
    gauge = getJson(server, "/api/gauge");
    // If the deadline came first, the failure is recorded here and the last description is still
    // returned.
    EXPECT_GT(gauge.value("generation", 0u), generation) << "the server did not see the change";
    return gauge;
}

// Replaces the served file the way a build does: a new file renamed over the old.
void replaceFile(const std::filesystem::path& target, const std::vector<std::uint8_t>& bytes) {
    // Writing a sibling .new file in the same folder and renaming it over the target means the
    // server sees either the whole old file or the whole new one.
    const auto next = target.parent_path() / (target.filename().string() + ".new");
    writeBytes(next, bytes);
    std::filesystem::rename(next, target);
}

// Whether the server's output has a line "[HH:MM:SS] " + `text`, or one that starts so.
bool hasLogLine(const std::string& out, const std::string& text) {
    // The stamp is exactly 11 characters, a bracketed time of two-digit fields and a space.
    static const std::regex time(R"(\[\d\d:\d\d:\d\d\] )");
    // Every occurrence of text is tried, since an earlier one may sit in the middle of a line.
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) {
        // A match counts only with a stamp right before it, and that stamp at the very start (at
        // == 11) or just after a newline; at >= 11 is tested first, so out[at - 12] is read only
        // when at is at least 12. In "x\n[12:00:01] foo", "foo" is at 13 and out[1] is the
        // newline.
        if (at >= 11 && (at == 11 || out[at - 12] == '\n') &&
            std::regex_match(out.substr(at - 11, 11), time)) {
            return true;
        }
    }
    return false;
}

std::vector<std::uint32_t> variableIds(const json& gauge) {
    std::vector<std::uint32_t> ids;
    // Ids in the order the description lists them, which the tests compare exactly.
    for (const json& variable : gauge["variables"]) ids.push_back(variable["variable"]);
    return ids;
}

// Each test gets its own scratch folder holding a copy of the corvan module as gauge.gau, so a
// test may overwrite, rename over or delete the served file without touching the built module.
class Serve : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = scratchFolder();
        served_ = folder_ / "gauge.gau";
        writeBytes(served_, readBytes(modulePath("corvan")));
    }

    std::filesystem::path folder_;
    std::filesystem::path served_;
};

TEST_F(Serve, ThePageIsOneFileWithItsScriptAndStyleAndNothingFromElsewhere) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    auto client = server.client();
    // Whatever its address holds: the page itself shows what it cannot take.
    for (const char* target : {"/", "/?73=150&2=12800&335=0&scale=4", "/?var73=-1e3&scale=16",
                               "/?73=12abc&scale=0&altitude=1"}) {
        auto response = client.Get(target);
        ASSERT_TRUE(response) << target;
        EXPECT_EQ(response->status, 200) << target << ": " << response->body;
        EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
        const std::string& page = response->body;
        EXPECT_TRUE(page.starts_with("<!doctype html>")) << target;
        EXPECT_NE(page.find("<script>"), std::string::npos);
        EXPECT_NE(page.find("<style>"), std::string::npos);
        // None of these may appear: they would load script, style or links from another address,
        // or build markup from strings at run time.
        for (const char* outside :
             {"src=\"http", "src='http", "href=\"http", "<script src", "stylesheet", "@import",
              "innerHTML", "outerHTML", "insertAdjacentHTML", "document.write"}) {
            EXPECT_EQ(page.find(outside), std::string::npos) << outside;
        }
    }
}

TEST_F(Serve, TheStateInTheAddressIsTheGaugeDrawn) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    struct Case {
        const char* query;
        const char* text;
        const char* result;
    };
    // 73 is height in metres, 2 ground elevation in 1/256 m and 335 the unit switch: 12800 / 256 =
    // 50 m of ground under 150 m leaves 100 m, shown as 328.084 ft (text 00328) with 335=0 and as
    // 100 with 335=1. At 46.8 m the height is 3.2 m below ground, -10.4987 ft, text -00010.
    const Case cases[] = {
        {"73=150&2=12800&335=0", "\"00328\"", "328.084"},
        {"73=150&2=12800&335=1", "\"00100\"", "100"},
        {"var73=0x4062c00000000000&var2=12800", "\"00328\"", "328.084"},
        {"2=12800&73=46.8", "\"-00010\"", "-10.498688000000008"},
        {"", "\"00000\"", "0"},                  // every variable reads 0
        {"73=nan&2=12800", "\"00000\"", "nan"},  // as `run` shows it, the bits beside it
    };
    for (const Case& c : cases) {
        // textQuoted is the shown text inside double quotes, and result.text the number the
        // routine worked from.
        const json frame = getJson(server, std::string("/api/frame?") + c.query);
        EXPECT_EQ(frame["verdict"]["passed"], true) << c.query << ": " << frame.dump();
        EXPECT_EQ(frame.value("textQuoted", ""), c.text) << c.query;
        EXPECT_EQ(frame["result"]["text"], c.result) << c.query;
        // Whatever the query, the argument comes from variable 73, the height.
        EXPECT_EQ(frame["argument"]["from"]["variable"], 73u) << c.query;
        if (std::string_view(c.result) == "nan") {
            // A NaN given as text reads as the default quiet NaN bits, reported beside the result.
            EXPECT_EQ(frame["result"]["bits"], "0x7ff8000000000000");
            EXPECT_EQ(frame["argument"]["text"], "nan");
        }
        const Pixels png = decodeFramePng(frame.value("png", ""));
        EXPECT_EQ(png.width, 56u) << c.query;
        EXPECT_EQ(png.height, 20u) << c.query;
        // The picture is the dark background with green digits on it.
        const auto green = std::ranges::count_if(
            std::views::iota(std::size_t{0}, png.rgba.size() / 4),
            [&](std::size_t i) { return png.rgba[i * 4 + 1] > 128 && png.rgba[i * 4] < 64; });
        EXPECT_GT(green, 20) << c.query;
    }
    // The calls of the update, with the services the text routine called.
    const json frame = getJson(server, "/api/frame?73=150&2=12800");
    const json& calls = frame["calls"];
    // One update makes four calls: the first is gaugeUpdate for gauge 0, which returned 0 in eax,
    // and the last the text routine that produced 00328.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0]["call"],
              json::parse(R"({"routine": "gaugeUpdate", "gaugeIndex": 0, "arguments": []})"));
    EXPECT_EQ(calls[0]["eax"], 0);
    EXPECT_EQ(calls[3]["call"]["routine"], "textRoutine");
    EXPECT_EQ(calls[3]["text"], "00328");
    // Its first service call is variableLookup at slot 40, which fetched variable 2, the ground
    // elevation, and returned 0.
    EXPECT_EQ(calls[3]["services"][0],
              json::parse(R"json({"slot": 40, "name": "variableLookup", "arguments": [269493020],
                  "returned": 0, "fetched": {"variable": 2, "label": "2 ground elevation (1/256 m)",
                  "name": "ground elevation", "unit": "1/256 m", "note": null}})json"));
}

TEST_F(Serve, DescribesTheGaugeTheVariablesItReadsAndItsFindings) {
    {
        // Each block starts a new server on the file as it then is, so each description comes from
        // a fresh load.
        ServerProcess server(served_);
        ASSERT_TRUE(server.started()) << server.out();
        const json gauge = getJson(server, "/api/gauge");
        EXPECT_EQ(gauge["gauge"], "corvan");
        EXPECT_EQ(gauge["module"],
                  served_.string());  // as given, as the page's command lines name it
        EXPECT_EQ(gauge["width"], 56);
        EXPECT_EQ(gauge["height"], 20);
        // Its text element's sources, then what it fetches through variableLookup.
        EXPECT_EQ(variableIds(gauge), (std::vector<std::uint32_t>{73, 335, 2}));
        EXPECT_EQ(gauge["variables"][2]["from"], "variableLookup");
        // The unit selector is a toggle in the page.
        EXPECT_EQ(gauge["variables"][1]["kind"], "selector");
        EXPECT_EQ(gauge["variables"][0]["kind"], "quantity");
        for (const json& variable : gauge["variables"]) {
            // Every listed variable has a range with min below max and a positive step, for the
            // page's controls.
            EXPECT_LT(variable["min"].get<double>(), variable["max"].get<double>());
            EXPECT_GT(variable["step"].get<double>(), 0);
        }
        EXPECT_EQ(gauge["findings"], json::array());
    }
    {
        // corvan with its text box widened to 64 pixels, as inspect finds it.
        writeBytes(served_, corvanWithWideBox());
        ServerProcess server(served_);
        ASSERT_TRUE(server.started()) << server.out();
        const json gauge = getJson(server, "/api/gauge");
        // The mismatched box is the only finding, with its place, message and code.
        ASSERT_EQ(gauge["findings"].size(), 1u) << gauge.dump();
        EXPECT_EQ(gauge["findings"][0]["where"], "corvan.text.boxSize");
        EXPECT_EQ(gauge["findings"][0]["message"], "(64, 20) differs from the bitmap's 56 x 20");
        EXPECT_EQ(gauge["findings"][0]["code"], "box-size");
    }
    {
        writeBytes(served_, readBytes(modulePath("tolvane")));
        ServerProcess server(served_);
        ASSERT_TRUE(server.started()) << server.out();
        const json gauge = getJson(server, "/api/gauge");
        EXPECT_EQ(gauge["gauge"], "tolvane");
        EXPECT_EQ(variableIds(gauge), std::vector<std::uint32_t>{86});
        // tolvane shows its one variable, 86, as three digits: 42.7 reads as 042.
        EXPECT_EQ(getJson(server, "/api/frame?86=42.7")["text"], "042");
    }
}

TEST_F(Serve, RunsTheGaugeOnTheEngineAsked) {
    writeBytes(served_, readBytes(modulePath("tolvane")));
    // --engine windows runs the module under Wine, whose version starts the engine name; when the
    // verdict says the Windows engine is unavailable, the test is skipped.
    ServerProcess server(served_, {"--engine", "windows"});
    ASSERT_TRUE(server.started()) << server.out();
    const json gauge = getJson(server, "/api/gauge");
    const std::string why =
        gauge["verdict"]["message"].is_string() ? gauge["verdict"]["message"] : "";
    if (why.find("Windows engine unavailable") != std::string::npos) GTEST_SKIP() << why;
    EXPECT_TRUE(gauge["engine"].get<std::string>().starts_with("Wine ")) << gauge.dump();
    // Wine's USER32 formats the text: the sign among "%.3d"'s digits.
    EXPECT_EQ(getJson(server, "/api/frame?86=42.7")["text"], "042");
    EXPECT_EQ(getJson(server, "/api/frame?86=-12.7")["text"], "-12");
}

TEST_F(Serve, NamesTheVariablesAndWarnsOfThoseTheGaugeDoesNotRead) {
    // The warning for a request variable the gauge does not read names the file, the gauge and, by
    // label, each variable it does read.
    const std::string unread =
        served_.string() +
        ": gauge 'corvan' does not read variable 37 of the request; it reads 73 height (m), 335 "
        "unit selector (zero: feet, else metres) and 2 ground elevation (1/256 m)";
    const std::string unreadColumn =
        served_.string() +
        ": gauge 'corvan' does not read scenario column 99; it reads 73 height (m), 335 unit "
        "selector (zero: feet, else metres) and 2 ground elevation (1/256 m)";
    // Column 99 is one the gauge does not read, so reading this scenario warns too.
    const std::string scenario = "frame,73,99\na,150,1\n";
    {
        ServerProcess server(served_);
        ASSERT_TRUE(server.started()) << server.out();
        const json gauge = getJson(server, "/api/gauge");
        ASSERT_EQ(gauge["variables"].size(), 3u);
        EXPECT_EQ(gauge["variables"][0]["label"], "73 height (m)");
        EXPECT_EQ(gauge["variables"][0]["name"], "height");
        EXPECT_EQ(gauge["variables"][0]["unit"], "m");
        EXPECT_EQ(gauge["variables"][1]["note"], "zero: feet, else metres");
        EXPECT_EQ(gauge["variables"][2]["unit"], "1/256 m");
        // Every variable with a name, for controls of those the gauge does not read.
        std::vector<std::uint32_t> known;
        for (const json& variable : gauge["knownVariables"]) known.push_back(variable["variable"]);
        // Here in ascending order, so 86, which only tolvane reads, is third.
        EXPECT_EQ(known, (std::vector<std::uint32_t>{2, 73, 86, 335}));
        EXPECT_EQ(gauge["knownVariables"][2]["note"], "defined by the host, shown unscaled");

        // Drawn, with the warning; the terminal is told once, however often it is asked.
        for (int ask = 0; ask < 2; ++ask) {
            const json frame = getJson(server, "/api/frame?73=150&2=12800&37=1");
            EXPECT_EQ(frame.value("text", ""), "00328");
            EXPECT_EQ(frame.value("warning", ""), unread);
        }
        // A request that sets no unread variable carries no warning key at all.
        EXPECT_FALSE(getJson(server, "/api/frame?73=150").contains("warning"));
        auto read = server.client().Post("/api/scenario?name=s.csv", scenario, "text/csv");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 200) << read->body;
        EXPECT_TRUE(matchesSchema(read->body));
        EXPECT_EQ(json::parse(read->body).value("warning", ""), unreadColumn);
        // stderr is compared only after the stop, once the server has written all it will; it
        // holds each warning once although the frame warned twice.
        EXPECT_EQ(server.stop(SIGINT), 0);
        EXPECT_EQ(server.err(),
                  "gaugehost: warning: " + unread + "\ngaugehost: warning: " + unreadColumn + "\n");
    }
    {
        // --strict turns both warnings into a 400 whose body is the warning with a note; a request
        // without the unread variable is still drawn.
        ServerProcess server(served_, {"--strict"});
        ASSERT_TRUE(server.started()) << server.out();
        auto client = server.client();
        auto frame = client.Get("/api/frame?73=150&2=12800&37=1");
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->status, 400);
        EXPECT_EQ(frame->body, unread + " (an error with --strict)\n");
        EXPECT_EQ(getJson(server, "/api/frame?73=150&2=12800")["text"], "00328");
        auto read = client.Post("/api/scenario?name=s.csv", scenario, "text/csv");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->status, 400);
        EXPECT_EQ(read->body, unreadColumn + " (an error with --strict)\n");
    }
}

TEST_F(Serve, ABadRequestGets400AndAOneLineReason) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    std::string many = "/api/frame?";
    // Builds 1=1&2=1&...&65=1: 65 variables, one over the limit of 64.
    for (int id = 1; id <= 65; ++id) many += (id > 1 ? "&" : "") + std::to_string(id) + "=1";
    struct Case {
        std::string target;
        std::string reason;
    };
    // Each reason starts the body. 4294967296 is 2^32, one past the largest 32-bit id, so it is no
    // variable number and reads as an unknown name; scale belongs to /api/picture alone, and
    // %0a%1b is decoded to control bytes that the reason shows escaped.
    const Case cases[] = {
        {"/api/frame?73=abc", "variable 73: 'abc' is not a number"},
        {"/api/frame?73=1e999", "variable 73: '1e999' is out of the range of a 64-bit float"},
        {"/api/frame?73=0x", "variable 73: '0x' is not a bit pattern"},
        {"/api/frame?73=1&var73=2", "variable 73 is given twice"},
        {"/api/frame?4294967296=1", "unknown parameter '4294967296'"},
        {"/api/frame?altitude=1", "unknown parameter 'altitude'"},
        {"/api/frame?scale=4", "unknown parameter 'scale'"},
        {"/api/frame?73=" + std::string(65, '1'), "the value of 73 is longer than 64 characters"},
        {"/api/frame?73=%0a%1b", "variable 73: '\\x0a\\x1b' is not a number"},
        {many, "more than 64 variables"},
        {"/api/picture?scale=0", "scale: '0' is not from 1 to 16"},
        {"/api/picture?scale=17", "scale: '17' is not from 1 to 16"},
        {"/api/picture?scale=2.5", "scale: '2.5' is not a whole number"},
        {"/api/picture?scale=4&scale=5", "scale is given twice"},
        {"/api/picture?73=150&2=x", "variable 2: 'x' is not a number"},
        {"/api/gauge?73=1", "/api/gauge takes no parameters"},
    };
    auto client = server.client();
    for (const Case& c : cases) {
        auto response = client.Get(c.target);
        ASSERT_TRUE(response) << c.target;
        EXPECT_EQ(response->status, 400) << c.target;
        const std::string& body = response->body;
        EXPECT_TRUE(body.starts_with(c.reason)) << c.target << ": " << body;
        // Exactly one newline, and it ends the body: the reason is a single line.
        EXPECT_EQ(std::ranges::count(body, '\n'), 1) << c.target << ": " << body;
        EXPECT_TRUE(body.ends_with("\n")) << c.target;
    }
    // No path reaches a file: only the page and its API are there.
    for (const char* target : {"/etc/passwd", "/gauge.gau", "/../gauge.gau", "/%2e%2e/gauge.gau",
                               "/api/gauge/../../gauge.gau", "/api"}) {
        auto response = client.Get(target);
        ASSERT_TRUE(response) << target;
        EXPECT_EQ(response->status, 404) << target;
        EXPECT_EQ(std::ranges::count(response->body, '\n'), 1) << target << ": " << response->body;
    }
    // The server still stops with status 0 after all the refused requests.
    EXPECT_EQ(server.stop(SIGINT), 0);
}

TEST_F(Serve, AScenarioIsReadAsPlayReadsIt) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    auto client = server.client();
    // The comment line is skipped, leaving three frames; the last sets 73 to a NaN with a payload,
    // given as its bits.
    const std::string csv =
        "frame,73,2,335\n# over ground at 50 m\nfeet,150,12800,0\nmetres,150,12800,1\n"
        "odd,0x7ff8000000000123,12800,0\n";
    auto read = client.Post("/api/scenario?name=approach.csv", csv, "text/csv");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->status, 200) << read->body;
    EXPECT_TRUE(matchesSchema(read->body));
    // The answer lists the columns as variables with labels, then each frame's values as number,
    // text and bits.
    const json scenario = json::parse(read->body);
    EXPECT_EQ(scenario["name"], "approach.csv");
    std::vector<std::uint32_t> columns;
    for (const json& column : scenario["variables"]) columns.push_back(column["variable"]);
    EXPECT_EQ(columns, (std::vector<std::uint32_t>{73, 2, 335}));
    EXPECT_EQ(scenario["variables"][0]["label"], "73 height (m)");
    ASSERT_EQ(scenario["frames"].size(), 3u);
    EXPECT_EQ(scenario["frames"][1]["label"], "metres");
    EXPECT_EQ(scenario["frames"][1]["variables"][1],
              json::parse(R"({"variable": 2, "value": 12800.0, "text": "12800",
                  "bits": "0x40c9000000000000"})"));
    // A NaN keeps its payload, so that the frame drawn is the frame in the file.
    EXPECT_EQ(scenario["frames"][2]["variables"][0]["bits"], "0x7ff8000000000123");
    // Each frame played: what it shows, for the page's table and plot.
    const std::vector<std::pair<std::string, std::string>> shown = {
        {"00328", "328.084"}, {"00100", "100"}, {"00000", "nan"}};
    // Each frame is played in order; the NaN frame shows 00000, as a NaN height does in the frame
    // API, and its result keeps the payload bits.
    for (std::size_t i = 0; i < shown.size(); ++i) {
        const json& frame = scenario["frames"][i];
        EXPECT_EQ(frame.value("text", ""), shown[i].first) << i;
        EXPECT_EQ(frame.value("textQuoted", ""), "\"" + shown[i].first + "\"") << i;
        EXPECT_EQ(frame["result"]["text"], shown[i].second) << i;
        EXPECT_EQ(frame["verdict"]["passed"], true) << i;
        // Without an expect column, no frame has an expected field.
        EXPECT_FALSE(frame.contains("expected")) << i;
    }
    EXPECT_EQ(scenario["frames"][2]["result"]["bits"], "0x7ff8000000000123");
    EXPECT_EQ(scenario["verdict"]["passed"], true);

    // The variables no column sets are the page's; the expect column comes back beside the text,
    // each frame judged as play judges it.
    auto expecting = client.Post("/api/scenario?name=e.csv&2=12800&335=0",
                                 "frame,73,expect\nright,150,00328\nwrong,150,00329\n", "text/csv");
    // The query sets 2 and 335 for every frame; the second row expects 00329 but shows 00328, so
    // it fails with text-mismatch and the scenario's message counts 1 of 2 frames.
    ASSERT_TRUE(expecting);
    ASSERT_EQ(expecting->status, 200) << expecting->body;
    EXPECT_TRUE(matchesSchema(expecting->body));
    const json expected = json::parse(expecting->body);
    EXPECT_EQ(expected["frames"][0]["expected"], "00328");
    EXPECT_EQ(expected["frames"][0]["verdict"]["passed"], true);
    EXPECT_EQ(expected["frames"][1]["expectedQuoted"], "\"00329\"");
    EXPECT_EQ(expected["frames"][1]["text"], "00328");
    EXPECT_EQ(expected["frames"][1]["verdict"]["codes"], json({"text-mismatch"}));
    EXPECT_EQ(failure(expected),
              served_.string() + ": 1 of 2 frames shows other text than expected (wrong)");

    struct Case {
        std::string target;
        std::string body;
        std::string reason;
    };
    const Case bad[] = {
        {"/api/scenario?name=approach.csv", "frame,73\nfeet,abc\n",
         "approach.csv:2: 'abc' is not a number for variable 73"},
        {"/api/scenario", "", "scenario: no header line naming the variables"},
        {"/api/scenario?path=/etc/passwd", csv, "unknown parameter 'path'"},
        {"/api/scenario?name=a.csv&2=x", csv, "variable 2: 'x' is not a number"},
        {"/api/scenario?name=" + std::string(129, 'a'), csv, "name must be 1 to 128 characters"},
        {"/api/scenario?name=big.csv", "73\n" + std::string(1 << 20, '1'),
         "big.csv: 1048579 bytes, over the limit of 1048576"},
    };
    for (const Case& c : bad) {
        auto response = client.Post(c.target, c.body, "text/csv");
        ASSERT_TRUE(response) << c.target;
        EXPECT_EQ(response->status, 400) << c.target;
        EXPECT_TRUE(response->body.starts_with(c.reason)) << c.target << ": " << response->body;
        // Every refusal is a single line.
        EXPECT_EQ(std::ranges::count(response->body, '\n'), 1) << response->body;
    }
}

TEST_F(Serve, AScenarioStopsAtAFrameThatFaults) {
    // tolvane faulting when its value is zero: the second frame faults, the third is not played.
    writeBytes(served_, tolvaneFaultingOnZero());
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    // A header naming only 86 and three values: 5 plays as 005, 0 makes the routine fault, and 3
    // is never played.
    auto read = server.client().Post("/api/scenario?name=s.csv", "86\n5\n0\n3\n", "text/csv");
    ASSERT_TRUE(read);
    ASSERT_EQ(read->status, 200) << read->body;
    EXPECT_TRUE(matchesSchema(read->body));
    const json played = json::parse(read->body);
    const json& frames = played["frames"];
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].value("text", ""), "005");
    EXPECT_EQ(frames[0]["verdict"]["passed"], true);
    EXPECT_FALSE(frames[1].contains("text"));
    EXPECT_EQ(frames[1]["verdict"]["codes"], json({"routine-fault"}));
    EXPECT_NE(failure(frames[1]).find("invalid instruction"), std::string::npos)
        << frames[1].dump();
    // The third frame is listed but has no verdict, since playing stopped at the fault.
    EXPECT_FALSE(frames[2].contains("verdict")) << "played after the fault";
    // The verdict play gives: the fault, in the frame it faulted in.
    EXPECT_TRUE(failure(played).ends_with(" in frame 2")) << played.dump();
    EXPECT_EQ(played["verdict"]["exitStatus"], 1);
    // The gauge is started afresh for what comes next.
    EXPECT_EQ(getJson(server, "/api/frame?86=42.7")["text"], "042");
}

TEST_F(Serve, ThePictureIsTheGaugeAsRenderDrawsIt) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    auto client = server.client();
    const std::string view = "73=150&2=12800&335=1";
    // Scale 4 turns the 56 x 20 gauge into 224 x 80, and the offered file name states the scale.
    auto picture = client.Get("/api/picture?" + view + "&scale=4");
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->status, 200) << picture->body;
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(picture->get_header_value("Content-Disposition"),
              "inline; filename=\"gauge-4x.png\"");
    const auto rendered = folder_ / "rendered.png";
    // The same state drawn by the render command to a file must match the served PNG pixel for
    // pixel.
    const ToolRun render =
        runTool({"render", served_.string(), "--var", "73=150", "--var", "2=12800", "--var",
                 "335=1", "--scale", "4", "-o", rendered.string()});
    ASSERT_EQ(render.status, 0) << render.err;
    const Pixels served =
        readPng(std::vector<std::uint8_t>(picture->body.begin(), picture->body.end()))
            .value_or(Pixels{});
    const Pixels expected = readPng(readBytes(rendered)).value_or(Pixels{});
    EXPECT_EQ(served.width, 224u);
    EXPECT_EQ(served.height, 80u);
    EXPECT_TRUE(served.rgba == expected.rgba) << "the served picture differs from render's";
    // Without a scale, the gauge's own size.
    auto plain = client.Get("/api/picture?" + view);
    ASSERT_TRUE(plain);
    EXPECT_EQ(readPng(std::vector<std::uint8_t>(plain->body.begin(), plain->body.end()))
                  .value_or(Pixels{})
                  .width,
              56u);

    // A module that does not load has no picture: its error, one line.
    replaceFile(served_, {'n', 'o', 't', 'e', 's'});
    // Waits for the description's generation to pass 0 before asking for the picture.
    gaugeAfter(server, 0);
    auto broken = client.Get("/api/picture?" + view + "&scale=4");
    ASSERT_TRUE(broken);
    // 409: the request is well formed, but the file now served is no module; the body is its load
    // error on one line.
    EXPECT_EQ(broken->status, 409);
    EXPECT_TRUE(broken->body.starts_with(served_.string() + ": DOS header")) << broken->body;
    EXPECT_EQ(std::ranges::count(broken->body, '\n'), 1) << broken->body;
}

TEST_F(Serve, OnlyRequestsNamingItsAddressAreAnswered) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, 200},
        {"localhost:" + port, 200},
        {"LocalHost:" + port, 200},
        {"evil.example:" + port, 400},  // a name DNS answers for: rebinding
        {"evil.example", 400},
        {"127.0.0.1", 400},  // not the port it listens on
        {"127.0.0.1:" + std::to_string(server.port() + 1), 400},
        {"127.0.0.2:" + port, 400},
        {"[::1]:" + port, 400},
        {"127.0.0.1.nip.io:" + port, 400},
        {"localhost.:" + port, 400},
        {"", 400},
    };
    auto client = server.client();
    for (const Case& c : cases) {
        auto response = client.Get("/api/gauge", {{"Host", c.host}});
        ASSERT_TRUE(response) << c.host;
        EXPECT_EQ(response->status, c.status) << c.host << ": " << response->body;
        // Every refusal names the server's own address and port, showing what the Host should have
        // said.
        if (c.status == 400) {
            EXPECT_NE(response->body.find("this server (127.0.0.1:" + port + ")"),
                      std::string::npos)
                << response->body;
        }
    }
    // No Host header, or two.
    const RawResponse none = rawRequest(server.port(), "GET /api/gauge HTTP/1.1\r\n");
    EXPECT_EQ(none.status, 400);
    EXPECT_TRUE(none.body.starts_with("a request needs one Host header naming this server"))
        << none.body;
    // Two Host headers are refused even when the first names the server.
    const RawResponse two = rawRequest(
        server.port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nHost: evil.example\r\n");
    EXPECT_EQ(two.status, 400);
    // The same raw form with one correct Host is answered, so the refusals above come from their
    // headers and not from sending raw.
    const RawResponse right =
        rawRequest(server.port(), "GET /api/gauge HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n");
    EXPECT_EQ(right.status, 200);
}

// The head is checked as it arrives: bounded, and a body framed by one Content-Length only, so
// that no request is read otherwise than the client meant it, nor without end.
TEST_F(Serve, ARequestFramedOtherwiseThanByOneLengthIsRefusedUnread) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    std::string thousandHeaders;
    // A thousand header lines, far past the 99 allowed, must be refused with 431.
    for (int i = 0; i < 1000; ++i) thousandHeaders += "X-Header-" + std::to_string(i) + ": 1\r\n";
    const std::string post = "POST /api/scenario HTTP/1.1\r\n" + host;
    // Each case is a raw head, a body, the status it must get and part of the reason. Chunked
    // framing alone gets 411; with a Content-Length as well it is 400, having no one length; any
    // Content-Encoding gets 415.
    const struct {
        const char* name;
        std::string head;
        std::string body;
        int status;
        const char* why;
    } cases[] = {
        {"a thousand headers", "GET /api/gauge HTTP/1.1\r\n" + host + thousandHeaders, "", 431,
         "a request may have 99 header lines at most"},
        {"two lengths", post + "Content-Length: 4\r\nContent-Length: 40\r\n", "abcd", 400,
         "a request may have one Content-Length header, not 2"},
        {"a length and chunks", post + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n",
         "4\r\nabcd\r\n0\r\n\r\n", 400, "has no one length"},
        {"chunks", post + "Transfer-Encoding: chunked\r\n", "4\r\nabcd\r\n0\r\n\r\n", 411,
         "must come with a Content-Length"},
        {"gzip", post + "Content-Encoding: gzip\r\nContent-Length: 4\r\n", "abcd", 415,
         "must not be encoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RawResponse response = rawRequest(server.port(), c.head, c.body);
        EXPECT_EQ(response.status, c.status) << response.body;
        EXPECT_NE(response.body.find(c.why), std::string::npos) << response.body;
    }
    // And the server goes on.
    EXPECT_EQ(rawRequest(server.port(), "GET /api/gauge HTTP/1.1\r\n" + host).status, 200);
}

// A page of another origin can make a browser post to the server (a form, text/plain): what
// changes the view is served to the server's own page alone.
TEST_F(Serve, APostFromAPageOfAnotherOriginIsRefused) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    const std::string authority = "127.0.0.1:" + std::to_string(server.port());
    const std::string scenario = "frame,var73\none,150\n";
    // Posts the scenario as a cross-origin form could, as text/plain with an Origin header, and
    // returns the raw answer.
    const auto post = [&](const std::string& origin) {
        return rawRequest(server.port(),
                          "POST /api/scenario HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: " +
                              origin + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                              std::to_string(scenario.size()) + "\r\n",
                          scenario);
    };
    const RawResponse elsewhere = post("http://evil.example");
    EXPECT_EQ(elsewhere.status, 403) << elsewhere.body;
    EXPECT_NE(elsewhere.body.find("another origin (http://evil.example)"), std::string::npos)
        << elsewhere.body;
    const RawResponse own = post("http://" + authority);
    EXPECT_EQ(own.status, 200) << own.body;
}

// A thousand clients that send the start of a request and then nothing, a hundred that send a
// whole head and then nothing of its small body, and a hundred that send part of a large body,
// hold no thread of the server's: a normal request beside them is answered at once, not after
// their 5 s run out, and so is a large one that arrives whole.
TEST_F(Serve, ANormalRequestIsAnsweredBesideAThousandSlowConnections) {
    // The test opens 1200 sockets and the server holds the other end of each, so both need a high
    // descriptor limit: the soft limit is raised to 2400, and the test skips when the hard limit
    // cannot allow it.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 2400) {
        GTEST_SKIP() << "a thousand connections need more descriptors than " << files.rlim_max;
    }
    files.rlim_cur = 2400;
    ::setrlimit(RLIMIT_NOFILE, &files);  // the server started below inherits it
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
    std::vector<int> slow;
    const std::string partOfALargeBody(100'000, '#');
    // Three groups: 1000 whose head stops inside a header line, 100 that declare a 1000-byte body
    // and send none of it, and 100 that declare 1000000 bytes and send the first 100000.
    for (int i = 0; i < 1200; ++i) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string start =
            i < 1000   ? "GET /api/gauge HTTP/1.1\r\n" + host + "X-Slow: "
            : i < 1100 ? "POST /api/scenario HTTP/1.1\r\n" + host + "Content-Length: 1000\r\n\r\n"
                       : "POST /api/scenario HTTP/1.1\r\n" + host +
                             "Content-Length: 1000000\r\n\r\n" + partOfALargeBody;
        // A positive result only shows the bytes left this process; the server may not have read
        // them yet.
        ASSERT_GT(::send(socket, start.data(), start.size(), MSG_NOSIGNAL), 0);
        slow.push_back(socket);
    }
    const auto started = std::chrono::steady_clock::now();
    // Timed from the moment every slow connection is open; 2.5 s is half the time the slow ones
    // may take, so an answer that waited on them would miss it.
    const RawResponse normal = rawRequest(server.port(), "GET /api/gauge HTTP/1.1\r\n" + host);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(normal.status, 200);
    EXPECT_LT(took, std::chrono::milliseconds(2500)) << "the slow clients held the server up";
    // A scenario of 300 KB, most of it a comment, sent whole.
    const std::string scenario = "# " + std::string(300'000, '.') + "\nframe,73\nlow,150\n";
    // About 300000 bytes, under the 1048576 upload limit, and a valid scenario: only the comment
    // line is large.
    const RawResponse large =
        rawRequest(server.port(),
                   "POST /api/scenario HTTP/1.1\r\n" + host +
                       "Content-Length: " + std::to_string(scenario.size()) + "\r\n",
                   scenario);
    EXPECT_EQ(large.status, 200) << large.body;
    // Closed only after both requests were answered, so they stayed open throughout.
    for (const int socket : slow) ::close(socket);
}

// A picture of tens of millions of pixels takes seconds and hundreds of megabytes: while one is
// drawn, another that would pass the budget of pixels in the making is turned away at once (503,
// to ask again), and asked again afterwards it is drawn.
TEST_F(Serve, LargePicturesAreDrawnOneAtATimeAndTheRestTurnedAway) {
    // The module comes from a folder beside the third-party gauges directory.
    const std::filesystem::path large =
        std::filesystem::path(THIRD_PARTY_GAUGES_DIR).parent_path() / "hostile" /
        "hostile_large_picture.gau";
    ServerProcess server(large);
    ASSERT_TRUE(server.started()) << server.out();
    // 7680 / 15 = 512, so the gauge is 512 x 512 and this picture about 59 million pixels.
    const std::string target = "/api/picture?scale=15";  // 7680 x 7680
    std::optional<int> first;
    std::thread drawing([&] {
        auto client = server.client();
        // A 60 s read timeout, since the large picture may take seconds to draw.
        client.set_read_timeout(60, 0);
        auto response = client.Get(target);
        if (response) first = response->status;
    });
    // 300 ms gives the first request time to start drawing, so the second arrives while it is
    // under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto client = server.client();
    auto turnedAway = client.Get(target);
    // Joined before any ASSERT, so a failed assertion never leaves the thread running while server
    // and first are destroyed.
    drawing.join();
    ASSERT_TRUE(turnedAway);
    EXPECT_EQ(turnedAway->status, 503) << turnedAway->body;
    EXPECT_EQ(turnedAway->get_header_value("Retry-After"), "1");
    EXPECT_TRUE(turnedAway->body.starts_with("busy: ")) << turnedAway->body;
    EXPECT_EQ(first, 200);
    // At scale 2, once the large drawing is done, a picture is drawn as usual.
    auto again = client.Get("/api/picture?scale=2");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
}

TEST_F(Serve, TheViewFollowsTheFileAsItIsRebuiltBrokenAndFixed) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    // The first load's generation, the baseline the first gaugeAfter below compares with.
    json gauge = getJson(server, "/api/gauge");
    EXPECT_EQ(getJson(server, "/api/frame?73=150&2=12800")["text"], "00328");

    replaceFile(served_, readBytes(modulePath("tolvane")));
    gauge = gaugeAfter(server, gauge["generation"]);
    EXPECT_EQ(gauge["gauge"], "tolvane");
    EXPECT_EQ(variableIds(gauge), std::vector<std::uint32_t>{86});
    // 73 is extra for tolvane but only warns, so the frame is still drawn.
    EXPECT_EQ(getJson(server, "/api/frame?86=42.7&73=150")["text"], "042");

    // Not a module: its error in place of the gauge, in the description and in each frame.
    replaceFile(served_, {'n', 'o', 't', 'e', 's'});
    gauge = gaugeAfter(server, gauge["generation"]);
    // A 5-byte file is shorter than the 64-byte DOS header, so loading stops there.
    const std::string notModule =
        served_.string() + ": DOS header: file is 5 bytes, shorter than the 64-byte DOS header";
    EXPECT_EQ(failure(gauge), notModule) << gauge.dump();
    EXPECT_EQ(gauge["verdict"]["codes"], json({"not-loadable"}));
    // With no module loaded the description has no variables, and frames carry the load error and
    // no picture.
    EXPECT_FALSE(gauge.contains("variables"));
    const json broken = getJson(server, "/api/frame?86=42.7");
    EXPECT_EQ(failure(broken), notModule);
    EXPECT_FALSE(broken.contains("png"));

    // Deleting the file counts as a change too; the error then carries the system's reason.
    std::filesystem::remove(served_);
    gauge = gaugeAfter(server, gauge["generation"]);
    EXPECT_TRUE(failure(gauge).starts_with("cannot read")) << gauge.dump();
    EXPECT_NE(failure(gauge).find("No such file or directory"), std::string::npos);

    replaceFile(served_, readBytes(modulePath("corvan")));
    gauge = gaugeAfter(server, gauge["generation"]);
    EXPECT_EQ(gauge["gauge"], "corvan");
    EXPECT_EQ(getJson(server, "/api/frame?73=150&2=12800")["text"], "00328");

    // Written in place, not renamed over: seen all the same.
    std::vector<std::uint8_t> tolvane = readBytes(modulePath("tolvane"));
    writeBytes(served_, tolvane);
    gauge = gaugeAfter(server, gauge["generation"]);
    EXPECT_EQ(gauge["gauge"], "tolvane");

    // The log is read after the stop, so every line the server wrote is in it.
    EXPECT_EQ(server.stop(SIGINT), 0);
    // The terminal is told of each load, with the time and what inspect finds.
    EXPECT_TRUE(hasLogLine(server.out(),
                           served_.string() + " changed: gauge 'tolvane' loaded, no findings"))
        << server.out();
    EXPECT_TRUE(
        hasLogLine(server.out(), served_.string() + " changed: does not load: " + notModule))
        << server.out();
}

TEST_F(Serve, AFaultShowsInPlaceOfTheGaugeAndTheViewRecoversWhenTheFileIsFixed) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    json gauge = getJson(server, "/api/gauge");

    // Faults in every update: each frame reports it, the module is started afresh for the next.
    replaceFile(served_, withRoutineCode("corvan", "gaugeUpdate", kUd2));
    gauge = gaugeAfter(server, gauge["generation"]);
    // Loading still passes: the fault shows only when a frame calls gaugeUpdate.
    EXPECT_EQ(gauge["verdict"]["passed"], true) << gauge.dump();
    // Two frames in a row fault the same way, which shows the module is started again after each
    // fault.
    for (int frame = 0; frame < 2; ++frame) {
        const json faulted = getJson(server, "/api/frame?73=150&2=12800");
        EXPECT_TRUE(
            failure(faulted).starts_with(served_.string() + ": gaugeUpdate: invalid instruction"))
            << faulted.dump();
        EXPECT_EQ(faulted["verdict"]["codes"], json({"routine-fault"}));
        EXPECT_EQ(faulted["calls"][0]["outcome"], "faulted");
        EXPECT_FALSE(faulted.contains("png"));
    }

    // Faults while starting: the module is not shown at all.
    replaceFile(served_, withRoutineCode("corvan", "gaugeInstall", kUd2));
    gauge = gaugeAfter(server, gauge["generation"]);
    EXPECT_TRUE(
        failure(gauge).starts_with(served_.string() + ": gaugeInstall: invalid instruction"))
        << gauge.dump();
    // A module that faults while starting gets exit status 1 in its verdict, as a load that
    // failed.
    EXPECT_EQ(gauge["verdict"]["exitStatus"], 1);

    // A text past the host's 32-byte buffer ("%35d"): drawn, with the broken rule beside it.
    replaceFile(served_, corvanPrinting("%35d"));
    // %35d prints at least 35 characters, which with the terminating zero overrun the 32-byte
    // buffer; the frame is still drawn, with text-overrun as its finding.
    gauge = gaugeAfter(server, gauge["generation"]);
    const json frame = getJson(server, "/api/frame?73=150&2=12800");
    EXPECT_EQ(failure(frame),
              served_.string() + ": the text routine wrote outside the host's 32-byte text buffer");
    EXPECT_EQ(frame["verdict"]["codes"], json({"text-overrun"}));
    EXPECT_TRUE(frame.contains("png"));

    replaceFile(served_, readBytes(modulePath("corvan")));
    gaugeAfter(server, gauge["generation"]);
    // 335=1 asks for metres, so the restored module shows 00100 and passes.
    const json fixed = getJson(server, "/api/frame?73=150&2=12800&335=1");
    EXPECT_EQ(fixed.value("text", ""), "00100") << fixed.dump();
    EXPECT_EQ(fixed["verdict"]["passed"], true);

    // The log says which of them fault, with the findings' count and codes.
    EXPECT_EQ(server.stop(SIGINT), 0);
    // Each load is logged with its findings' count and codes; the gaugeUpdate fault is logged as
    // one routine-fault finding.
    const std::string changed = served_.string() + " changed: ";
    EXPECT_TRUE(
        hasLogLine(server.out(), changed + "gauge 'corvan' loaded, 1 finding (routine-fault)"))
        << server.out();
    EXPECT_TRUE(hasLogLine(server.out(), changed + "does not load: " + served_.string() +
                                             ": gaugeInstall: invalid instruction"))
        << server.out();
    EXPECT_TRUE(
        hasLogLine(server.out(), changed + "gauge 'corvan' loaded, 1 finding (text-overrun)"))
        << server.out();
}

TEST_F(Serve, StopsCleanlyOnCtrlCAndTerm) {
    // SIGINT and SIGTERM must each end the server with status 0 and nothing on stderr.
    for (const int signal : {SIGINT, SIGTERM}) {
        ServerProcess server(served_);
        ASSERT_TRUE(server.started()) << server.out();
        EXPECT_TRUE(server.out().starts_with(
            "serving " + served_.string() +
            " at http://127.0.0.1:" + std::to_string(server.port()) + "/\n"))
            << server.out();
        auto client = server.client();
        client.set_keep_alive(true);  // a connection still open does not hold it up
        ASSERT_TRUE(client.Get("/api/gauge"));
        EXPECT_EQ(server.stop(signal), 0) << signal;
        EXPECT_EQ(server.err(), "");
        EXPECT_TRUE(
            hasLogLine(server.out(), served_.string() + ": gauge 'corvan' loaded, no findings"))
            << server.out();
        // Exactly two lines of output: the serving line and the log of the first load.
        EXPECT_EQ(std::ranges::count(server.out(), '\n'), 2) << server.out();
    }
}

TEST_F(Serve, AModuleThatDoesNotLoadYetIsServedAndPickedUpWhenItDoes) {
    writeBytes(folder_ / "notes.gau", {'n', 'o', 't', 'e', 's'});
    writeBytes(folder_ / "install-ud2.gau", withRoutineCode("corvan", "gaugeInstall", kUd2));
    writeBytes(folder_ / "two.gau", tolvaneListingItsGaugeTwice());
    struct Case {
        std::string file;  // in folder_, given by its path
        std::vector<std::string> extra;
        std::string error;
        std::optional<std::string> findingCode;  // none: not a module inspect can read
    };
    const auto path = [this](const char* file) { return (folder_ / file).string(); };
    // A missing file, a 5-byte file, a module whose install routine faults, and one holding 10
    // gauges under --strict: each server still starts and reports the error as its gauge. An empty
    // findingCode means findings are present but their code is not checked.
    const Case cases[] = {
        {path("missing.gau"), {}, "cannot read ", std::nullopt},
        {path("notes.gau"), {}, path("notes.gau") + ": DOS header: file is 5 bytes", std::nullopt},
        {path("install-ud2.gau"),
         {},
         path("install-ud2.gau") + ": gaugeInstall: invalid instruction",
         "routine-fault"},
        {path("two.gau"),
         {"--strict"},
         path("two.gau") +
             " has 10 gauges; this is the first, 'tolvane' (choose one with --gauge) (an error "
             "with --strict)",
         ""},
    };
    for (const Case& c : cases) {
        ServerProcess server(c.file, c.extra);
        ASSERT_TRUE(server.started()) << c.file << ": " << server.out();
        const json gauge = getJson(server, "/api/gauge");
        EXPECT_TRUE(failure(gauge).starts_with(c.error)) << gauge.dump();
        // Only the last two cases, files inspect can read, have a findings key.
        EXPECT_EQ(gauge.contains("findings"), c.findingCode.has_value()) << gauge.dump();
        if (c.findingCode && !c.findingCode->empty()) {
            ASSERT_FALSE(gauge["findings"].empty()) << gauge.dump();
            EXPECT_EQ(gauge["findings"][0]["code"], *c.findingCode) << gauge.dump();
        }
        // Frames report the same error as the description.
        EXPECT_TRUE(failure(getJson(server, "/api/frame")).starts_with(c.error));
        EXPECT_EQ(server.stop(SIGINT), 0) << c.file;
        // The start-up load is logged as not loading, with its error after the file name.
        EXPECT_NE(server.out().find("] " + c.file + ": does not load: " + c.error),
                  std::string::npos)
            << server.out();
    }

    // The file appears: picked up, and logged, with no page asking.
    const auto later = folder_ / "later.gau";
    // The server starts on a path where no file exists yet; the module is written only afterwards,
    // and the server must load it without any request.
    ServerProcess server(later);
    ASSERT_TRUE(server.started()) << server.out();
    writeBytes(later, readBytes(modulePath("corvan")));
    // Waits up to 10000 ms for the change line to appear in the server's output.
    EXPECT_TRUE(server.waitForOut(later.string() + " changed:", 10000)) << server.out();
    EXPECT_EQ(server.stop(SIGINT), 0);
    EXPECT_TRUE(
        hasLogLine(server.out(), later.string() + " changed: gauge 'corvan' loaded, no findings"))
        << server.out();
}

TEST_F(Serve, WhatItCannotServeIsAOneLineErrorAtStart) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // Each must end the tool with status 2, one line on stderr and nothing on stdout. 70000 is
    // over 65535, -1 is refused as not a whole number, and a folder with no .gau is an error.
    const Case cases[] = {
        {{"serve", served_.string(), "--host", "example.com"},
         "gaugehost: --host 'example.com' is not an IPv4 or IPv6 address"},
        {{"serve", served_.string(), "--port", "70000"},
         "gaugehost: --port: '70000' is not from 0 to 65535"},
        {{"serve", served_.string(), "--port", "-1"},
         "gaugehost: --port: '-1' is not a whole number"},
        {{"serve"}, "gaugehost: serve: MODULE.gau is required"},
        {{"serve", served_.string(), "--scenario", (folder_ / "scenarios" / "broken.csv").string()},
         "gaugehost: --scenario: " + (folder_ / "scenarios" / "broken.csv").string() +
             ":2: 'abc' is not a number for variable 73"},
        {{"serve", served_.string(), "--scenario", (folder_ / "absent.csv").string()},
         "gaugehost: --scenario: " + (folder_ / "absent.csv").string() + ": cannot open file"},
        {{"serve", (folder_ / "empty").string()},
         "gaugehost: " + (folder_ / "empty").string() + ": holds no .gau module"},
    };
    // Apart from the module, so that it is no example beside it.
    std::filesystem::create_directories(folder_ / "scenarios");
    // Written before any case runs, so --scenario finds this file and reports its parse error
    // rather than a missing file.
    std::ofstream(folder_ / "scenarios" / "broken.csv") << "frame,73\nfeet,abc\n";
    std::filesystem::create_directories(folder_ / "empty");
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments.back();
        EXPECT_TRUE(run.err.starts_with(c.error)) << run.err;
        EXPECT_EQ(std::ranges::count(run.err, '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // A port another server holds.
    ServerProcess first(served_);
    ASSERT_TRUE(first.started());
    // A second server asked for the first one's port cannot listen, and gives the system's reason.
    const ToolRun taken =
        runTool({"serve", served_.string(), "--port", std::to_string(first.port())});
    EXPECT_EQ(taken.status, 2);
    EXPECT_EQ(taken.err, "gaugehost: cannot listen on 127.0.0.1 port " +
                             std::to_string(first.port()) + ": Address already in use\n");
}

// The description lists the mouse areas in the order corvan installed them; tolvane, which
// installs none, gets an empty list.
TEST_F(Serve, TellsTheMouseAreasTheGaugeInstalls) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    // corvan's list as it handed it to mouseAreasInstall, the end entry left out.
    EXPECT_EQ(getJson(server, "/api/gauge")["mouseAreas"], json::parse(R"([
        {"kind": 1, "x": 0, "y": 0, "width": 0, "height": 0, "cursor": -1, "helpId": 0},
        {"kind": 1, "x": 0, "y": 0, "width": 50, "height": 20, "cursor": -1, "helpId": 41217},
        {"kind": 3, "x": 0, "y": 0, "width": 0, "height": 0, "cursor": -1, "helpId": 0},
        {"kind": 3, "x": 0, "y": 0, "width": 0, "height": 0, "cursor": -1, "helpId": 0}])"));
    writeBytes(served_, readBytes(modulePath("tolvane")));
    ServerProcess plain(served_);
    ASSERT_TRUE(plain.started()) << plain.out();
    EXPECT_EQ(getJson(plain, "/api/gauge")["mouseAreas"], json::array());
}

// A status and, for a scenario's answer, its name and frame count.
std::string scenarioAnswer(const httplib::Result& response) {
    // A refusal's body ends in its newline, so expected strings for refusals end in \n too.
    if (!response) return "no response";
    if (response->status != 200) return std::to_string(response->status) + " " + response->body;
    const json scenario = json::parse(response->body);
    return scenario.value("name", "") + ": " + std::to_string(scenario["frames"].size());
}

TEST_F(Serve, OffersTheExamplesBesideTheModuleAndKeepsTheScenarioLoaded) {
    // Beside the module: an example it can play, one of another gauge's variable, and a file
    // that is no scenario.
    std::ofstream(folder_ / "approach.csv") << "frame,73,2\nhigh,150,12800\nlow,50,12800\n";
    // Of the four files beside the module, only approach.csv and start.csv are listed as examples;
    // other.csv names a variable corvan does not read, and notes.csv is no scenario, which the
    // server reports on stderr.
    std::ofstream(folder_ / "other.csv") << "frame,86\none,1\n";
    std::ofstream(folder_ / "notes.csv") << "just some notes\n";
    std::ofstream(folder_ / "start.csv") << "frame,73\na,1\nb,2\nc,3\n";
    ServerProcess server(served_, {"--scenario", (folder_ / "start.csv").string()});
    ASSERT_TRUE(server.started()) << server.out();
    const json gauge = getJson(server, "/api/gauge");
    EXPECT_EQ(gauge["examples"], json::parse(R"([{"name": "approach.csv", "frames": 2,
        "variables": [73, 2]}, {"name": "start.csv", "frames": 3, "variables": [73]}])"));
    auto client = server.client();
    // --scenario's is loaded at start, played with the variables the request gives.
    auto kept = client.Get("/api/scenario?2=12800");
    EXPECT_EQ(scenarioAnswer(kept), "start.csv: 3");
    EXPECT_TRUE(matchesSchema(kept->body));
    // An example by name replaces it, and stays for the next request.
    EXPECT_EQ(scenarioAnswer(client.Post("/api/scenario?example=approach.csv", "", "text/csv")),
              "approach.csv: 2");
    EXPECT_EQ(scenarioAnswer(client.Get("/api/scenario")), "approach.csv: 2");
    // A name that is no example (a path least of all) is refused, and nothing is left loaded,
    // as after a file that is no scenario.
    for (const std::string example : {"nope.csv", "../gauge.gau", "notes.csv"}) {
        EXPECT_EQ(scenarioAnswer(client.Post("/api/scenario?example=" + example, "", "text/csv")),
                  "400 no example scenario named '" + example + "'\n");
        EXPECT_EQ(client.Get("/api/scenario")->status, 204) << example;
    }
    EXPECT_EQ(scenarioAnswer(client.Post("/api/scenario?name=mine.csv", "73\n1\n", "text/csv")),
              "mine.csv: 1");
    // A failed upload drops the loaded scenario as well.
    EXPECT_EQ(client.Post("/api/scenario?name=bad.csv", "73\nabc\n", "text/csv")->status, 400);
    EXPECT_EQ(client.Get("/api/scenario")->status, 204);
    // Closed: none loaded. Another origin may not close it.
    EXPECT_EQ(scenarioAnswer(client.Post("/api/scenario?example=approach.csv", "", "text/csv")),
              "approach.csv: 2");
    // DELETE with another Origin is refused with 403 and leaves the scenario loaded; without an
    // Origin it closes it, and GET then gives 204.
    const httplib::Headers foreign = {{"Origin", "http://attacker.example"}};
    EXPECT_EQ(client.Delete("/api/scenario", foreign)->status, 403);
    EXPECT_EQ(scenarioAnswer(client.Get("/api/scenario")), "approach.csv: 2");
    EXPECT_EQ(client.Delete("/api/scenario")->status, 204);
    EXPECT_EQ(client.Get("/api/scenario")->status, 204);
    server.stop(SIGTERM);
    // stderr names notes.csv, the file beside the module that is no scenario.
    EXPECT_NE(server.err().find("notes.csv"), std::string::npos) << server.err();
}

TEST_F(Serve, SeveralModulesEachHaveAViewOfTheirOwn) {
    const auto folder = folder_ / "modules";
    std::filesystem::create_directories(folder / "again");
    writeBytes(folder / "corvan.gau", readBytes(modulePath("corvan")));
    writeBytes(folder / "tolvane.gau", readBytes(modulePath("tolvane")));
    writeBytes(folder / "again" / "corvan.gau", readBytes(modulePath("corvan")));
    // The server takes a folder and an extra file; the folder's modules are listed first, then the
    // extra, which shares the stem corvan and so gets the path /corvan-2/.
    ServerProcess server(folder, {(folder / "again" / "corvan.gau").string()});
    ASSERT_TRUE(server.started()) << server.out();
    EXPECT_TRUE(server.out().starts_with("serving 3 modules at http://")) << server.out();
    const json modules = getJson(server, "/api/modules");
    std::vector<std::string> paths;
    for (const json& module : modules["modules"]) paths.push_back(module["path"]);
    // Two of one stem are told apart.
    EXPECT_EQ(paths, (std::vector<std::string>{"/corvan/", "/tolvane/", "/corvan-2/"}));
    EXPECT_EQ(modules["modules"][1]["gauge"], "tolvane");
    // Each module's API lives under its own path, taking the same queries as a single module's.
    EXPECT_EQ(getJson(server, "/tolvane/api/frame?86=42.7")["text"], "042");
    EXPECT_EQ(getJson(server, "/corvan-2/api/frame?73=150&2=12800")["text"], "00328");
    EXPECT_EQ(getJson(server, "/corvan/api/gauge")["module"], (folder / "corvan.gau").string());
    auto client = server.client();
    // Each view's scenario is its own.
    EXPECT_EQ(scenarioAnswer(client.Post("/corvan/api/scenario?name=a.csv", "73\n1\n", "text/csv")),
              "a.csv: 1");
    EXPECT_EQ(client.Get("/corvan-2/api/scenario")->status, 204);
    // The index, each page, and a page's address without its slash sent to it.
    for (const char* page : {"/", "/corvan/", "/tolvane/?86=1&scale=2"}) {
        auto response = client.Get(page);
        ASSERT_TRUE(response) << page;
        EXPECT_EQ(response->status, 200) << page;
        EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
    }
    // A page path without its trailing slash is redirected with 302 to the slash form.
    auto bare = client.Get("/tolvane");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 302);
    EXPECT_EQ(bare->get_header_value("Location"), "/tolvane/");
    // The one-module API is not there: each module's is under its name.
    EXPECT_EQ(client.Get("/api/gauge")->status, 404);
    EXPECT_EQ(client.Get("/nope/api/gauge")->status, 404);
}

// PATH with `folder` first, for as long as it lives.
class PathFirst {
  public:
    // Saves PATH and puts folder in front; the destructor puts the saved value back, and copying
    // is deleted so the restore happens once.
    explicit PathFirst(const std::filesystem::path& folder) : saved_(std::getenv("PATH")) {
        ::setenv("PATH", (folder.string() + ":" + saved_).c_str(), 1);
    }
    ~PathFirst() { ::setenv("PATH", saved_.c_str(), 1); }
    PathFirst(const PathFirst&) = delete;
    PathFirst& operator=(const PathFirst&) = delete;

  private:
    std::string saved_;
};

// `folder`/xdg-open: a stand-in that writes what it was asked to open to `folder`/opened, and
// its process id to `folder`/pid, and exits with `status`.
void writeOpener(const std::filesystem::path& folder, int status) {
    const auto opener = folder / "xdg-open";
    const std::string opened = (folder / "opened").string();
    // The script records its pid, writes its arguments to opened.new and renames that to opened,
    // so a reader that finds opened finds it whole, then exits with status.
    std::ofstream(opener) << "#!/bin/sh\necho $$ > '" << (folder / "pid").string()
                          << "'\nprintf '%s\\n' \"$*\" > '" << opened << ".new'\nmv '" << opened
                          << ".new' '" << opened << "'\nexit " << status << "\n";
    // owner_all makes the script executable by this user, which running it through PATH needs.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
}

// Waits up to 10 s for `condition`.
template <class Condition>
bool waitFor(Condition condition) {
    // Polls every 20 ms for up to 10 s; the condition is tested once more at the end, so true at
    // the deadline still counts.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// What the stand-in opened, once it has.
std::string opened(const std::filesystem::path& folder) {
    waitFor([&] { return std::filesystem::exists(folder / "opened"); });
    std::ifstream file(folder / "opened");
    // Reads the whole file; empty if it never appeared.
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Once the stand-in has ended and the server has reaped it (and so said how it ended).
bool openerReaped(const std::filesystem::path& folder) {
    std::string pid;
    std::ifstream(folder / "pid") >> pid;
    // A process's /proc entry stays until its parent reaps it, so the entry vanishing means the
    // server waited for the script and learned its status.
    return !pid.empty() &&
           waitFor([&] { return !std::filesystem::exists(std::filesystem::path("/proc") / pid); });
}

TEST_F(Serve, OpenOpensThePageInTheDefaultBrowser) {
    const auto bin = folder_ / "bin";
    std::filesystem::create_directories(bin);
    // PATH finds the script in bin first for every server started in this test.
    const PathFirst path(bin);
    {
        writeOpener(bin, 0);
        ServerProcess server(served_, {"--open"});
        ASSERT_TRUE(server.started()) << server.out();
        // --open opens the loopback address with a trailing slash, and an opener that succeeds
        // leaves stderr empty.
        EXPECT_EQ(opened(bin), "http://127.0.0.1:" + std::to_string(server.port()) + "/\n");
        EXPECT_EQ(server.stop(SIGINT), 0);
        EXPECT_EQ(server.err(), "");
    }
    {
        // Listening on every address: the page opened at the loopback one.
        std::filesystem::remove(bin / "opened");
        writeOpener(bin, 3);
        ServerProcess server(served_, {"--open", "--host", "0.0.0.0"});
        ASSERT_TRUE(server.started()) << server.out();
        const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
        EXPECT_EQ(opened(bin), address + "\n");
        // The warning about status 3 is written only once the server has reaped the script, so
        // this waits for that before the stop.
        EXPECT_TRUE(openerReaped(bin));
        EXPECT_EQ(server.stop(SIGINT), 0);
        EXPECT_EQ(server.err(),
                  "gaugehost: warning: --open: xdg-open " + address + " exited with status 3\n");
    }
    {
        // No xdg-open: said, and served all the same.
        std::filesystem::remove(bin / "xdg-open");
        const char* saved = std::getenv("PATH");
        const std::string all = saved;
        ::setenv("PATH", bin.c_str(), 1);
        // PATH holds only bin while the server starts, so with the script removed it finds no
        // xdg-open; the test's own PATH is restored right after.
        ServerProcess server(served_, {"--open"});
        ::setenv("PATH", all.c_str(), 1);
        ASSERT_TRUE(server.started()) << server.out();
        // The page is still served after the open failed.
        EXPECT_EQ(getJson(server, "/api/frame?73=150&2=12800")["text"], "00328");
        EXPECT_EQ(server.stop(SIGINT), 0);
        EXPECT_EQ(server.err(),
                  "gaugehost: warning: --open: cannot start xdg-open: No such file "
                  "or directory; open http://127.0.0.1:" +
                      std::to_string(server.port()) + "/ in a browser\n");
    }
}

// A connection that sends the start of a request and no more.
int trickle(int port) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The head stops after the Host value with no line end, so the server never sees a complete
    // request.
    const std::string start = "GET /api/gauge HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::send(socket, start.data(), start.size(), MSG_NOSIGNAL) < 0) {
        ADD_FAILURE() << "cannot connect to port " << port;
    }
    return socket;
}

TEST_F(Serve, ManyClientsAndSlowOnesAreAllServed) {
    ServerProcess server(served_);
    ASSERT_TRUE(server.started()) << server.out();
    // 100 connections that trickle a request in, holding a thread each while they may...
    std::vector<int> slow;
    for (int i = 0; i < 100; ++i) slow.push_back(trickle(server.port()));
    // ... and 200 clients at once, each with requests on one kept-alive connection, all served.
    std::atomic<int> answered = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 200; ++i) {
        clients.emplace_back([&, i] {
            auto client = server.client();
            client.set_keep_alive(true);
            // Three requests on one kept-alive connection, each with its own value of 86; 600
            // requests in all.
            for (int request = 0; request < 3; ++request) {
                const auto response =
                    client.Get("/api/frame?86=" + std::to_string(i * 3 + request));
                if (response && response->status == 200) ++answered;
            }
        });
    }
    for (std::thread& client : clients) client.join();
    // All 600 must be answered 200 while the 100 slow connections are still open.
    EXPECT_EQ(answered, 600);
    // Each trickling request is cut off in time, with a 408 and its reason.
    for (const int socket : slow) {
        // A 15 s receive timeout bounds the wait if no answer comes; the server's 408 after 5 s
        // arrives well within it.
        const timeval timeout{.tv_sec = 15, .tv_usec = 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::string text;
        char buffer[512];
        // Reads until the server closes the connection or the timeout ends the wait.
        for (ssize_t got = 0; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(socket);
        EXPECT_TRUE(text.starts_with("HTTP/1.1 408 Request Timeout\r\n")) << text;
        EXPECT_TRUE(text.ends_with("\r\n\r\nthe request did not arrive whole within 5 s\n"))
            << text;
    }
    EXPECT_EQ(server.stop(SIGINT), 0);
}

}  // namespace
}  // namespace gaugehost::cli::testing
