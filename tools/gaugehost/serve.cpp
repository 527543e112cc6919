// gaugehost serve: the page, and the gauge behind it over HTTP on the loopback address.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "calls_json.h"
#include "commands.h"
#include "common/printable.h"
#include "json_format.h"
#include "live_gauge.h"
#include "scenario.h"
#include "serve_page.h"
#include "serve_request.h"
#include "values.h"
#include "variables_read.h"
#include "warnings.h"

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

json describeJson(const GaugeDescription& description) {
    json document = apiDocument("/api/gauge");
    document["generation"] = description.generation;
    document["module"] = description.file;
    // Whether the module loads and its gauge starts, as `serve` would exit at its start.
    document["verdict"] = verdictJson(
        description.error ? Outcome<void>(std::unexpected(*description.error)) : Outcome<void>());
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
        named.push_back(std::move(variable));
    }
    document["knownVariables"] = std::move(named);
    json findings = json::array();
    for (const records::Finding& finding : description.findings) {
        findings.push_back(
            {{"code", finding.code}, {"where", finding.where}, {"message", finding.message}});
    }
    document["findings"] = std::move(findings);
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
    if (!frame.png.empty()) {
        document["png"] = base64(frame.png);
        document["width"] = frame.width;
        document["height"] = frame.height;
    }
    document["verdict"] = verdictJson(frame.verdict);
    return document;
}

// The scenario as `play --json` gives its columns and frames.
json scenarioJson(const Scenario& scenario, const std::string& name,
                  const std::optional<std::string>& unread, const variables::VariableNames& names) {
    json columns = json::array();
    for (const std::uint32_t id : scenario.variables) columns.push_back(variableJson(id, names));
    json frames = json::array();
    for (const ScenarioRow& frame : scenario.rows) {
        json variables = json::array();
        for (std::size_t i = 0; i < scenario.variables.size(); ++i) {
            variables.push_back(variableValueJson(scenario.variables[i], frame.values[i]));
        }
        json item = {{"label", frame.label}, {"variables", std::move(variables)}};
        if (frame.expected) item["expected"] = *frame.expected;
        frames.push_back(std::move(item));
    }
    json document = apiDocument("/api/scenario");
    document["name"] = name;
    document["variables"] = std::move(columns);
    document["frames"] = std::move(frames);
    if (unread) document["warning"] = *unread;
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

void addRoutes(httplib::Server& server, LiveGauge& gauge, const ListenAddress& listen,
               RequestWarnings& warnings) {
    server.set_pre_routing_handler(
        [&listen](const httplib::Request& request, httplib::Response& response) {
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
            return httplib::Server::HandlerResponse::Unhandled;
        });

    server.Get("/", [](const httplib::Request& request, httplib::Response& response) {
        if (auto state = parseViewState(queryOf(request), true); !state) {
            return badRequest(response, state.error().message);
        }
        response.set_header("Cache-Control", "no-store");
        const std::string_view page = servePage();
        response.set_content(page.data(), page.size(), "text/html; charset=utf-8");
    });

    server.Get("/api/gauge",
               [&gauge](const httplib::Request& request, httplib::Response& response) {
                   if (!request.params.empty())
                       return badRequest(response, "/api/gauge takes no parameters");
                   sendJson(response, describeJson(gauge.describe()));
               });

    server.Get("/api/frame",
               [&gauge, &warnings](const httplib::Request& request, httplib::Response& response) {
                   auto state = parseViewState(queryOf(request), false);
                   if (!state) return badRequest(response, state.error().message);
                   const FrameView frame = gauge.frame(state->variables);
                   if (!warnings.accept(frame.unread, response)) return;
                   sendJson(response, frameJson(frame));
               });

    // A scenario file the user picked, parsed as `play` parses it. `name` only labels messages.
    server.Post("/api/scenario", [&gauge, &warnings](const httplib::Request& request,
                                                     httplib::Response& response) {
        std::string name = "scenario";
        for (const auto& [key, value] : request.params) {
            if (key != "name") {
                return badRequest(response, "unknown parameter '" + key.substr(0, 64) +
                                                "': /api/scenario takes only name");
            }
            if (value.empty() || value.size() > kMaxScenarioName) {
                return badRequest(response, "name must be 1 to " +
                                                std::to_string(kMaxScenarioName) + " characters");
            }
            name = printable(value);
        }
        if (request.body.size() > kMaxScenarioBytes) {
            return badRequest(response, name + ": " + std::to_string(request.body.size()) +
                                            " bytes, over the limit of " +
                                            std::to_string(kMaxScenarioBytes));
        }
        auto scenario = parseScenario(request.body, name);
        if (!scenario) return badRequest(response, scenario.error().message);
        const GaugeDescription description = gauge.describe();
        const auto unread = unreadColumns(description, *scenario);
        if (!warnings.accept(unread, response)) return;
        sendJson(response, scenarioJson(*scenario, name, unread, description.names));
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

}  // namespace

Outcome<void> serveCommand(const ServeOptions& options, Streams streams) {
    std::ostream& out = streams.out;
    auto listen = parseListenAddress(options.host);
    if (!listen) return usageFailure(listen.error());
    const StopSignals signals;  // before any thread starts, so that each holds them back

    std::mutex printing;
    auto gauge = LiveGauge::open(
        options.module,
        [&](const std::string& line) {
            std::lock_guard lock(printing);
            out << line << std::endl;
        },
        [&](const std::string& warning) {
            std::lock_guard lock(printing);
            streams.err << "gaugehost: warning: " << warning << std::endl;
        },
        options.strict);
    if (!gauge) return passOn(gauge);
    RequestWarnings warnings(streams.err, printing, options.strict);

    httplib::Server server;
    server.set_payload_max_length(kMaxRequestBody);
    // Stopping waits for each open connection's keep-alive wait to end: keep it short, so that
    // Ctrl-C with a page open stops within a second. The page asks twice a second anyway.
    server.set_keep_alive_timeout(1);
    // A response goes out as headers, then body: without this, the body of a small one waits
    // for the client's delayed acknowledgement of the headers (40 ms on Linux).
    server.set_tcp_nodelay(true);
    // The library's default, SO_REUSEPORT, would let a second server share the port and take
    // some of this one's requests; SO_REUSEADDR only lets it be bound again at once after a stop.
    server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    addRoutes(server, **gauge, *listen, warnings);
    listen->port = options.port == 0
                       ? server.bind_to_any_port(listen->host)
                       : (server.bind_to_port(listen->host, options.port) ? options.port : -1);
    if (listen->port < 0) {
        const int error = errno;
        return usageFailure("cannot listen on " + listen->host + " port " +
                            std::to_string(options.port) +
                            (error != 0 ? std::string(": ") + std::strerror(error) : ""));
    }
    {
        std::lock_guard lock(printing);
        out << "serving " << printable(options.module.string()) << " at http://"
            << listen->authority() << "/" << std::endl;
    }

    std::atomic<bool> listening = true;
    std::thread stopper([&] {
        while (listening && !signals.wait(200ms)) {
        }
        // The server may not have begun to listen yet: stop() is a no-op until it has.
        while (listening) {
            server.stop();
            std::this_thread::sleep_for(20ms);
        }
    });
    const bool served = server.listen_after_bind();
    listening = false;
    stopper.join();
    if (!served) return usageFailure("stopped listening on " + listen->authority());
    return {};
}

}  // namespace gaugehost::cli
