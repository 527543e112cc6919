// gaugehost serve: the page, and the gauge behind it over HTTP on the loopback address.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "commands/commands.h"
#include "common/printable.h"
#include "reports/calls_json.h"
#include "reports/json_format.h"
#include "reports/play_checks.h"
#include "reports/warnings.h"
#include "serve/http_server.h"
#include "serve/live_gauge.h"
#include "serve/open_browser.h"
#include "serve/serve_page.h"
#include "serve/serve_request.h"
#include "serve/served_modules.h"
#include "session/scenario.h"
#include "session/values.h"
#include "session/variables_read.h"

namespace gaugehost::cli {

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

constexpr std::size_t kMaxScenarioName = 128;
// Past the largest scenario, so that a body a little too large gets its reason.
constexpr std::size_t kMaxRequestBody = 4 * kMaxScenarioBytes;

// SIGINT and SIGTERM held back from every thread started after it, and waited for by one.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    }
    ~StopSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool wait(std::chrono::milliseconds timeout) const {
        const timespec time{.tv_sec = timeout.count() / 1000,
                            .tv_nsec = timeout.count() % 1000 * 1'000'000};
        return sigtimedwait(&signals_, nullptr, &time) > 0;
    }

  private:
    sigset_t signals_;
    sigset_t previous_;
};

void sendJson(httplib::Response& response, const json& document) {
    response.set_header("Cache-Control", "no-store");
    // Text from the module may hold any bytes: replace what is not UTF-8 rather than throw.
    response.set_content(document.dump(-1, ' ', false, json::error_handler_t::replace),
                         "application/json");
}

void badRequest(httplib::Response& response, const std::string& reason) {
    response.status = 400;
    response.set_content(printable(reason) + "\n", "text/plain; charset=utf-8");
}

std::vector<std::pair<std::string, std::string>> queryOf(const httplib::Request& request) {
    return {request.params.begin(), request.params.end()};
}

// Every answer of the API is a document of `serve`, naming the request it answers.
json apiDocument(const std::string& request) {
    json document = jsonDocument("serve");
    document["request"] = request;
    return document;
}

json findingsJson(const std::vector<records::Finding>& found) {
    json findings = json::array();
    for (const records::Finding& finding : found) {
        findings.push_back(
            {{"code", finding.code}, {"where", finding.where}, {"message", finding.message}});
    }
    return findings;
}

// Whether the gauge as it is now reads every column of `scenario` (any gauge does while the
// module does not load: nothing is known of what it reads).
bool readsEveryColumn(const GaugeDescription& description, const Scenario& scenario) {
    if (description.error) return true;
    return std::ranges::all_of(scenario.variables, [&](std::uint32_t id) {
        return std::ranges::any_of(description.variables,
                                   [id](const VariableControl& read) { return read.id == id; });
    });
}

json describeJson(const GaugeDescription& description, const std::vector<ScenarioFile>& examples) {
    json document = apiDocument("/api/gauge");
    document["generation"] = description.generation;
    // As the server was given it: the page's command lines name it so.
    document["module"] = description.file;
    // Whether the module loads and its gauge starts.
    document["verdict"] = verdictJson(
        description.error ? Outcome<void>(std::unexpected(*description.error)) : Outcome<void>());
    if (description.findings) document["findings"] = findingsJson(*description.findings);
    // The example scenarios beside the module that this gauge can play.
    json offered = json::array();
    for (const ScenarioFile& example : examples) {
        if (!readsEveryColumn(description, example.scenario)) continue;
        offered.push_back({{"name", example.name},
                           {"frames", example.scenario.rows.size()},
                           {"variables", example.scenario.variables}});
    }
    document["examples"] = std::move(offered);
    if (description.error) return document;
    document["gauge"] = description.gauge;
    document["engine"] = description.engine;
    document["width"] = description.width;
    document["height"] = description.height;
    json variables = json::array();
    for (const VariableControl& control : description.variables) {
        json variable = variableJson(control.id, description.names);
        variable["from"] = control.from;
        variable["min"] = control.range.min;
        variable["max"] = control.range.max;
        variable["step"] = control.range.step;
        const variables::KnownVariable* known = description.names.find(control.id);
        variable["kind"] = variables::kindName(known ? known->kind : variables::VariableKind{});
        variables.push_back(std::move(variable));
    }
    document["variables"] = std::move(variables);
    // Every variable with a name, for controls of those the gauge does not read.
    json named = json::array();
    for (const variables::KnownVariable& known : description.names.all()) {
        json variable = variableJson(known.id, description.names);
        variable["min"] = known.range.min;
        variable["max"] = known.range.max;
        variable["step"] = known.range.step;
        variable["kind"] = variables::kindName(known.kind);
        named.push_back(std::move(variable));
    }
    document["knownVariables"] = std::move(named);
    json areas = json::array();
    for (const MouseAreaView& area : description.mouseAreas) {
        areas.push_back({{"kind", area.kind},
                         {"x", area.x},
                         {"y", area.y},
                         {"width", area.width},
                         {"height", area.height},
                         {"cursor", area.cursor},
                         {"helpId", area.helpId}});
    }
    document["mouseAreas"] = std::move(areas);
    return document;
}

