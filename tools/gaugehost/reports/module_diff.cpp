// Two modules compared: records by label and field, routines by key and instruction.
#include "reports/module_diff.h"

#include <algorithm>
#include <map>

#include "common/hex.h"
#include "common/printable.h"
#include "reports/json_format.h"
#include "reports/table.h"
#include "session/values.h"

namespace gaugehost::cli {

namespace {

using json = nlohmann::ordered_json;

// Routines longer than this many instructions together are compared line by line only as far
// as the first difference.
constexpr std::size_t kMaxDiffCells = std::size_t{1} << 22;
// printModuleDiff shows at most this many lines of a routine's diff and counts the rest.
constexpr std::size_t kMaxLinesShown = 40;

// A field's value as it means it: a pointer by what it points to where that is known, so that
// records that moved compare the same.
std::string fieldValue(const records::Field& field) {
    // Each kind becomes the text that compareRecord compares and the reports show, so two fields
    // count as equal exactly when these texts are equal.
    switch (field.kind) {
        case records::FieldKind::unsignedWord:
            return std::to_string(field.word);
        case records::FieldKind::signedWord:
            // The same 32 bits read as two's complement: 0xFFFFFFFF shows as -1.
            return std::to_string(static_cast<std::int32_t>(field.word));
        case records::FieldKind::pointer:
        case records::FieldKind::routine:
            // A pointer with a known target compares by that target's name, so a record that moved
            // keeps the same value. Without a target, zero shows as null and any other word as
            // hex.
            if (!field.target.empty()) return "-> " + printable(field.target);
            return field.word == 0 ? "null" : hex(field.word);
        case records::FieldKind::colour:
            // The low byte is red, then green, then blue: 0x00FF8040 reads red 64, green 128, blue
            // 255.
            return hex(field.word) + " (red " + std::to_string(field.word & 0xFF) + ", green " +
                   std::to_string((field.word >> 8) & 0xFF) + ", blue " +
                   std::to_string((field.word >> 16) & 0xFF) + ")";
        case records::FieldKind::float64:
            return formatValue(field.number) + " (" + formatBits(field.number) + ")";
        case records::FieldKind::text:
            return doubleQuoted(field.text);
        case records::FieldKind::bytes:
            return hexBytes(field.raw);
    }
    // Reached only for a kind outside the enum's listed values, since each listed case returns.
    return hexBytes(field.raw);
}

// Routine fields point into code that may have moved: the routine's key where the other module
// has one of the same name is not known here, so their values compare by what the records name
// them, and code is compared under diffRoutines.
bool comparable(const records::Field& field) {
    // Routine fields still take part in matching, so one present in only one record is listed;
    // only their values are not compared.
    return field.kind != records::FieldKind::routine;
}

RecordDifference compareRecord(const records::Record& a, const records::Record& b) {
    // Label and type come from a; a type difference is listed as a field named "(type)".
    RecordDifference difference{a.label, a.type, Presence::both, {}};
    if (a.type != b.type) difference.fields.push_back({"(type)", a.type, b.type});
    if (a.size != b.size) {
        difference.fields.push_back(
            {"(record size)", std::to_string(a.size), std::to_string(b.size)});
    }
    // Fields by name and offset: a record may have several of one name ("reserved").
    std::map<std::pair<std::string, std::uint32_t>, const records::Field*> fieldsOfB;
    // Keyed by name and offset, so two "reserved" fields at different offsets stay apart. A field
    // of b with the same name and offset as an earlier one replaces it in the map.
    for (const records::Field& field : b.fields) fieldsOfB[{field.name, field.offset}] = &field;
    // Reserved fields are shown with their offset, since several share one name.
    const auto shownName = [](const records::Field& field) {
        return field.name == "reserved" ? "reserved at +" + std::to_string(field.offset)
                                        : field.name;
    };
    for (const records::Field& field : a.fields) {
        const auto other = fieldsOfB.find({field.name, field.offset});
        if (other == fieldsOfB.end()) {
            difference.fields.push_back({shownName(field), fieldValue(field), "(none)"});
            continue;
        }
        const std::string valueA = fieldValue(field);
        const std::string valueB = fieldValue(*other->second);
        // Matched fields are removed, so what is left after the loop exists only in b.
        fieldsOfB.erase(other);
        if (!comparable(field) || valueA == valueB) continue;
        difference.fields.push_back({shownName(field), valueA, valueB});
    }
    // These come in map order, by name then offset, not in b's field order.
    for (const auto& [key, field] : fieldsOfB) {
        difference.fields.push_back({shownName(*field), "(none)", fieldValue(*field)});
    }
    return difference;
}

std::vector<std::string> symbolicLines(const RoutineCode& routine) {
    std::vector<std::string> lines;
    for (const DecodedInstruction& instruction : routine.instructions) {
        lines.push_back(instruction.symbolic);
    }
    return lines;
}

// Compares each instruction's bytes and its offset from the routine's start, not its address, so a
// routine moved as a whole compares equal. An instruction at 0x1010 in a routine at 0x1000 matches
// one at 0x2010 in a routine at 0x2000.
bool sameBytes(const RoutineCode& a, const RoutineCode& b) {
    if (a.instructions.size() != b.instructions.size()) return false;
    for (std::size_t i = 0; i < a.instructions.size(); ++i) {
        if (a.instructions[i].bytes != b.instructions[i].bytes ||
            a.instructions[i].address - a.address != b.instructions[i].address - b.address) {
            return false;
        }
    }
    return true;
}

// A unified diff of two lists of lines by their longest common subsequence, with one line of
// context around each change.
std::vector<std::string> lineDiff(const std::vector<std::string>& a,
                                  const std::vector<std::string>& b) {
    std::vector<std::string> out;
    // The table below has (a.size()+1)×(b.size()+1) uint32 cells. Lists of 2048 and 2048 lines
    // (4194304 cells, about 16 MiB) are still compared in full; 2049 and 2048 are not.
    if (a.size() * b.size() > kMaxDiffCells) {
        // Only the common prefix is scanned here, and the instruction number is one-based. Where
        // one list is a prefix of the other, only the longer list's next line is shown.
        std::size_t i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
        out.push_back("(too long to compare whole: first difference at instruction " +
                      std::to_string(i + 1) + ")");
        if (i < a.size()) out.push_back("-" + a[i]);
        if (i < b.size()) out.push_back("+" + b[i]);
        return out;
    }
    std::vector<std::vector<std::uint32_t>> common(a.size() + 1,
                                                   std::vector<std::uint32_t>(b.size() + 1));
    // Filled from the ends backwards, so common[i][j] is the length of the longest common
    // subsequence of a[i..] and b[j..]. The extra row and column stay zero.
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            common[i][j] = a[i] == b[j] ? common[i + 1][j + 1] + 1
                                        : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    std::vector<std::string> all;
    std::size_t i = 0, j = 0;
    // Walks from the start, keeping equal lines. Otherwise a's line is dropped when that loses no
    // common length, so removals come before insertions. With a = x y z w and b = x y Q w this
    // gives " x", " y", "-z", "+Q", " w".
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) {
            all.push_back(" " + a[i++]);
            ++j;
        } else if (i < a.size() && (j == b.size() || common[i + 1][j] >= common[i][j + 1])) {
            all.push_back("-" + a[i++]);
        } else {
            all.push_back("+" + b[j++]);
        }
    }
    // Context: a common line is kept next to a change.
    for (std::size_t k = 0; k < all.size(); ++k) {
        // Every line starts with its mark, so [0] exists. A common line not next to a change folds
        // into one "..." per run, and a fold at either end is dropped afterwards. The example
        // above ends as " y", "-z", "+Q", " w".
        const auto changed = [&](std::size_t at) { return at < all.size() && all[at][0] != ' '; };
        if (all[k][0] != ' ' || changed(k + 1) || (k > 0 && changed(k - 1))) {
            out.push_back(all[k]);
        } else if (out.empty() || out.back() != "...") {
            out.push_back("...");
        }
    }
    if (!out.empty() && out.back() == "...") out.pop_back();
    if (!out.empty() && out.front() == "...") out.erase(out.begin());
    return out;
}

