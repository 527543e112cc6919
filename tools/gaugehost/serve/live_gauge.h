#pragma once
// The gauge that `gaugehost serve` shows: one module file, loaded on its engine (the emulated
// host unless asked) and started, drawn frame by frame for any variables, and loaded afresh
// whenever the file changes on disk. Every call into the module runs on one thread of its own,
// so that requests from any thread are served one at a time by the same engine.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/module_records.h"
#include "reports/play_checks.h"
#include "serve/picture_cache.h"
#include "session/gauge_session.h"
#include "session/outcome.h"
#include "session/render_gauge.h"
#include "session/scenario.h"
#include "variables/known_variables.h"

namespace gaugehost::cli {

// A control the page offers for a variable the gauge reads, with the slider's range: the
// variable's ordinary range where it is known, else -1000 to 1000. The page widens it for values
// outside.
struct VariableControl {
    std::uint32_t id = 0;
    std::string from;  // "text source 1" or "variableLookup"
    variables::VariableRange range;
};

// A mouse area the gauge handed to the host while it started (mouseAreasInstall), as its
// MouseArea record holds it: where it lies on the gauge, in pixels, and what the host shows there.
struct MouseAreaView {
    std::uint32_t kind = 0;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::int32_t cursor = 0;
    std::uint32_t helpId = 0;
};

// What the page shows of the module itself. `error` is set when the file as it is now does not
// load, or its gauge faults while starting; the rest then describes nothing but the findings.
struct GaugeDescription {
    std::uint64_t generation = 0;  // counts the loads: the page reloads when it changes
    std::string file;              // the module's path as given, as messages name it
    std::optional<Failure> error;
    // What `gaugehost inspect` finds in the file; none when it is no module that can be read.
    std::optional<std::vector<records::Finding>> findings;
    std::string gauge;   // the gauge's name
    std::string engine;  // "Unicorn 2.0.1"
    std::uint32_t width = 0, height = 0;
    std::vector<VariableControl> variables;
    std::vector<MouseAreaView> mouseAreas;  // each list's areas in order, without its end entry
    variables::VariableNames names;         // the host's and the gauge's own
};

// One line for the log: "gauge 'corvan' loaded, no findings", "gauge 'corvan' loaded, 2
// findings (routine-fault, box-size)" or "does not load: ...".
std::string loadSummary(const GaugeDescription& description);

// One update of the gauge: the host's cycle and the text routine, and the picture drawn.
struct FrameView {
    std::uint64_t generation = 0;
    // Failed when the module does not load, a routine faulted or the picture cannot be drawn at
    // the scale asked for (no picture then), or when the text call broke the host's buffer.
    Outcome<void> verdict;
    std::optional<panel::TextCall> text;  // the text routine's call, when it returned
    std::optional<std::uint32_t> argumentVariable;
    SharedPng png;  // the gauge at the scale asked for
    std::uint32_t width = 0, height = 0;
    std::vector<TracedCall> calls;   // the routines called and the services they called
    variables::VariableNames names;  // the host's and the gauge's own
    // The variables given that the gauge does not read, named with those it reads.
    std::optional<std::string> unread;
};

// A scenario played through the gauge as it is now: its rows in order up to the first that
// faults (each naming its row of `scenario`), and the verdict `play` gives them (the module's load
// failure when no row was played).
struct ScenarioView {
    std::uint64_t generation = 0;
    Outcome<void> verdict;
    std::vector<PlayedRow> played;
};

class LiveGauge {
  public:
    // Told of each load after the first, in one line: the file's new gauge or why it fails.
    using Notice = std::function<void(const std::string&)>;

    // Loads and starts the module, if it loads: one that does not (yet) is described by its
    // error until the file changes. `warn` is told of a module with several gauges (the first
    // is shown); with `strict`, such a module does not load.
    static std::unique_ptr<LiveGauge> open(const std::filesystem::path& path,
                                           const EngineOptions& engine, Notice notice, Notice warn,
                                           bool strict);
    ~LiveGauge();
    LiveGauge(const LiveGauge&) = delete;
    LiveGauge& operator=(const LiveGauge&) = delete;

    // Each looks at the file first and loads it again if it has changed.
    void watch();
    GaugeDescription describe();
    // The pixels of the gauge's picture at scale 1, as the last load found them; at once, off
    // the module's thread (0 before a load).
    std::uint64_t pixels() const { return pixels_; }
    // The picture enlarged `scale` times (whole pixels, as `render --scale` draws it). The
    // module's thread runs the cycle and draws the text; the picture is enlarged and encoded on
    // the caller's, and kept for the next state that shows the same text.
    FrameView frame(const std::map<std::uint32_t, double>& variables, std::uint32_t scale = 1);
    // Each row's variables over `rest`, row after row. A row that faults ends the play: the
    // machine it faulted in is not driven further.
    ScenarioView play(const Scenario& scenario, const std::map<std::uint32_t, double>& rest);

  private:
    // What identifies the file's contents without reading them.
    struct FileSignature {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0, changed = 0;  // ns
        friend bool operator==(const FileSignature&, const FileSignature&) = default;
    };
    struct Loaded {
        std::unique_ptr<GaugeSession> session;
        std::unique_ptr<GaugeRenderer> renderer;
        GaugeDescription description;
    };

    LiveGauge(std::filesystem::path path, EngineOptions engine, Notice notice, Notice warn,
              bool strict);

    // Runs `task` on the module's thread and waits for its result.
    template <class Task>
    auto onModuleThread(Task task) -> decltype(task());
    void serveTasks();

    FileSignature signature() const;
    void refresh();
    GaugeDescription describeNow() const;
    // The file as it is now: its findings, then the gauge loaded and started.
    void inspectAndLoad();
    Outcome<void> load();
    void unload();
    // Starts the gauge afresh when a routine faulted in the last call.
    void recover();

    const std::filesystem::path path_;
    const Notice notice_;
    const Notice warn_;
    const bool strict_;
    const EngineOptions engine_;

    std::mutex mutex_;
    std::atomic<std::uint64_t> pixels_ = 0;
    PictureCache pictures_;
    std::condition_variable wake_;
    std::deque<std::packaged_task<void()>> tasks_;
    bool stopping_ = false;

    // Owned by the module's thread.
    FileSignature signature_;
    std::uint64_t generation_ = 0;
    std::optional<Loaded> loaded_;
    std::optional<Failure> error_;                           // the last load failed
    std::optional<std::vector<records::Finding>> findings_;  // of the file as last read
    bool faulted_ = false;  // the last frame faulted: start afresh before the next

    std::thread thread_;  // last: started once everything above exists
};

}  // namespace gaugehost::cli