// As `run --json --trace` gives a frame, with the picture and its size.
json frameJson(const FrameView& frame) {
    json document = apiDocument("/api/frame");
    document["generation"] = frame.generation;
    if (frame.text) {
        addTextCallJson(document, *frame.text, frame.argumentVariable, frame.names);
        document["textQuoted"] = doubleQuoted(frame.text->text);
    }
    document["calls"] = tracedCallsJson(frame.calls, frame.names);
    if (frame.unread) document["warning"] = *frame.unread;
    if (frame.png) {
        document["png"] = base64(*frame.png);
        document["width"] = frame.width;
        document["height"] = frame.height;
    }
    document["verdict"] = verdictJson(frame.verdict);
    return document;
}

// The scenario as `play --json` gives its columns and frames, each frame played (`played`) with
// its text, result and verdict as `play --json` gives them.
json scenarioJson(const Scenario& scenario, const std::string& name,
                  const std::optional<std::string>& unread, const GaugeDescription& description,
                  const ScenarioView& played) {
    json columns = json::array();
    for (const std::uint32_t id : scenario.variables) {
        columns.push_back(variableJson(id, description.names));
    }
    json frames = json::array();
    for (std::size_t row = 0; row < scenario.rows.size(); ++row) {
        const ScenarioRow& frame = scenario.rows[row];
        json variables = json::array();
        for (std::size_t i = 0; i < scenario.variables.size(); ++i) {
            variables.push_back(variableValueJson(scenario.variables[i], frame.values[i]));
        }
        json item = {{"label", frame.label}, {"variables", std::move(variables)}};
        if (frame.expected) {
            item["expected"] = *frame.expected;
            item["expectedQuoted"] = doubleQuoted(*frame.expected);
        }
        if (row < played.played.size()) {
            const PlayedRow& shown = played.played[row];
            if (shown.text) {
                item["text"] = *shown.text;
                item["textQuoted"] = doubleQuoted(*shown.text);
                item["result"] = valueJson(shown.result);
            }
            item["verdict"] = verdictJson(frameVerdict(shown, description.file));
        }
        frames.push_back(std::move(item));
    }
    json document = apiDocument("/api/scenario");
    document["generation"] = played.generation;
    document["name"] = name;
    document["variables"] = std::move(columns);
    document["frames"] = std::move(frames);
    if (unread) document["warning"] = *unread;
    document["verdict"] = verdictJson(played.verdict);
    return document;
}

// The columns of a scenario that the gauge as it is now does not read, named with those it does.
std::optional<std::string> unreadColumns(const GaugeDescription& description,
                                         const Scenario& scenario) {
    if (description.error) return std::nullopt;
    std::vector<std::uint32_t> read;
    for (const VariableControl& control : description.variables) read.push_back(control.id);
    std::vector<VariableGiven> given;
    for (const std::uint32_t id : scenario.variables) {
        given.push_back({id, "scenario column " + std::to_string(id)});
    }
    return unreadVariablesWarning(description.file + ": gauge '" + description.gauge + "'", read,
                                  given, description.names);
}

