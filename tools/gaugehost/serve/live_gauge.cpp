/*
 * Keeps one gauge module file loaded and answers questions about it, with all work on the module
 * done by a single thread of its own. Each public call queues its work through onModuleThread,
 * which serveTasks runs in order while the caller waits for the result. Every such call begins
 * with refresh(): when the file's stat signature has changed, it waits for the file to settle,
 * bumps the generation, unloads, re-inspects and reloads. load() builds the GaugeDescription the
 * page shows, and frame() and play() cycle the loaded session with given variables. A routine that
 * faults sets faulted_, and the next call's recover() reloads the module before driving it again.
 */
#include "serve/live_gauge.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

#include "common/printable.h"
#include "render/png.h"
#include "reports/inspect_report.h"
#include "reports/warnings.h"
#include "session/variables_read.h"

namespace gaugehost::cli {

namespace {

using namespace std::chrono_literals;

// Passed to every session.cycle in frame() and play().
constexpr std::uint16_t kFpuControlWord = contract::kDefaultFpuControlWord;
// A file written this recently may still be being written: it is read once it has been left
// alone this long.
constexpr auto kSettleTime = 150ms;

// The seconds are widened to 64 bits before the multiply, so the product cannot overflow a 32-bit
// time_t; e.g. tv_sec 2 and tv_nsec 5 give 2'000'000'005.
std::int64_t nanoseconds(const timespec& time) {
    return std::int64_t{time.tv_sec} * 1'000'000'000 + time.tv_nsec;
}

// What `gaugehost inspect` finds in the file: broken conventions, routines that fault. None when
// it is no module inspect can read.
std::optional<std::vector<records::Finding>> inspectFindings(const std::filesystem::path& path) {
    // A file that does not load as an image gives nullopt rather than an empty list, so the page
    // can tell "not a module" from "no findings"; loadSummary counts both as zero.
    auto image = pe::Image::load(path);
    if (!image) return std::nullopt;
    std::vector<records::Finding> findings;
    // Each field is made printable because it carries text from the module's file.
    for (const records::Finding& finding : gather(*image).view.findings) {
        findings.push_back({.where = printable(finding.where),
                            .message = printable(finding.message),
                            .code = printable(finding.code)});
    }
    return findings;
}

// The areas of each MouseArea list the module handed to mouseAreasInstall in `calls`, read from
// its memory as the host reads them, up to each list's end entry. A list that cannot be read whole
// gives what was read of it (inspect names the fault).
std::vector<MouseAreaView> installedMouseAreas(panel::ModuleHost& module,
                                               const std::vector<TracedCall>& calls) {
    using records::layout::kMouseArea;
    using records::layout::offsetOf;
    // The per-list bound stops a list with no end entry from being read without limit.
    constexpr std::size_t kMaxAreas = records::ReaderLimits{}.maxMouseAreas;
    std::vector<std::uint32_t> lists;
    for (const TracedCall& call : calls) {
        for (const TracedService& service : call.services) {
            // Lists are keyed by the call's first argument, so a list installed twice is read
            // once; a call with no arguments is skipped.
            if (service.call.slot == contract::kMouseAreasInstall &&
                !service.call.arguments.empty() &&
                std::ranges::find(lists, service.call.arguments[0]) == lists.end()) {
                lists.push_back(service.call.arguments[0]);
            }
        }
    }
    std::vector<MouseAreaView> areas;
    for (const std::uint32_t list : lists) {
        for (std::uint32_t i = 0; i < kMaxAreas; ++i) {
            // Entry i sits at list + i * entry size, in 32-bit unsigned arithmetic; an unreadable
            // entry ends the list and keeps the entries read before it.
            auto bytes = module.readMemory(list + i * kMouseArea.size(), kMouseArea.size());
            if (!bytes) break;
            const auto word = [&](const char* field) {
                std::uint32_t value = 0;
                // memcpy copies the 4 bytes at the field's offset, so the field's alignment in the
                // buffer does not matter.
                std::memcpy(&value, bytes->data() + offsetOf(kMouseArea, field), 4);
                return value;
            };
            const auto signedWord = [&](const char* field) {
                return static_cast<std::int32_t>(word(field));
            };
            // The end entry ends the list and is itself not added.
            if (word("areaKind") == records::layout::kAreaKindEnd) break;
            areas.push_back({.kind = word("areaKind"),
                             .x = signedWord("box.x"),
                             .y = signedWord("box.y"),
                             .width = signedWord("box.width"),
                             .height = signedWord("box.height"),
                             .cursor = signedWord("cursorId"),
                             .helpId = word("helpId")});
        }
    }
    return areas;
}

// A failure as the page shows it: messages from the module's file made printable.
Failure forPage(Failure failure) {
    failure.message = printable(failure.message);
    return failure;
}

}  // namespace

// A load error is reported even when findings exist. Codes are listed once each, in first-seen
// order: findings with codes A, B, A give "gauge 'x' loaded, 3 findings (A, B)".
std::string loadSummary(const GaugeDescription& description) {
    if (description.error) return "does not load: " + description.error->message;
    const std::string loaded = "gauge '" + description.gauge + "' loaded, ";
    const std::size_t count = description.findings ? description.findings->size() : 0;
    if (count == 0) return loaded + "no findings";
    std::vector<std::string> codes;
    for (const records::Finding& finding : *description.findings) {
        if (std::ranges::find(codes, finding.code) == codes.end()) codes.push_back(finding.code);
    }
    std::string list;
    for (const std::string& code : codes) list += (list.empty() ? "" : ", ") + code;
    return loaded + std::to_string(count) + (count == 1 ? " finding (" : " findings (") + list +
           ")";
}

// The module thread is started in the body, after every member is initialized, so serveTasks never
// sees a half-built object.
LiveGauge::LiveGauge(std::filesystem::path path, EngineOptions engine, Notice notice, Notice warn,
                     bool strict)
    : path_(std::move(path)),
      notice_(std::move(notice)),
      warn_(std::move(warn)),
      strict_(strict),
      engine_(engine) {
    thread_ = std::thread([this] { serveTasks(); });
}

// unload is queued and awaited before stopping_ is set, so it still runs on the module thread;
// serveTasks returns only once the queue is empty.
LiveGauge::~LiveGauge() {
    onModuleThread([this] { unload(); });
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

// The packaged_task lives on the caller's stack and the queued lambda refers to it by reference.
// That is sound only because result.get() blocks until it has run, and an exception from the task
// reaches the caller through the future. Calling this from a task on the module thread would wait
// forever, since that one thread is the one busy.
template <class Task>
auto LiveGauge::onModuleThread(Task task) -> decltype(task()) {
    using Value = decltype(task());
    std::packaged_task<Value()> work(std::move(task));
    std::future<Value> result = work.get_future();
    {
        std::lock_guard lock(mutex_);
        tasks_.emplace_back([&work] { work(); });
    }
    wake_.notify_one();
    return result.get();
}

void LiveGauge::serveTasks() {
    while (true) {
        std::packaged_task<void()> task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
            // It returns only when stopping and the queue is empty, so tasks queued before the
            // stop still run.
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        // The task runs outside the lock, so other threads can queue work while it runs.
        task();
    }
}

// The first signature and load run on the module thread too. The gauge is returned even when
// loading failed; that failure is kept in error_ for the page.
std::unique_ptr<LiveGauge> LiveGauge::open(const std::filesystem::path& path,
                                           const EngineOptions& engine, Notice notice, Notice warn,
                                           bool strict) {
    std::unique_ptr<LiveGauge> gauge(
        new LiveGauge(path, engine, std::move(notice), std::move(warn), strict));
    gauge->onModuleThread([&gauge] {
        gauge->signature_ = gauge->signature();
        gauge->inspectAndLoad();
    });
    return gauge;
}

// A file that cannot be stat'ed gives a default signature with exists false.
LiveGauge::FileSignature LiveGauge::signature() const {
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0) return {};
    return {.exists = true,
            .device = status.st_dev,
            .inode = status.st_ino,
            .size = status.st_size,
            .modified = nanoseconds(status.st_mtim),
            .changed = nanoseconds(status.st_ctim)};
}

// It does nothing while the signature is unchanged. Otherwise it waits up to four times; e.g. a
// file written 40ms ago makes it sleep 110ms and stat again. After the fourth try it loads
// whatever is there. Bumping generation_ makes cached pictures of the old file stop matching.
void LiveGauge::refresh() {
    FileSignature now = signature();
    if (now == signature_) return;
    // Wait for a file still being written to be left alone, so as not to load half of it.
    for (int tries = 0; tries < 4 && now.exists; ++tries) {
        // The later of the modification and status-change times counts as the last write.
        const auto written = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(std::max(now.modified, now.changed))));
        const auto age = std::chrono::system_clock::now() - written;
        if (age >= kSettleTime) break;
        std::this_thread::sleep_for(kSettleTime - age);
        now = signature();
    }
    signature_ = now;
    ++generation_;
    unload();
    inspectAndLoad();
    notice_(printable(path_.string()) + " changed: " + loadSummary(describeNow()));
}