// The presence as JSON text. Both sides present reads "differs", since diffRecords and
// diffRoutines leave out items that are equal.
std::string presenceName(Presence presence) {
    switch (presence) {
        case Presence::both:
            return "differs";
        case Presence::onlyInA:
            return "onlyInA";
        case Presence::onlyInB:
            return "onlyInB";
    }
    return "?";
}

std::string shownText(const FrameShown& shown) {
    return shown.text ? doubleQuoted(*shown.text) : "fault: " + printable(shown.failure);
}

json shownJson(const FrameShown& shown) {
    return shown.text ? json{{"text", *shown.text}} : json{{"failure", shown.failure}};
}

// counted(1, "frame", "frames") is "1 frame"; with 3 it is "3 frames".
std::string counted(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

// Pairs the gauges only when each module holds exactly one and their labels differ. b's record
// labels, field targets, routine keys and instruction texts are then renamed in place to a's gauge
// label. That is why b and codeB are not const, and why this runs before diffRecords and
// diffRoutines for the renaming to count.
std::optional<PairedGauges> pairGauges(const InspectReport& a, InspectReport& b,
                                       Disassembly& codeB) {
    if (a.view.gauges.size() != 1 || b.view.gauges.size() != 1) return std::nullopt;
    const PairedGauges paired{gaugeLabel(a, a.view.gauges[0], 0),
                              gaugeLabel(b, b.view.gauges[0], 0)};
    if (paired.a == paired.b) return std::nullopt;
    const auto renamed = [&](std::string& label) {
        // Only labels that start with b's gauge label and a dot are renamed: with "alt" in a and
        // "alt2" in b, "alt2.needle" becomes "alt.needle", while "alt2x" stays as it is.
        if (label.starts_with(paired.b + ".")) label = paired.a + label.substr(paired.b.size());
    };
    for (records::Record& record : b.view.records) {
        renamed(record.label);
        for (records::Field& field : record.fields) renamed(field.target);
    }
    const std::string from = "<" + paired.b + ".", to = "<" + paired.a + ".";
    for (RoutineCode& routine : codeB.routines) {
        renamed(routine.key);
        for (DecodedInstruction& instruction : routine.instructions) {
            std::string& text = instruction.symbolic;
            // In instruction text the name is matched with its leading '<'. The search resumes
            // after the inserted text, so a replacement is never matched again.
            for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;) {
                text.replace(at, from.size(), to);
                at += to.size();
            }
        }
    }
    return paired;
}