// What requests are warned of: each warning printed once, or with --strict a 400.
class RequestWarnings {
  public:
    RequestWarnings(std::ostream& err, std::mutex& printing, bool strict)
        : err_(err), printing_(printing), strict_(strict) {}

    // False when the request is refused for it (the response says why).
    bool accept(const std::optional<std::string>& warning, httplib::Response& response) {
        if (!warning) return true;
        if (strict_) {
            badRequest(response, strictError(*warning));
            return false;
        }
        std::lock_guard lock(printing_);
        if (warned_.insert(*warning).second) {
            err_ << "gaugehost: warning: " << *warning << std::endl;
        }
        return true;
    }

  private:
    std::ostream& err_;
    std::mutex& printing_;
    const bool strict_;
    std::set<std::string> warned_;
};

// A picture's file name: the module's, without what a file name should not hold.
std::string pictureName(const std::filesystem::path& module, std::uint32_t scale) {
    std::string stem = module.stem().string().substr(0, 64);
    for (char& c : stem) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
            c = '_';
        }
    }
    return (stem.empty() ? "gauge" : stem) + "-" + std::to_string(scale) + "x.png";
}

// The pixels of the pictures being drawn at once, past which one more is turned away: a
// 4096 x 4096 picture. One picture is always drawn, up to render's own limit.
constexpr std::uint64_t kPixelsInTheMaking = 16u << 20;

// The module's error for a picture it cannot draw: the request was sound, the module is not.
void moduleError(httplib::Response& response, const std::string& error) {
    response.status = 409;
    response.set_content(printable(error) + "\n", "text/plain; charset=utf-8");
}

// A module as serve serves it: its file and name, the live gauge, the example scenarios found
// beside it and the scenario loaded in its view.
struct ServedModule {
    ModuleToServe module;
    std::unique_ptr<LiveGauge> gauge;
    std::shared_ptr<const std::vector<ScenarioFile>> examples;
    KeptScenario scenario;
};

void sendPage(httplib::Response& response, std::string_view page) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(page.data(), page.size(), "text/html; charset=utf-8");
}

