/*
 * Builds the JUnit XML text for a play run. junitXml turns each scenario frame into a TestCase
 * through frameCase. It adds one case for the whole picture through pictureCase when a picture was
 * checked, and one named "gauge" when play was stopped. It then counts the outcomes and writes the
 * document through Writer. Writer calls libxml2's text writer through the function table that
 * libXml loads with dlopen on first use and keeps for the process. Every attribute value and text
 * goes through xmlText, so what is written is printable and allowed in XML.
 */
#include "reports/junit_report.h"

#include <dlfcn.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/printable.h"
#include "session/values.h"

namespace gaugehost::cli {

namespace {

// libxml2's writer, opened when a report is first written rather than linked: linked, it and
// ICU beneath it would be loaded by every command the tool runs, for nearly half of what
// `gaugehost --version` executes.
struct LibXml {
    // Each field has the exact type of the libxml2 function it holds, so every call through it is
    // checked against the header's declaration.
    decltype(&xmlBufferCreate) bufferCreate;
    decltype(&xmlBufferFree) bufferFree;
    decltype(&xmlBufferContent) bufferContent;
    decltype(&xmlBufferLength) bufferLength;
    decltype(&xmlNewTextWriterMemory) newTextWriterMemory;
    decltype(&xmlFreeTextWriter) freeTextWriter;
    decltype(&xmlTextWriterSetIndent) setIndent;
    decltype(&xmlTextWriterStartDocument) startDocument;
    decltype(&xmlTextWriterEndDocument) endDocument;
    decltype(&xmlTextWriterStartElement) startElement;
    decltype(&xmlTextWriterEndElement) endElement;
    decltype(&xmlTextWriterWriteAttribute) writeAttribute;
    decltype(&xmlTextWriterWriteString) writeString;
};

// The versioned name, so dlopen loads a library whose interface matches the signatures taken from
// the header.
constexpr const char* kLibXml = "libxml2.so.2";

// The library's functions, or why they cannot be had; looked up once.
const Outcome<LibXml>& libXml() {
    // A function-local static: the lambda runs on the first call only. Its result, the table or
    // the failure, goes back to every later call, so a missing library is reported the same way
    // each time without retrying dlopen.
    static const Outcome<LibXml> loaded = []() -> Outcome<LibXml> {
        // RTLD_NOW resolves the library's own symbols at once, so a broken install fails here
        // rather than partway through a report. RTLD_LOCAL keeps its symbols out of the global
        // lookup. The handle is never closed, which keeps the function pointers valid for the rest
        // of the process.
        void* library = ::dlopen(kLibXml, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            return usageFailure(std::string("--junit: cannot load ") + kLibXml +
                                " (Debian package libxml2): " + printable(::dlerror()));
        }
        LibXml functions{};
        bool found = true;
        // Stores the address found for `name` in the field, cast to that field's own pointer type,
        // and clears `found` if it is missing. Every name is still looked up, so all thirteen
        // fields are set either way.
        const auto take = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(library, name));
            found = found && function != nullptr;
        };
        take(functions.bufferCreate, "xmlBufferCreate");
        take(functions.bufferFree, "xmlBufferFree");
        take(functions.bufferContent, "xmlBufferContent");
        take(functions.bufferLength, "xmlBufferLength");
        take(functions.newTextWriterMemory, "xmlNewTextWriterMemory");
        take(functions.freeTextWriter, "xmlFreeTextWriter");
        take(functions.setIndent, "xmlTextWriterSetIndent");
        take(functions.startDocument, "xmlTextWriterStartDocument");
        take(functions.endDocument, "xmlTextWriterEndDocument");
        take(functions.startElement, "xmlTextWriterStartElement");
        take(functions.endElement, "xmlTextWriterEndElement");
        take(functions.writeAttribute, "xmlTextWriterWriteAttribute");
        take(functions.writeString, "xmlTextWriterWriteString");
        // One missing function fails the whole table, so Writer may call any field without
        // checking it for null.
        if (!found) {
            return usageFailure(std::string("--junit: ") + kLibXml + " lacks its text writer");
        }
        return functions;
    }();
    return loaded;
}