std::vector<RecordDifference> diffRecords(const InspectReport& a, const InspectReport& b) {
    std::vector<RecordDifference> out;
    std::map<std::string, const records::Record*> recordsOfB;
    // A later record with the same label replaces an earlier one in the map.
    for (const records::Record& record : b.view.records) recordsOfB[record.label] = &record;
    for (const records::Record& record : a.view.records) {
        const auto other = recordsOfB.find(record.label);
        if (other == recordsOfB.end()) {
            out.push_back({record.label, record.type, Presence::onlyInA, {}});
            continue;
        }
        RecordDifference difference = compareRecord(record, *other->second);
        recordsOfB.erase(other);
        // Records matched with no differing field are left out.
        if (!difference.fields.empty()) out.push_back(std::move(difference));
    }
    // Walks b again so the unmatched records are listed in b's own order.
    for (const records::Record& record : b.view.records) {
        if (recordsOfB.contains(record.label)) {
            out.push_back({record.label, record.type, Presence::onlyInB, {}});
        }
    }
    return out;
}

std::vector<RoutineDifference> diffRoutines(const Disassembly& a, const Disassembly& b) {
    std::vector<RoutineDifference> out;
    std::map<std::string, const RoutineCode*> routinesOfB;
    // try_emplace keeps the first routine of b for each key.
    for (const RoutineCode& routine : b.routines) routinesOfB.try_emplace(routine.key, &routine);
    std::map<std::string, bool> seen;
    for (const RoutineCode& routine : a.routines) {
        // A key repeated in a is compared once, for its first routine.
        if (seen[routine.key]) continue;
        seen[routine.key] = true;
        const auto other = routinesOfB.find(routine.key);
        if (other == routinesOfB.end()) {
            out.push_back({routine.key, routine.name, "", Presence::onlyInA, false, false, {}});
            continue;
        }
        const RoutineCode& code = *other->second;
        routinesOfB.erase(other);
        const auto linesA = symbolicLines(routine), linesB = symbolicLines(code);
        const bool bytes = sameBytes(routine, code);
        // Identical bytes and identical text leave nothing to report.
        if (bytes && linesA == linesB) continue;
        // sameInstructions means the text matches while the bytes or relative addresses differ.
        // sameBytes with different text means the same code names other data.
        RoutineDifference difference{routine.key,      routine.name, code.name, Presence::both,
                                     linesA == linesB, bytes,        {}};
        // A line diff is built only when the instruction text differs.
        if (!difference.sameInstructions) difference.lines = lineDiff(linesA, linesB);
        out.push_back(std::move(difference));
    }
    for (const RoutineCode& routine : b.routines) {
        // contains comes first so operator[] never inserts a key. The pointer test lists only the
        // first routine of b with an unmatched key.
        if (routinesOfB.contains(routine.key) && routinesOfB[routine.key] == &routine) {
            out.push_back({routine.key, "", routine.name, Presence::onlyInB, false, false, {}});
        }
    }
    return out;
}