// What every request passes before its route: a Host header naming this server, and for one
// that changes a view, this server's own page.
void addGatekeeping(httplib::Server& server, const ListenAddress& listen) {
    server.set_pre_routing_handler([&listen](const httplib::Request& request,
                                             httplib::Response& response) {
        if (request.get_header_value_count("Host") != 1) {
            badRequest(response, "a request needs one Host header naming this server (" +
                                     listen.authority() + ")");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string host = request.get_header_value("Host");
        if (!hostHeaderNamesServer(host, listen)) {
            badRequest(response, "Host '" + host.substr(0, 100) + "' is not this server (" +
                                     listen.authority() + ")");
            return httplib::Server::HandlerResponse::Handled;
        }
        // A request that changes the view may come from this server's page alone: a page of
        // another origin that a browser lets post (a form, text/plain) is refused.
        if (request.method != "GET" && request.method != "HEAD" && request.has_header("Origin") &&
            request.get_header_value("Origin") != "http://" + host) {
            response.status = 403;
            response.set_content("a request from a page of another origin (" +
                                     printable(request.get_header_value("Origin").substr(0, 100)) +
                                     ") is not served\n",
                                 "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
        if (!response.body.empty()) return;
        const std::string reason =
            response.status == 404
                ? "no such page: " + request.path.substr(0, 100)
                : "request refused (HTTP " + std::to_string(response.status) + ")";
        response.set_content(printable(reason) + "\n", "text/plain; charset=utf-8");
    });
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
            std::string reason = "internal error";
            try {
                if (error) std::rethrow_exception(error);
            } catch (const std::exception& exception) {
                reason += std::string(": ") + exception.what();
            } catch (...) {
            }
            response.status = 500;
            response.set_content(printable(reason) + "\n", "text/plain; charset=utf-8");
        });
}

// A scenario played through the module's gauge with the request's other variables, its answer
// sent; kept as the view's scenario when it is played, forgotten when it is refused.
void playScenario(ServedModule& served, std::shared_ptr<const ScenarioFile> file,
                  const std::map<std::uint32_t, double>& rest, RequestWarnings& warnings,
                  httplib::Response& response) {
    const GaugeDescription description = served.gauge->describe();
    const auto unread = unreadColumns(description, file->scenario);
    if (!warnings.accept(unread, response)) {
        served.scenario.keep(nullptr);
        return;
    }
    const ScenarioView played = served.gauge->play(file->scenario, rest);
    served.scenario.keep(file);
    sendJson(response, scenarioJson(file->scenario, file->name, unread, description, played));
}

// The routes of one module's view under `prefix` ("" when it is the only one served, else
// "/NAME"). No route takes a file path from a request: examples are named from those found at
// start.
void addModuleRoutes(httplib::Server& server, const std::string& prefix, ServedModule& served,
                     RequestWarnings& warnings) {
    LiveGauge& gauge = *served.gauge;
    // The page, whatever its address holds: the page itself shows what it cannot take.
    server.Get(prefix + "/", [](const httplib::Request&, httplib::Response& response) {
        sendPage(response, servePage());
    });
    if (!prefix.empty()) {
        // The page's own addresses are relative to its folder: /NAME is /NAME/.
        server.Get(prefix, [prefix](const httplib::Request&, httplib::Response& response) {
            response.set_redirect(prefix + "/");
        });
    }

    server.Get(prefix + "/api/gauge",
               [&served](const httplib::Request& request, httplib::Response& response) {
                   if (!request.params.empty())
                       return badRequest(response, "/api/gauge takes no parameters");
                   sendJson(response, describeJson(served.gauge->describe(), *served.examples));
               });

    server.Get(prefix + "/api/frame",
               [&gauge, &warnings](const httplib::Request& request, httplib::Response& response) {
                   auto state = parseViewState(queryOf(request), false);
                   if (!state) return badRequest(response, state.error().message);
                   const FrameView frame = gauge.frame(state->variables);
                   if (!warnings.accept(frame.unread, response)) return;
                   sendJson(response, frameJson(frame));
               });

    // The picture as a PNG file, enlarged `scale` times as `render --scale` enlarges it. Large
    // ones are drawn one after another: past a budget of pixels in the making, a request is
    // turned away at once instead of queueing its memory and time behind the others (the
    // budget is every module's).
    static std::atomic<std::uint64_t> pixelsInTheMaking{0};
    server.Get(
        prefix + "/api/picture", [&gauge, &warnings, module = served.module.file](
                                     const httplib::Request& request, httplib::Response& response) {
            auto state = parseViewState(queryOf(request), true);
            if (!state) return badRequest(response, state.error().message);
            const std::uint32_t scale = state->scale.value_or(1);
            const std::uint64_t pixels = gauge.pixels() * scale * scale;
            std::uint64_t before = pixelsInTheMaking.load();
            do {
                if (before != 0 && before + pixels > kPixelsInTheMaking) {
                    response.status = 503;
                    response.set_header("Retry-After", "1");
                    response.set_content("busy: " + std::to_string(before) +
                                             " pixels of pictures are being drawn; ask again\n",
                                         "text/plain; charset=utf-8");
                    return;
                }
            } while (!pixelsInTheMaking.compare_exchange_weak(before, before + pixels));
            struct Done {
                std::uint64_t pixels;
                ~Done() { pixelsInTheMaking -= pixels; }
            } done{pixels};
            const FrameView frame = gauge.frame(state->variables, scale);
            if (!warnings.accept(frame.unread, response)) return;
            if (!frame.png) return moduleError(response, frame.verdict.error().message);
            response.set_header("Cache-Control", "no-store");
            response.set_header("Content-Disposition",
                                "inline; filename=\"" + pictureName(module, scale) + "\"");
            response.set_content(reinterpret_cast<const char*>(frame.png->data()),
                                 frame.png->size(), "image/png");
        });

    // A scenario to load into the view: the body read as a scenario file (`name` only labels
    // messages), or the example of that name found at start. It is played with the other
    // variables at the values given, and kept for the view's next load.
    server.Post(prefix + "/api/scenario", [&served, &warnings](const httplib::Request& request,
                                                               httplib::Response& response) {
        std::string name = "scenario";
        std::optional<std::string> example;
        std::vector<std::pair<std::string, std::string>> rest;
        for (const auto& [key, value] : request.params) {
            if (key != "name" && key != "example") {
                rest.emplace_back(key, value);
                continue;
            }
            if (value.empty() || value.size() > kMaxScenarioName) {
                return badRequest(response, key + " must be 1 to " +
                                                std::to_string(kMaxScenarioName) + " characters");
            }
            (key == "name" ? name : example.emplace()) = printable(value);
        }
        auto restState = parseViewState(rest, false);
        if (!restState) return badRequest(response, restState.error().message);
        // What was loaded is let go whatever comes of the new one: the view shows that alone.
        served.scenario.keep(nullptr);
        std::shared_ptr<const ScenarioFile> file;
        if (example) {
            for (const ScenarioFile& offered : *served.examples) {
                if (offered.name == *example) file = std::make_shared<ScenarioFile>(offered);
            }
            if (!file) return badRequest(response, "no example scenario named '" + *example + "'");
        } else {
            if (request.body.size() > kMaxScenarioBytes) {
                return badRequest(response, name + ": " + std::to_string(request.body.size()) +
                                                " bytes, over the limit of " +
                                                std::to_string(kMaxScenarioBytes));
            }
            auto scenario = parseScenario(request.body, name);
            if (!scenario) return badRequest(response, scenario.error().message);
            file = std::make_shared<ScenarioFile>(ScenarioFile{name, std::move(*scenario)});
        }
        playScenario(served, std::move(file), restState->variables, warnings, response);
    });

    // The scenario loaded, played again with the variables given; nothing (204) when none is.
    server.Get(prefix + "/api/scenario",
               [&served, &warnings](const httplib::Request& request, httplib::Response& response) {
                   auto state = parseViewState(queryOf(request), false);
                   if (!state) return badRequest(response, state.error().message);
                   auto file = served.scenario.get();
                   if (!file) {
                       response.status = 204;
                       return;
                   }
                   playScenario(served, std::move(file), state->variables, warnings, response);
               });

    server.Delete(prefix + "/api/scenario",
                  [&served](const httplib::Request&, httplib::Response& response) {
                      served.scenario.keep(nullptr);
                      response.status = 204;
                  });
}

// With several modules: the index at / lists them, each with the address of its view.
void addIndexRoutes(httplib::Server& server, std::vector<std::unique_ptr<ServedModule>>& modules) {
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
        sendPage(response, serveIndex());
    });
    server.Get("/api/modules", [&modules](const httplib::Request& request,
                                          httplib::Response& response) {
        if (!request.params.empty())
            return badRequest(response, "/api/modules takes no parameters");
        json list = json::array();
        for (const auto& served : modules) {
            const GaugeDescription description = served->gauge->describe();
            json item = {{"name", served->module.name},
                         {"path", "/" + served->module.name + "/"},
                         {"module", description.file}};
            if (!description.error) item["gauge"] = description.gauge;
            item["verdict"] =
                verdictJson(description.error ? Outcome<void>(std::unexpected(*description.error))
                                              : Outcome<void>());
            list.push_back(std::move(item));
        }
        json document = apiDocument("/api/modules");
        document["modules"] = std::move(list);
        sendJson(response, document);
    });
}