// Text as the reports print it, with the two characters that printable UTF-8 may hold and XML
// may not (U+FFFE, U+FFFF) escaped byte by byte as printable escapes.
std::string xmlText(std::string_view text) {
    // What printable leaves may still hold U+FFFE or U+FFFF; the loop below replaces each
    // three-byte occurrence with its twelve-character escape.
    std::string out = printable(text);
    const std::pair<std::string_view, std::string_view> notInXml[] = {
        {"\xEF\xBF\xBE", "\\xef\\xbf\\xbe"}, {"\xEF\xBF\xBF", "\\xef\\xbf\\xbf"}};
    for (const auto& [character, escaped] : notInXml) {
        // The next search starts after the inserted escape, which is plain ASCII and cannot match
        // again, so the loop ends: "a\xEF\xBF\xBE" becomes "a\\xef\\xbf\\xbe".
        for (std::size_t at = out.find(character); at != std::string::npos;
             at = out.find(character, at + escaped.size())) {
            out.replace(at, character.size(), escaped);
        }
    }
    return out;
}

// What a test case says: a failure (a check that failed), an error (the frame did not play
// through) or why it was skipped; nothing when it passed.
struct CaseOutcome {
    // passed is the default, so a TestCase built with an empty outcome counts as passed and writes
    // no child element.
    enum Kind { passed, failure, error, skipped } kind = passed;
    std::string type;     // the verdict code
    std::string message;  // one line
    std::string detail;   // the element's text
};

struct TestCase {
    std::string name;
    CaseOutcome outcome;
    // Written as a system-err element only when not empty; frameCase fills it with the
    // clipped-text warning.
    std::string systemErr;  // the warnings of the frame
};