void LiveGauge::inspectAndLoad() {
    findings_ = inspectFindings(path_);
    (void)load();
}

// It reloads only a module that is loaded and has faulted; a fault during load leaves nothing to
// recover.
void LiveGauge::recover() {
    if (!loaded_ || !faulted_) return;
    unload();
    (void)load();
}

// error_ and faulted_ are cleared first. Every failure path goes through `failed`, which stores
// the page's copy of the error and drops any loaded gauge. In strict mode a session warning fails
// the load instead of being reported.
Outcome<void> LiveGauge::load() {
    error_.reset();
    faulted_ = false;
    const auto failed = [this](const Failure& failure) {
        error_ = forPage(failure);
        loaded_.reset();
        return std::unexpected(failure);
    };
    auto session = GaugeSession::open(path_, nullptr, engine_);
    if (!session) return failed(session.error());
    if (const auto& warning = (*session)->warning()) {
        if (strict_) return failed(Failure{kExitUsage, strictError(*warning)});
        warn_(*warning);
    }
    if (auto started = (*session)->start(); !started) return failed(started.error());
    panel::ModuleHost& module = (*session)->module();

    GaugeDescription description;
    // Mouse areas are found from the calls recorded while the session started.
    description.mouseAreas = installedMouseAreas(module, (*session)->calls());
    description.file = printable(module.fileName());
    description.gauge = printable((*session)->gauge().name);
    description.engine = module.engineName();
    const records::GaugeView& gauge = (*session)->gauge();
    const auto read = variablesRead(module, (*session)->gaugeIndex()).ids;
    module.takeServiceCalls();
    // A variable's source is the first text source reading it, counted from 1; e.g. a match at
    // sources[1] gives "text source 2", and no match leaves "variableLookup".
    for (const std::uint32_t id : read) {
        std::string from = "variableLookup";
        if (gauge.text) {
            const auto& sources = gauge.elements[*gauge.text].sources;
            for (std::size_t i = 0; i < sources.size(); ++i) {
                if (sources[i].varId == id) {
                    from = "text source " + std::to_string(i + 1);
                    break;
                }
            }
        }
        description.variables.push_back(
            {.id = id, .from = std::move(from), .range = (*session)->names().range(id)});
    }
    description.names = (*session)->names();

    auto renderer = std::make_unique<GaugeRenderer>(module, (*session)->gaugeIndex());
    // A blank frame, drawn with empty text, gives the gauge's size; if it cannot be drawn, the
    // load fails.
    auto blank = renderer->draw("");
    if (!blank) return failed(blank.error());
    description.width = blank->width();
    description.height = blank->height();
    pixels_ = std::uint64_t{description.width} * description.height;
    (*session)->takeCalls();
    loaded_ = Loaded{std::move(*session), std::move(renderer), std::move(description)};
    return {};
}