// Joins the non-empty counts as "x, y and z" and picks the verb by number. Records 2 and routines
// 1 give "2 records and 1 routine differ"; a single part counting 1, such as "1 record", gives
// "differs".
std::string diffSummary(const ModuleDiff& diff) {
    std::vector<std::string> parts;
    if (!diff.records.empty()) parts.push_back(counted(diff.records.size(), "record", "records"));
    if (!diff.routines.empty()) {
        parts.push_back(counted(diff.routines.size(), "routine", "routines"));
    }
    // Text differences read as "3 of 10 frames".
    if (diff.texts && !diff.texts->differing.empty()) {
        parts.push_back(std::to_string(diff.texts->differing.size()) + " of " +
                        counted(diff.texts->frames, "frame", "frames"));
    }
    if (parts.empty()) return "no differences";
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    }
    return text + (parts.size() == 1 && text.starts_with("1 ") ? " differs" : " differ");
}

void printModuleDiff(const ModuleDiff& diff, std::ostream& out) {
    out << "a  " << diff.fileA << "\nb  " << diff.fileB << "\n";
    // Tells the reader that pairGauges rewrote b's names.
    if (diff.paired) {
        out << "\ngauge '" << printable(diff.paired->b) << "' of b compared with gauge '"
            << printable(diff.paired->a) << "' of a: b's records and routines named as a's\n";
    }
    out << "\nrecords" << (diff.records.empty() ? ": the same" : "") << "\n";
    for (const RecordDifference& record : diff.records) {
        const std::string title = printable(record.label) + " (" + printable(record.type) + ")";
        // A record present on only one side gets no field table.
        if (record.presence != Presence::both) {
            out << "  " << title << ": only in "
                << (record.presence == Presence::onlyInA ? "a" : "b") << "\n";
            continue;
        }
        out << "  " << title << "\n";
        Table table("    ");
        for (const RecordFieldDifference& field : record.fields) {
            table.add(
                {printable(field.field), "a " + printable(field.a), "b " + printable(field.b)});
        }
        table.print(out);
    }
    out << "\nroutines" << (diff.routines.empty() ? ": the same" : "") << "\n";
    for (const RoutineDifference& routine : diff.routines) {
        // A routine only in b has no name from a, so b's name is used.
        const std::string name = printable(routine.nameA.empty() ? routine.nameB : routine.nameA);
        if (routine.presence != Presence::both) {
            out << "  " << name << ": only in "
                << (routine.presence == Presence::onlyInA ? "a" : "b") << "\n";
            continue;
        }
        // Routines that differ only in bytes or placement print no lines.
        if (routine.sameInstructions) {
            out << "  " << name << ": the same instructions at other addresses\n";
            continue;
        }
        out << "  " << name
            << (routine.sameBytes ? ": the same bytes, reading other data\n"
                                  : ": other instructions\n");
        // At most kMaxLinesShown lines, then a count of the rest: 45 lines print 40 and "(5 more
        // lines)".
        for (std::size_t i = 0; i < routine.lines.size() && i < kMaxLinesShown; ++i) {
            out << "    " << printable(routine.lines[i]) << "\n";
        }
        if (routine.lines.size() > kMaxLinesShown) {
            out << "    (" << routine.lines.size() - kMaxLinesShown << " more lines)\n";
        }
    }
    // Printed only when the two modules' texts were compared over a scenario.
    if (diff.texts) {
        const TextsCompared& texts = *diff.texts;
        out << "\ntexts over " << counted(texts.frames, "frame", "frames") << " of "
            << texts.scenario << (texts.differing.empty() ? ": the same" : "") << "\n";
        if (!texts.differing.empty()) {
            Table table("  ");
            table.add({"frame", "a", "b"});
            for (const FrameDifference& frame : texts.differing) {
                table.add({cellText(frame.label), shownText(frame.a), shownText(frame.b)});
            }
            table.print(out);
        }
    }
}