// Writes XML, remembering whether any call failed; text is made printable first, so that what
// a module or a scenario holds is valid XML whatever its bytes.
class Writer {
  public:
    // A null buffer leaves writer_ null and ok_ false, so document() writes nothing and returns
    // false. Indenting puts each element on its own line.
    explicit Writer(const LibXml& xml) : xml_(xml), buffer_(xml.bufferCreate()) {
        if (buffer_ != nullptr) writer_ = xml.newTextWriterMemory(buffer_, 0);
        ok_ = writer_ != nullptr;
        if (ok_) xml.setIndent(writer_, 1);
    }
    // Either pointer may be null here: document() frees the writer itself and nulls it, and a
    // failed construction never set it.
    ~Writer() {
        if (writer_ != nullptr) xml_.freeTextWriter(writer_);
        if (buffer_ != nullptr) xml_.bufferFree(buffer_);
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Each call's result goes through check. A negative result marks the whole document failed,
    // but writing goes on, so the failure is reported once, by document().
    void start(const char* element) { check(xml_.startElement(writer_, xml(element))); }
    void end() { check(xml_.endElement(writer_)); }
    void attribute(const char* name, const std::string& value) {
        check(xml_.writeAttribute(writer_, xml(name), xml(xmlText(value).c_str())));
    }
    // Escapes each line on its own and joins them with real newlines, so a line break in the
    // detail reaches the XML as a line break whatever printable does with it.
    void text(const std::string& value) {
        std::string lines;
        // `<=` together with npos clamped to the size gives the last line one pass even when it is
        // empty: "a\n" yields "a" then "", rejoined as "a\n".
        for (std::size_t start = 0; start <= value.size();) {
            const std::size_t end = std::min(value.find('\n', start), value.size());
            lines += (start == 0 ? "" : "\n") + xmlText(value.substr(start, end - start));
            start = end + 1;
        }
        check(xml_.writeString(writer_, xml(lines.c_str())));
    }
    // The only place the document is finished. body writes the elements between its start and its
    // end, and freeing the writer flushes its output into buffer_. So result() is meaningful only
    // after this has returned true.
    bool document(const auto& body) {
        if (!ok_) return false;
        check(xml_.startDocument(writer_, nullptr, "UTF-8", nullptr));
        body();
        check(xml_.endDocument(writer_));
        xml_.freeTextWriter(writer_);  // flushes into the buffer
        writer_ = nullptr;
        return ok_;
    }
    // Copies bufferLength bytes rather than reading up to a terminator.
    std::string result() const {
        return std::string(reinterpret_cast<const char*>(xml_.bufferContent(buffer_)),
                           static_cast<std::size_t>(xml_.bufferLength(buffer_)));
    }

  private:
    static const xmlChar* xml(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
    // libxml2's writer functions return the number of bytes written, or a negative number on
    // error; zero counts as success.
    void check(int written) {
        if (written < 0) ok_ = false;
    }
    const LibXml& xml_;
    xmlBufferPtr buffer_ = nullptr;
    xmlTextWriterPtr writer_ = nullptr;
    bool ok_ = false;
};

// "var73=507.2 var2=12800 var335=0"
std::string variablesOf(const Scenario& scenario, const ScenarioRow& frame) {
    std::string text;
    for (std::size_t i = 0; i < scenario.variables.size(); ++i) {
        text += (i == 0 ? "var" : " var") + std::to_string(scenario.variables[i]) + "=" +
                formatValue(frame.values[i]);
    }
    return text;
}

// Chooses the case's outcome in this order. It is skipped if play never reached the frame and an
// error if the frame faulted. It is a failure if its text or its part of the picture is wrong,
// skipped if it had nothing to check, and passed otherwise.
TestCase frameCase(const PlayReport& report, std::size_t index) {
    const ScenarioRow& frame = report.frames->rows[index];
    TestCase test{.name = frame.label, .outcome = {}, .systemErr = {}};
    // played holds only the frames that were played, in order, so an index at or past its size is
    // a frame after the one that stopped play.
    if (index >= report.played->size()) {
        test.outcome = {CaseOutcome::skipped, "", "not played: play stopped at an earlier frame",
                        ""};
        return test;
    }
    const PlayedRow& row = (*report.played)[index];
    const std::string variables = variablesOf(*report.frames, frame);
    // A faulted frame is an error whose type is its first code, or "error" where it has none; its
    // detail lists the frame's variables.
    if (row.failure) {
        const Failure& failure = *row.failure;
        test.outcome = {CaseOutcome::error,
                        failure.codes.empty() ? std::string("error") : failure.codes.front(),
                        failure.message, variables};
        return test;
    }
    // A clipped text is only a warning: it goes to system-err, and the case can still pass.
    if (row.clipped) test.systemErr = "warning: " + clippedTextWarning(row, report.module);
    std::vector<std::string> failed;
    std::string type;
    if (row.differs()) {
        failed.push_back("shows " + doubleQuoted(*row.text) + ", not the expected " +
                         doubleQuoted(*row.frame->expected));
        type = "text-mismatch";
    }
    const PictureCheck* picture = report.picture;
    // Frames past the end of framePixels count as zero differing pixels.
    const std::uint64_t pixels =
        picture && index < picture->framePixels.size() ? picture->framePixels[index] : 0;
    // Frames are named only when the picture check failed overall, and only those with at least
    // one differing pixel: 1 gives "1 pixel differs …", 12 gives "12 pixels differ …".
    if (picture && !picture->passed && pixels > 0) {
        failed.push_back(std::to_string(pixels) +
                         (pixels == 1 ? " pixel differs" : " pixels differ") +
                         " from the expected picture in this frame");
        // When both checks failed, the type stays "text-mismatch" and the message joins both
        // reasons with "; ".
        type = type.empty() ? "picture-mismatch" : type;
    }
    if (!failed.empty()) {
        const std::string message = failed.size() == 1 ? failed[0] : failed[0] + "; " + failed[1];
        test.outcome = {CaseOutcome::failure, type, message,
                        variables + "\nshown: " + doubleQuoted(*row.text)};
    } else if (!row.frame->expected && !picture) {
        test.outcome = {CaseOutcome::skipped, "", "nothing to check: no expected text", ""};
    }
    return test;
}

TestCase pictureCase(const PlayReport& report) {
    TestCase test{.name = "picture", .outcome = {}, .systemErr = {}};
    // The failure carries the check's summary and no detail text.
    if (!report.picture->passed) {
        test.outcome = {CaseOutcome::failure, "picture-mismatch", report.picture->summary, ""};
    }
    return test;
}

}  // namespace

Outcome<std::string> junitXml(const PlayReport& report) {
    std::vector<TestCase> cases;
    for (std::size_t i = 0; i < report.frames->rows.size(); ++i) {
        cases.push_back(frameCase(report, i));
    }
    if (report.picture) cases.push_back(pictureCase(report));
    // A stop outside any frame becomes one more error case named "gauge", after the frame cases
    // and the picture case.
    if (report.stopped) {
        const Failure& failure = *report.stopped;
        cases.push_back(
            {.name = "gauge",
             .outcome = {CaseOutcome::error,
                         failure.codes.empty() ? std::string("error") : failure.codes.front(),
                         failure.message, ""},
             .systemErr = {}});
    }
    // Each comparison adds 0 or 1; passed cases count only in the total, cases.size().
    std::size_t failures = 0, errors = 0, skipped = 0;
    for (const TestCase& test : cases) {
        failures += test.outcome.kind == CaseOutcome::failure;
        errors += test.outcome.kind == CaseOutcome::error;
        skipped += test.outcome.kind == CaseOutcome::skipped;
    }
    // The suite as CI lists it: the gauge and the scenario; each case by its frame's label.
    const std::string suite = report.gauge + " " + report.scenario;
    // The library is loaded only when a report is written. If it cannot be loaded, that failure is
    // returned as this function's error.
    const Outcome<LibXml>& xml = libXml();
    if (!xml) return passOn(xml);
    Writer writer(*xml);
    // The root testsuites and its single testsuite carry the same counts. Each case is a testcase
    // with at most one failure, error or skipped child, followed by its system-err.
    const bool written = writer.document([&] {
        writer.start("testsuites");
        writer.attribute("name", "gaugehost play " + report.module);
        writer.attribute("tests", std::to_string(cases.size()));
        writer.attribute("failures", std::to_string(failures));
        writer.attribute("errors", std::to_string(errors));
        writer.attribute("skipped", std::to_string(skipped));
        writer.start("testsuite");
        writer.attribute("name", suite);
        writer.attribute("tests", std::to_string(cases.size()));
        writer.attribute("failures", std::to_string(failures));
        writer.attribute("errors", std::to_string(errors));
        writer.attribute("skipped", std::to_string(skipped));
        for (const TestCase& test : cases) {
            writer.start("testcase");
            writer.attribute("classname", suite);
            writer.attribute("name", test.name);
            const CaseOutcome& outcome = test.outcome;
            // Passed cases get no child. The type attribute is left out only where it is empty,
            // which is the case for skipped outcomes.
            if (outcome.kind != CaseOutcome::passed) {
                writer.start(outcome.kind == CaseOutcome::failure ? "failure"
                             : outcome.kind == CaseOutcome::error ? "error"
                                                                  : "skipped");
                writer.attribute("message", outcome.message);
                if (!outcome.type.empty()) writer.attribute("type", outcome.type);
                if (!outcome.detail.empty()) writer.text(outcome.detail);
                writer.end();
            }
            if (!test.systemErr.empty()) {
                writer.start("system-err");
                writer.text(test.systemErr);
                writer.end();
            }
            writer.end();
        }
        // Closes testsuite, then testsuites.
        writer.end();
        writer.end();
    });
    // Reached when the writer could not be created or any writer call returned a negative number.
    if (!written) return usageFailure("--junit: the XML writer failed");
    return writer.result();
}

}  // namespace gaugehost::cli