// The time of day a log line begins with: "[14:03:07]".
std::string logTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof text, "[%H:%M:%S]", &local);
    return text;
}

// The page's address as a browser on this machine opens it: a wildcard's loopback address.
std::string pageAddress(const ListenAddress& listen) {
    ListenAddress shown = listen;
    if (listen.wildcard()) shown.host = listen.family == AF_INET6 ? "::1" : "127.0.0.1";
    return "http://" + shown.authority() + "/";
}

}  // namespace

Outcome<void> serveCommand(const ServeOptions& options, Streams streams) {
    std::ostream& out = streams.out;
    auto listen = parseListenAddress(options.host);
    if (!listen) return usageFailure(listen.error());
    auto toServe = modulesToServe(options.modules);
    if (!toServe) return usageFailure(toServe.error());
    std::shared_ptr<const ScenarioFile> startScenario;
    if (options.scenario) {
        auto scenario = readScenario(*options.scenario);
        if (!scenario) return usageFailure("--scenario: " + scenario.error().message);
        startScenario = std::make_shared<ScenarioFile>(
            ScenarioFile{printable(options.scenario->filename().string()), std::move(*scenario)});
    }
    const StopSignals signals;  // before any thread starts, so that each holds them back

    std::mutex printing;
    const auto log = [&](const std::string& line) {
        std::lock_guard lock(printing);
        out << logTime() << " " << line << std::endl;
    };
    const auto warn = [&](const std::string& warning) {
        std::lock_guard lock(printing);
        streams.err << "gaugehost: warning: " << warning << std::endl;
    };
    // The examples of each folder, read once for all the modules in it.
    std::map<std::filesystem::path, std::shared_ptr<const std::vector<ScenarioFile>>> examples;
    std::vector<std::unique_ptr<ServedModule>> modules;
    for (const ModuleToServe& module : *toServe) {
        auto served = std::make_unique<ServedModule>();
        served->module = module;
        // A module that does not load yet is served all the same: the page shows why, until it
        // does.
        served->gauge = LiveGauge::open(module.file, options.engine, log, warn, options.strict);
        auto& found = examples[module.file.parent_path()];
        if (!found) {
            found = std::make_shared<const std::vector<ScenarioFile>>(
                findExamples(module.file.parent_path(), warn));
        }
        served->examples = found;
        served->scenario.keep(startScenario);
        modules.push_back(std::move(served));
    }
    RequestWarnings warnings(streams.err, printing, options.strict);

    // A descriptor for each connection the server waits on, as many as it takes.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kMaxConnections + 64) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, kMaxConnections + 64);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    HttpServer server;
    server.set_payload_max_length(kMaxRequestBody);
    addGatekeeping(server, *listen);
    // One module is served at /, as it always was; several each at /NAME/, listed at /.
    if (modules.size() == 1) {
        addModuleRoutes(server, "", *modules.front(), warnings);
    } else {
        for (const auto& served : modules) {
            addModuleRoutes(server, "/" + served->module.name, *served, warnings);
        }
        addIndexRoutes(server, modules);
    }
    listen->port = server.bind(listen->host, options.port);
    if (listen->port < 0) {
        const int error = errno;
        return usageFailure("cannot listen on " + listen->host + " port " +
                            std::to_string(options.port) +
                            (error != 0 ? std::string(": ") + std::strerror(error) : ""));
    }
    const std::string address = "http://" + listen->authority() + "/";
    {
        std::lock_guard lock(printing);
        if (modules.size() == 1) {
            out << "serving " << printable(modules.front()->module.file.string()) << " at "
                << address << std::endl;
        } else {
            out << "serving " << modules.size() << " modules at " << address << std::endl;
            for (const auto& served : modules) {
                out << "  " << printable(served->module.file.string()) << " at " << address
                    << served->module.name << "/" << std::endl;
            }
        }
    }
    for (const auto& served : modules) {
        log(printable(served->module.file.string()) + ": " +
            loadSummary(served->gauge->describe()));
    }
    std::optional<BrowserOpener> opener;
    if (options.open) {
        auto started = BrowserOpener::start(pageAddress(*listen));
        if (started) {
            opener.emplace(std::move(*started));
        } else {
            warn("--open: " + started.error().message + "; open " + pageAddress(*listen) +
                 " in a browser");
        }
    }

    std::atomic<bool> listening = true;
    std::thread watcher([&] {
        // The files are looked at twice a second, so that the log tells of a change with no
        // page open, as well as on every request.
        while (listening && !signals.wait(500ms)) {
            for (const auto& served : modules) served->gauge->watch();
            if (opener) {
                if (auto failure = opener->failure()) warn("--open: " + *failure);
            }
        }
        server.halt();
    });
    const bool served = server.serve();
    listening = false;
    watcher.join();
    if (!served) return usageFailure("stopped listening on " + listen->authority());
    return {};
}

}  // namespace gaugehost::cli
