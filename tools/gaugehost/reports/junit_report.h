#pragma once
// play's checks as a JUnit XML report, the form most CI systems show test results in: one test
// suite for the run, one test case per frame (its text check and its part of the picture), and
// one for the whole picture when it was checked against --expect.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reports/expected_picture.h"
#include "reports/play_checks.h"
#include "session/outcome.h"

namespace gaugehost::cli {

struct PlayReport {
    std::string module;    // as given
    std::string gauge;     // its name
    std::string scenario;  // the file as given, "built-in scenario" or "sweep"
    const Scenario* frames = nullptr;
    const std::vector<PlayedRow>* played = nullptr;  // the first frames of `frames`, in order
    const PictureCheck* picture = nullptr;           // with --expect
    // What stopped play other than a frame's failure (a routine that faults while the gauge
    // starts or stops), where something did.
    std::optional<Failure> stopped;
};

// The report as an XML document; an error where the XML writer fails.
Outcome<std::string> junitXml(const PlayReport& report);

}  // namespace gaugehost::cli