json moduleDiffJson(const ModuleDiff& diff) {
    json records = json::array();
    for (const RecordDifference& record : diff.records) {
        json fields = json::array();
        for (const RecordFieldDifference& field : record.fields) {
            fields.push_back({{"field", field.field}, {"a", field.a}, {"b", field.b}});
        }
        records.push_back({{"label", record.label},
                           {"type", record.type},
                           {"presence", presenceName(record.presence)},
                           {"fields", std::move(fields)}});
    }
    json routines = json::array();
    for (const RoutineDifference& routine : diff.routines) {
        // An empty name becomes null, as for a routine present on one side only.
        routines.push_back({{"key", routine.key},
                            {"nameA", routine.nameA.empty() ? json() : json(routine.nameA)},
                            {"nameB", routine.nameB.empty() ? json() : json(routine.nameB)},
                            {"presence", presenceName(routine.presence)},
                            {"sameInstructions", routine.sameInstructions},
                            {"sameBytes", routine.sameBytes},
                            {"lines", routine.lines}});
    }
    // pairedGauges is null when no gauges were paired, and texts is null when texts were not
    // compared, so every document has the same keys.
    json document{
        {"pairedGauges", diff.paired ? json{{"a", diff.paired->a}, {"b", diff.paired->b}} : json()},
        {"records", std::move(records)},
        {"routines", std::move(routines)}};
    if (diff.texts) {
        json frames = json::array();
        for (const FrameDifference& frame : diff.texts->differing) {
            frames.push_back({{"frame", frame.frame},
                              {"label", frame.label},
                              {"a", shownJson(frame.a)},
                              {"b", shownJson(frame.b)}});
        }
        document["texts"] = {{"scenario", diff.texts->scenario},
                             {"frames", diff.texts->frames},
                             {"differing", std::move(frames)}};
    } else {
        document["texts"] = nullptr;
    }
    return document;
}

}  // namespace gaugehost::cli