// The renderer is released before the session. finish() is skipped for a module that has faulted,
// and the gauge is dropped either way.
void LiveGauge::unload() {
    if (!loaded_) return;
    // Released the way the host releases a gauge; a module that faults here is let go anyway.
    loaded_->renderer.reset();
    if (!faulted_) (void)loaded_->session->finish();
    loaded_.reset();
}

// Findings and generation are added whether or not the gauge loaded.
GaugeDescription LiveGauge::describeNow() const {
    GaugeDescription description;
    if (loaded_) {
        description = loaded_->description;
    } else {
        description.file = printable(path_.string());
        description.error = error_;
    }
    description.findings = findings_;
    description.generation = generation_;
    return description;
}

void LiveGauge::watch() {
    onModuleThread([this] { refresh(); });
}

GaugeDescription LiveGauge::describe() {
    return onModuleThread([this] {
        refresh();
        return describeNow();
    });
}

// The module thread cycles and draws; PNG encoding and scaling then run on the calling thread, so
// the module thread is free during them.
FrameView LiveGauge::frame(const std::map<std::uint32_t, double>& variables, std::uint32_t scale) {
    // The frame, and the text drawn when its picture is not kept yet.
    struct Drawn {
        FrameView view;
        std::optional<render::Canvas> canvas;
    };
    Drawn drawn = onModuleThread([this, &variables, scale] {
        refresh();
        Drawn drawn;
        FrameView& view = drawn.view;
        view.generation = generation_;
        // The machine a routine faulted in is not driven further: start afresh.
        recover();
        if (!loaded_) {
            view.verdict = std::unexpected(error_.value_or(Failure{kExitUsage, "not loaded"}));
            return drawn;
        }
        GaugeSession& session = *loaded_->session;
        std::vector<std::uint32_t> read;
        for (const VariableControl& control : loaded_->description.variables) {
            read.push_back(control.id);
        }
        std::vector<VariableGiven> given;
        for (const auto& [id, value] : variables) {
            given.push_back({id, "variable " + std::to_string(id) + " of the request"});
        }
        view.unread = unreadVariablesWarning(session.gaugeDescription(), read, given,
                                             loaded_->description.names);
        view.names = loaded_->description.names;
        auto text = session.cycle(variables, kFpuControlWord);
        view.calls = session.takeCalls();  // not kept for the life of the server
        // A failed cycle marks the module faulted and returns at once, with no picture.
        if (!text) {
            faulted_ = true;
            view.verdict = std::unexpected(forPage(text.error()));
            return drawn;
        }
        view.text = *text;
        const records::GaugeView& gauge = session.gauge();
        if (gauge.text && !gauge.elements[*gauge.text].sources.empty()) {
            view.argumentVariable = gauge.elements[*gauge.text].sources[0].varId;
        }
        const std::string file = session.module().fileName();
        // A failed text check sets the verdict, but the frame is still drawn.
        if (auto checked = checkTextCall(*text, file); !checked) {
            view.verdict = std::unexpected(forPage(checked.error()));
        }
        // Width times height times scale squared, in 64 bits; e.g. 200 by 100 at scale 4 is
        // 320,000 pixels, checked against render::kMaxPixels.
        const std::uint64_t pixels =
            std::uint64_t{loaded_->description.width} * loaded_->description.height * scale * scale;
        if (pixels > render::kMaxPixels) {
            view.verdict =
                usageFailure("the picture at scale " + std::to_string(scale) + " would have " +
                             std::to_string(pixels) + " pixels, over the limit of " +
                             std::to_string(render::kMaxPixels));
            return drawn;
        }
        view.width = loaded_->description.width;
        view.height = loaded_->description.height;
        // Pictures are cached by generation, text and scale; a hit returns with no drawing.
        view.png = pictures_.find(generation_, text->text, scale);
        if (view.png) return drawn;
        auto canvas = loaded_->renderer->draw(text->text);
        if (!canvas) {
            view.verdict = std::unexpected(forPage(canvas.error()));
            return drawn;
        }
        drawn.canvas = std::move(*canvas);
        return drawn;
    });
    FrameView& view = drawn.view;
    // A canvas is present only on a cache miss; at scale 1 it is encoded unscaled, and the result
    // is cached for the next request.
    if (drawn.canvas) {
        auto png =
            render::encodePng(scale == 1 ? *drawn.canvas : render::scaled(*drawn.canvas, scale));
        if (!png) {
            view.verdict = usageFailure(printable(png.error().message));
        } else {
            view.png = std::make_shared<const std::vector<std::uint8_t>>(std::move(*png));
            pictures_.keep(view.generation, view.text->text, scale, view.png);
        }
    }
    return std::move(view);
}

