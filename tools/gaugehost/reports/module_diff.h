#pragma once
// How two gauge modules differ, for `gaugehost diff`: their records field by field, their
// routines instruction by instruction, and the texts they show over the same frames.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reports/inspect_report.h"
#include "reports/routine_code.h"

namespace gaugehost::cli {

struct RecordFieldDifference {
    std::string field;  // "textColor", "(record size)"
    std::string a, b;   // the values as the listing shows them
};

enum class Presence { both, onlyInA, onlyInB };

// A record of one label in either module: only in one, or with fields that differ.
struct RecordDifference {
    std::string label;
    std::string type;
    Presence presence = Presence::both;
    std::vector<RecordFieldDifference> fields;
};

// A routine of one key in either module: only in one, or with other code.
struct RoutineDifference {
    std::string key;
    std::string nameA, nameB;  // empty where the routine is missing
    Presence presence = Presence::both;
    // With both: true when only the bytes differ and the instructions read the same once the
    // addresses they name are written as names (the code or data moved).
    bool sameInstructions = false;
    // With both: true when the bytes are the same and the data they read differs (a constant,
    // a string).
    bool sameBytes = false;
    // The instructions that differ, in the form of a unified diff: "-" A's, "+" B's, " " both
    // (one around each change), as their symbolic text.
    std::vector<std::string> lines;
};

// What a frame showed in each module: its text, or the failure that stopped it.
struct FrameShown {
    std::optional<std::string> text;
    std::string failure;
};

struct FrameDifference {
    std::size_t frame = 0;  // from 1
    std::string label;
    FrameShown a, b;
};

struct TextsCompared {
    std::string scenario;  // "the built-in scenario of gauge 'corvan'", "approach.csv", "a sweep"
    std::size_t frames = 0;
    std::vector<FrameDifference> differing;
};

// The labels of the one gauge of each module, when they differ and B's records and routines
// were named as A's to compare them.
struct PairedGauges {
    std::string a, b;
};

struct ModuleDiff {
    std::string fileA, fileB;
    std::optional<PairedGauges> paired;
    std::vector<RecordDifference> records;
    std::vector<RoutineDifference> routines;
    std::optional<TextsCompared> texts;
    bool same() const {
        return records.empty() && routines.empty() && (!texts || texts->differing.empty());
    }
};

// When each module has one gauge, under labels that differ ("corvan", "tolvane"), names B's
// records and routines as A's, so that they pair up.
std::optional<PairedGauges> pairGauges(const InspectReport& a, InspectReport& b,
                                       Disassembly& codeB);

std::vector<RecordDifference> diffRecords(const InspectReport& a, const InspectReport& b);
std::vector<RoutineDifference> diffRoutines(const Disassembly& a, const Disassembly& b);

void printModuleDiff(const ModuleDiff& diff, std::ostream& out);
nlohmann::ordered_json moduleDiffJson(const ModuleDiff& diff);
// "1 record, 2 routines and 12 of 26 frames differ", for the verdict.
std::string diffSummary(const ModuleDiff& diff);

}  // namespace gaugehost::cli