// Each row starts from `rest`, and the scenario's columns override it; e.g. rest {7: 1}, variables
// [7], row values [3] give {7: 3}. frame.values[i] goes with scenario.variables[i].
ScenarioView LiveGauge::play(const Scenario& scenario,
                             const std::map<std::uint32_t, double>& rest) {
    return onModuleThread([this, &scenario, &rest] {
        refresh();
        ScenarioView view;
        view.generation = generation_;
        recover();
        if (!loaded_) {
            view.verdict = std::unexpected(error_.value_or(Failure{kExitUsage, "not loaded"}));
            return view;
        }
        GaugeSession& session = *loaded_->session;
        const std::string file = session.module().fileName();
        for (const ScenarioRow& frame : scenario.rows) {
            std::map<std::uint32_t, double> variables = rest;
            for (std::size_t i = 0; i < scenario.variables.size(); ++i) {
                variables[scenario.variables[i]] = frame.values[i];
            }
            PlayedRow& row = view.played.emplace_back(PlayedRow{
                .frame = &frame, .text = std::nullopt, .result = 0, .failure = {}, .clipped = {}});
            auto text = session.cycle(variables, kFpuControlWord);
            // Each row's recorded calls are taken and dropped.
            session.takeCalls();
            if (!text) {
                // As `play` stops there: the machine it faulted in is not driven further.
                faulted_ = true;
                row.failure = forPage(text.error());
                Failure stopped = *row.failure;
                stopped.message += " in frame " + printable(frame.label);
                view.verdict = std::unexpected(std::move(stopped));
                return view;
            }
            row.text = text->text;
            row.result = text->result;
            // A failed text check marks the row but does not stop playback; only a fault does.
            if (auto checked = checkTextCall(*text, file); !checked) {
                row.failure = forPage(checked.error());
            }
        }
        // The verdict over all played rows is set only when no fault stopped playback earlier.
        if (auto verdict = playedVerdict(view.played, file); !verdict) {
            view.verdict = std::unexpected(forPage(verdict.error()));
        }
        return view;
    });
}

}  // namespace gaugehost::cli
