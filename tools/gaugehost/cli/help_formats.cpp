/*
 * Builds the tool's man page (roff) and its bash completion script from a list of CommandDoc, so
 * both follow whatever the subcommands declare. manPage walks the commands once for SYNOPSIS and
 * once for COMMANDS. On the second walk it leaves out footer paragraphs that equal a shared help
 * topic, which is printed once under its own heading, and moves each command's own exit-status
 * paragraph to EXIT STATUS. All text goes through roff or prose, which escape it word by word, and
 * roffItem and roffParagraph build on them. bashCompletion writes fixed shell helpers around one
 * case arm per command, made from that command's options and operands.
 */
#include "cli/help_formats.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string_view>

#include "cli/help_texts.h"

namespace gaugehost::cli {

namespace {

// Whether a word names an option ("-o", "--json", "--"), which roff shows with minus signs.
bool optionWord(std::string_view word) {
    // Past the end of the word this is false, so short words such as "-" or "--" are checked
    // without reading out of range.
    const auto letter = [&](std::size_t i) {
        return i < word.size() && std::isalpha(static_cast<unsigned char>(word[i]));
    };
    // "-o" passes by letter(1), "--json" by letter(2), and "--" on its own. "-5", "-.5" and "---"
    // fail, because no letter follows their dashes.
    return word.starts_with('-') &&
           (word == "--" || letter(1) || (word.starts_with("--") && letter(2)));
}

// Text as roff takes it: a backslash as \e, a leading dot or quote kept from being a request,
// and each hyphen of an option ("--scale", "-o") a minus sign, so that it reads and copies as
// typed (other hyphens, as in "built-in", stay hyphens). In prose, options are bold, and names
// of code and files ("gaugeInstall(0)", "no-root-element") are not hyphenated.
std::string roff(const std::string& text, bool prose) {
    std::string out;
    // Each separator is copied after its word, so the output keeps the input's spaces and line
    // breaks. Two separators in a row give an empty word, which adds nothing.
    for (std::size_t start = 0; start < text.size();) {
        // One word at a time, and the space after it.
        const std::size_t end = std::min(text.find_first_of(" \n", start), text.size());
        const std::string_view word = std::string_view(text).substr(start, end - start);
        // Only at the start of an output line would roff take a leading '.' or '\'' as a request.
        // The zero-width "\&" put before it prevents that.
        if (out.empty() || out.back() == '\n') {
            if (word.starts_with('.') || word.starts_with('\'')) out += "\\&";
        }
        // Opening and closing punctuation are split off the word, so "(--json)," has the core
        // "--json", with "(" kept before it and ")," after it, both unescaped. A word made only of
        // punctuation has an empty core.
        const std::size_t lead = std::min(word.find_first_not_of("([`\"'"), word.size());
        std::size_t tail = word.size();
        // The loop stops at lead, so tail never passes below it and the core length never
        // underflows.
        while (tail > lead &&
               std::string_view(",.;:)]`\"'").find(word[tail - 1]) != std::string_view::npos) {
            --tail;
        }
        const std::string_view core = word.substr(lead, tail - lead);
        const bool option = optionWord(core);
        std::string escaped;
        // A hyphen becomes the roff minus "\-" in an option, in a lone "-" (the name for standard
        // input or output), and in a core made only of dashes, digits and dots, such as "-1.5".
        // Any other hyphen is copied as it is.
        for (const char c : core) {
            escaped +=
                c == '\\' ? std::string("\\e")
                : c == '-' && (option || core.size() == 1 ||
                               core.find_first_not_of("-0123456789.") == std::string_view::npos)
                    ? std::string("\\-")
                    : std::string(1, c);
        }
        // A name of code or a file is not hyphenated: "gaugeInstall(0)", "no-root-element".
        const bool code = std::ranges::any_of(core.substr(core.empty() ? 0 : 1), [](char c) {
            return std::string_view("-()_/=0123456789").find(c) != std::string_view::npos ||
                   std::isupper(static_cast<unsigned char>(c));
        });
        // "\%" at the start of a word stops roff from hyphenating it. It and the bold below are
        // added only in prose mode.
        if (prose && (option || code)) out += "\\%";
        out += word.substr(0, lead);
        // Only the escaped core is bold, so punctuation around it stays roman: "(--json)," becomes
        // "(\fB\-\-json\fR),".
        out += option && prose ? "\\fB" + escaped + "\\fR" : escaped;
        out += word.substr(tail);
        // The exact separator, a space or a newline, is copied. At the last word start becomes
        // size + 1, which ends the loop.
        if (end < text.size()) out += text[end];
        start = end + 1;
    }
    return out;
}

// Plain roff mode is for names, headings and literal commands, so it adds no bold and no "\%".
std::string roff(const std::string& text) {
    return roff(text, false);
}
// Prose mode is for running text: options become bold, and option and code words are kept from
// being hyphenated.
std::string prose(const std::string& text) {
    return roff(text, true);
}

// One synopsis item in roff: options and literal values bold, placeholders (MODULE.gau, N=VALUE)
// italic, brackets, bars and ellipses roman; its spaces unbreakable, so that a line breaks
// between items only, and never hyphenated.
std::string roffItem(const std::string& item) {
    std::string out;
    std::string word;
    // Writes out the word gathered so far. It is called at each separator and once after the last
    // character.
    const auto flush = [&] {
        if (word.empty()) return;
        std::string trailing;
        // Trailing dots are split off, so "MODULE.gau..." sets "MODULE.gau" in italic and the
        // "..." after it in roman.
        while (word.ends_with('.')) {
            trailing += '.';
            word.pop_back();
        }
        // A capital first letter marks a placeholder, set in italic, such as "MODULE.gau" or
        // "N=VALUE". Anything else, such as "--json" or "emulated", is set in bold.
        const bool placeholder = word[0] >= 'A' && word[0] <= 'Z';
        out += (placeholder ? "\\fI" : "\\fB") + roff(word) + "\\fR" + trailing;
        // An ellipsis ends no sentence.
        if (!trailing.empty()) out += "\\&";
        word.clear();
    };
    for (const char c : item) {
        // A space becomes the unbreakable "\~", while brackets and bars are copied in roman
        // between words. For example, "[-o OUT.png]" becomes "[\fB\-o\fR\~\fIOUT.png\fR]".
        if (c == ' ' || c == '[' || c == ']' || c == '|') {
            flush();
            out += c == ' ' ? std::string("\\~") : std::string(1, c);
        } else {
            word += c;
        }
    }
    flush();
    // Not hyphenated: a name to type.
    return "\\%" + out;
}

// The paragraphs of a help text, split at its blank lines.
std::vector<std::string> paragraphs(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t start = 0; start < text.size();) {
        // Each "\n\n" ends a paragraph, and start skips both of its newlines, so "a\n\nb" gives
        // {"a", "b"}. Empty text gives no paragraphs. A third newline in a row stays at the front
        // of the next paragraph.
        std::size_t end = text.find("\n\n", start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

// A help paragraph as filled roff text; its lines indented by two spaces (an example) kept as
// they are, indented.
std::string roffParagraph(const std::string& paragraph) {
    std::string out = ".PP\n";
    // Tracks whether the last line was an example, so the indented no-fill block is opened once on
    // entering a run of indented lines and closed once on leaving it.
    bool example = false;
    for (std::size_t start = 0; start < paragraph.size();) {
        const std::size_t end = std::min(paragraph.find('\n', start), paragraph.size());
        const std::string line = paragraph.substr(start, end - start);
        const bool indented = line.starts_with("  ");
        // An indented line after a plain one opens a 4-space relative indent with filling off. A
        // plain line after an indented one turns filling back on and ends the indent.
        if (indented != example) out += indented ? ".RS 4\n.nf\n" : ".fi\n.RE\n";
        example = indented;
        // Example lines lose their two spaces and go through plain roff, with no bold and no "\%".
        // Other lines go through prose.
        out += (indented ? roff(line.substr(2)) : prose(line)) + "\n";
        start = end + 1;
    }
    // A block still open at the end of the paragraph is closed here, so the next .PP does not fall
    // inside it.
    if (example) out += ".fi\n.RE\n";
    return out;
}

std::string exitStatusParagraph(const std::string& paragraph) {
    // Offset 13 skips "Exit status:" and the space after it. Any other paragraph gives an empty
    // string, which manPage reads as not an exit-status paragraph.
    return paragraph.starts_with("Exit status:") ? paragraph.substr(13) : std::string();
}

// The codes of inspect's findings, as its JSON and its text give them, with what each means.
constexpr struct {
    // Each row becomes one .TP item under FINDINGS. codes may list several comma-separated codes
    // that share one meaning, and they are printed together as one bold tag.
    const char* codes;
    const char* meaning;
} kFindingCodes[] = {
    {"routine-fault", "a routine faulted; the finding names it and the fault"},
    {"entry-refused", "the entry routine returned other than 1 for process attach"},
    {"text-overrun, text-unterminated",
     "the text routine wrote outside the host's 32-byte buffer, or left no NUL in it"},
    {"not-loadable, not-linked, no-linkage",
     "the module could not be loaded or linked, or exports no Linkage"},
    {"directory-unreadable, record-unreadable", "a PE directory or a record could not be read"},
    {"pointer-outside-image, pointer-misaligned, routine-outside-code, list-unterminated",
     "a pointer that cannot be followed as the conventions say"},
    {"module-id, header-version, header-repeated, gauge-name, no-root-element, element-kind, "
     "element-cycle, element-limit, gauge-backlink, previous-element, char-count, font-name, "
     "failure-rules-empty, reserved-not-zero, area-kind",
     "a record's field against its convention"},
    {"box-size, bitmap-missing, bitmap-unreadable", "a text box against its bitmap resource"},
};

// Examples, each what it does and the command.
constexpr struct {
    const char* what;
    // A command may hold several lines separated by "\n", which the .EX block keeps as separate
    // lines.
    const char* command;
} kExamples[] = {
    {"Every record of a module, field by field, and what breaks the conventions; exit status 1 "
     "on a finding:",
     "gaugehost inspect corvan.gau"},
    {"Only the findings of several modules, for a script:", "gaugehost inspect -q *.gau"},
    {"A module on one screen: its gauge's size, font, colours and the variables it reads:",
     "gaugehost inspect --summary corvan.gau"},
    {"Its routines decoded, as objdump -d prints them, the services and records they use "
     "named:",
     "gaugehost inspect --disassemble corvan.gau"},
    {"How a new build differs from the last: records, routines and the texts shown over its "
     "scenario; exit status 1 when they differ:",
     "gaugehost diff old/corvan.gau corvan.gau"},
    {"The text the gauge shows at 150 m over ground at 50 m (00328), with every call the host "
     "makes:",
     "gaugehost run corvan.gau --var 73=150 --var 2=12800 --trace"},
    {"The gauge drawn four times its size:",
     "gaugehost render tolvane.gau --var 86=42.7 -o tolvane.png --scale 4"},
    {"An approach played frame by frame from a scenario shipped with the modules, each frame's "
     "text checked against its expect column, and the frames drawn into one strip:",
     "gaugehost play corvan.gau approach.csv -o approach.png"},
    {"Golden files made once from a module that shows the right thing, then every later build "
     "checked against them, any warning an error:",
     "gaugehost play corvan.gau --csv -o golden.png > golden.csv\n"
     "gaugehost play corvan.gau golden.csv --expect golden.png --strict"},
    {"The texts checked, and written as a JUnit XML report for the CI system, a test case per "
     "frame:",
     "gaugehost play corvan.gau golden.csv --junit report.xml"},
    {"After a change meant to show otherwise: the golden files rewritten to what the module "
     "shows, each frame whose text changed listed:",
     "gaugehost play corvan.gau golden.csv --expect golden.png --update"},
    {"The emulated x87 against the real one (or QEMU's) on 1000 inputs a gauge:",
     "gaugehost compare corvan.gau --inputs 1000"},
    {"The gauge live in the browser, at http://127.0.0.1:8098/:", "gaugehost serve corvan.gau"},
    {"A module whose name starts with a dash:", "gaugehost inspect -q -- -old.gau"},
};

}  // namespace

// Writes the page section by section into one stream. The version, roff-escaped, fills the fourth
// field of .TH.
std::string manPage(const std::vector<CommandDoc>& commands, const std::string& version) {
    std::ostringstream out;
    // Ragged right: the lines hold names of routines, options and files, which do not stretch.
    out << ".TH GAUGEHOST 1 \"\" \"" << roff(version) << "\" \"User Commands\"\n.ad l\n"
        << ".SH NAME\ngaugehost \\- see, run, draw and check a panel gauge module without the "
           "simulator\n"
        << ".SH SYNOPSIS\n";
    // Each synopsis line becomes its own .SY/.YS block. The .SY line already names gaugehost and
    // the command, so only the items from the third on are written after it, one per line.
    for (const CommandDoc& command : commands) {
        for (const auto& line : command.synopsis) {
            out << ".SY \"gaugehost " << command.name << "\"\n";
            for (std::size_t i = 2; i < line.size(); ++i) out << roffItem(line[i]) << "\n";
            out << ".YS\n";
        }
    }
    // --version belongs to no subcommand, so its synopsis is written out here.
    out << ".SY gaugehost\n.B \\-\\-version\n.YS\n";

    out << ".SH DESCRIPTION\n"
        << prose(
               "gaugehost loads a gauge module (a .gau file: a 32-bit Windows DLL of a flight "
               "simulator's panel system) into a panel host of its own, runs its code in an "
               "emulated x86 or on the native engine, and shows its records, its text, its "
               "picture and every break of the panel system's conventions, without the "
               "simulator.")
        << "\n.PP\n"
        << prose(
               "Options and operands may come in any order after the subcommand. -- ends the "
               "options: every argument after it is an operand, even one that starts with a "
               "dash. - as a file name is standard input or output: -o - writes the PNG to "
               "standard output (the report then goes to standard error), and play MODULE - "
               "reads the scenario from standard input.")
        << "\n.PP\n"
        << prose(
               "Reports name each file as it was given. Text that comes from a module, a "
               "scenario or a file name is printed as it is where it is printable UTF-8; "
               "control characters, the invisible characters that reorder or hide text, and "
               "bytes that are no UTF-8 are escaped as \\xNN, so that nothing in a module "
               "reaches the terminal raw. Every error is one line on standard error that names "
               "the file and what is wrong.")
        << "\n";

    // Paragraphs that several subcommands share are given once, under their own headings.
    const std::vector<HelpTopic> topics = sharedHelpTopics();
    // Holds each topic's whole text. A footer paragraph is left out only when it matches one of
    // these texts exactly.
    std::set<std::string> shared;
    for (const HelpTopic& topic : topics) shared.insert(topic.text);
    const std::vector<ExitStatusDoc> statuses = exitStatuses();
    // Gathered during the COMMANDS loop and written later, because EXIT STATUS comes after
    // COMMANDS.
    std::vector<std::pair<std::string, std::string>> ownExitStatuses;
    out << ".SH COMMANDS\n";
    for (const CommandDoc& command : commands) {
        // A period is appended here, as it is to each option's help, so summaries and help strings
        // are written without a final one.
        out << ".SS " << roff(command.name) << "\n" << prose(command.summary) << ".\n";
        for (const std::string& paragraph : paragraphs(command.footer)) {
            if (shared.contains(paragraph)) continue;
            // An exit-status paragraph is never printed under its command. If it equals
            // exitStatusText() it is dropped, since the common list covers it; otherwise its text
            // after the prefix is kept with the command's name.
            if (const std::string exit = exitStatusParagraph(paragraph); !exit.empty()) {
                if (paragraph != exitStatusText()) {
                    ownExitStatuses.emplace_back(command.name, exit);
                }
                continue;
            }
            out << roffParagraph(paragraph);
        }
        // Each option becomes a .TP tag with its names comma-separated, operands in italic and
        // other options in bold, followed by its value as a synopsis item, for example "\fB\-o\fR,
        // \fB\-\-output\fR \%\fIOUT.png\fR".
        for (const OptionDoc& option : command.options) {
            out << ".TP\n";
            for (std::size_t i = 0; i < option.names.size(); ++i) {
                out << (i ? ", " : "") << (option.operand ? "\\fI" : "\\fB")
                    << roff(option.names[i]) << "\\fR";
            }
            if (!option.value.empty()) out << " " << roffItem(option.value);
            out << "\n" << prose(option.help) << ".\n";
        }
    }

    // -h, --help and --version are written out here rather than taken from commands.
    out << ".SH OPTIONS\nEvery subcommand takes\n.TP\n.BR \\-h \", \" \\-\\-help\n"
        << "Print its help and exit, as \\fBgaugehost help\\fR \\fISUBCOMMAND\\fR does.\n"
        << ".PP\nand the tool alone\n.TP\n.B \\-\\-version\nPrint its version and exit.\n";
    // Each shared topic is printed once, paragraph by paragraph, under its own heading, because
    // the footers above skipped it.
    for (const HelpTopic& topic : topics) {
        out << ".SH " << topic.heading << "\n";
        for (const std::string& paragraph : paragraphs(topic.text)) {
            out << roffParagraph(paragraph);
        }
    }

    out << ".SH FINDINGS\n"
        << prose(
               "Each finding of inspect has a short code that stays the same from version to "
               "version, in brackets after its message and as code in JSON:")
        << "\n";
    for (const auto& [codes, meaning] : kFindingCodes) {
        out << ".TP\n.B " << prose(codes) << "\n" << prose(meaning) << ".\n";
    }

    out << ".SH JSON\n"
        << prose(
               "With --json, inspect, run, play and compare print one JSON document (inspect "
               "an array of them for several modules), and serve's /api/ requests answer with "
               "JSON. Every document starts with formatVersion, which is raised whenever a field "
               "changes meaning or goes away, and command, and holds a verdict. "
               "gaugehost.schema.json, kept beside the tool's sources in tools/gaugehost/, is "
               "the JSON Schema of every document. play --csv prints the frames played as a "
               "scenario instead.")
        << "\n";

    out << ".SH EXIT STATUS\n";
    // One .TP item for each code that exitStatuses() gives, in the order it gives them.
    for (const ExitStatusDoc& status : statuses) {
        out << ".TP\n.B " << status.status << "\n" << prose(status.meaning) << ".\n";
    }
    // Each command's own exit statuses follow the common list, as "gaugehost NAME:" paragraphs.
    for (const auto& [name, exit] : ownExitStatuses) {
        out << ".PP\n\\fBgaugehost " << roff(name) << "\\fR: " << prose(exit) << "\n";
    }

    out << ".SH ENVIRONMENT\n.TP\n.B GAUGEHOST_RUNNER\n"
        << prose(
               "The native engine's runner program, in place of the one installed or built "
               "with the tool.")
        << "\n.SH FILES\n"
        << prose(
               "Paths under the prefix the tool is installed in (/usr/local unless cmake "
               "--install was given another):")
        << "\n.TP\n.I share/gaugehost/\n"
        << prose(
               "The gauge modules built with the tool, and example scenarios for them (such as "
               "approach.csv), which the examples below use.")
        << "\n.TP\n.I libexec/gaugehost/gauge_runner\n"
        << prose("The native engine's 32-bit runner, started confined by gauge_confine beside it.")
        << "\n.TP\n.I libexec/gaugehost/gaugehost-serve\n"
        << prose("The program that gaugehost serve runs in: it alone loads the HTTP server.")
        << "\n.TP\n.I share/bash-completion/completions/gaugehost\n"
        << prose("The bash completion, made by gaugehost help --bash-completion.") << "\n";

    out << ".SH EXAMPLES\n"
        << prose(
               "The modules and scenarios named are those in share/gaugehost (dist/ in the "
               "source tree).")
        << "\n";
    for (const auto& [what, command] : kExamples) {
        // The command goes through plain roff rather than prose, so the literal command gets no
        // bold and no "\%", though its option hyphens still become minus signs.
        out << ".PP\n" << prose(what) << "\n.PP\n.RS 4\n.EX\n" << roff(command) << "\n.EE\n.RE\n";
    }

    out << ".SH SEE ALSO\n"
        << ".BR readelf (1),\n.BR objdump (1),\n.BR qemu\\-i386\\-static (1),\n"
        << ".BR landlock (7),\n.BR seccomp (2);\n"
        << prose(
               "tools/gaugehost/README.md in the source tree, with sample output of every "
               "command.")
        << "\n";
    return out.str();
}

std::string bashCompletion(const std::vector<CommandDoc>& commands) {
    std::string names;
    // The subcommand names, separated by spaces. They complete the first word and also any
    // SUBCOMMAND operand.
    for (const CommandDoc& command : commands) names += (names.empty() ? "" : " ") + command.name;
    std::ostringstream out;
    // Fixed helpers and the start of _gaugehost. The raw string breaks off inside compgen -W " so
    // that the names can be spliced into the word list.
    out << R"(# bash completion for gaugehost, made by `gaugehost help --bash-completion`.

# The word being completed as the shell will read it: without its opening quote, or its
# backslashes, so that "my mod or my\ mod finds my module.gau.
_gaugehost_unquoted() {
    local word=$1 out= i
    case $word in
        \'*) word=${word#\'}; printf '%s' "${word%\'}"; return ;;
        \"*) word=${word#\"}; printf '%s' "${word%\"}"; return ;;
    esac
    for ((i = 0; i < ${#word}; i++)); do
        [[ ${word:i:1} == \\ ]] && ((i++))
        out+=${word:i:1}
    done
    printf '%s' "$out"
}

# Files named WORD... that end in one of the extensions given, and folders; every file where none
# does. The shell quotes each as a file name, spaces and all.
_gaugehost_files() {
    local word extension
    word=$(_gaugehost_unquoted "$1")
    shift
    local -a found=()
    for extension in "$@"; do
        mapfile -t -O "${#found[@]}" found < <(compgen -f -X "!*.$extension" -- "$word")
    done
    if ((${#found[@]} == 0)); then
        mapfile -t found < <(compgen -f -- "$word")
    else
        mapfile -t -O "${#found[@]}" found < <(compgen -d -- "$word")
    fi
    compopt -o filenames 2>/dev/null
    COMPREPLY=("${found[@]}")
}

_gaugehost() {
    local current=${COMP_WORDS[COMP_CWORD]}
    # The words so far, those the shell split at "=" joined again (--var 73=150).
    local -a words=()
    local i join=0
    for ((i = 0; i < COMP_CWORD; i++)); do
        if ((i > 1)) && [[ ${COMP_WORDS[i]} == = ]]; then
            words[-1]+==
            join=1
        elif ((join)); then
            words[-1]+=${COMP_WORDS[i]}
            join=0
        else
            words+=("${COMP_WORDS[i]}")
        fi
    done
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W ")"
        << names << R"( --version --help" -- "$current")
        return
    fi
    local previous=${words[-1]} options= valued= operand=0 after=0 repeats=
    local -a operands=()
)";
    // The script chooses each command's arm by COMP_WORDS[1], the subcommand word as the shell
    // split it.
    out << "    case ${COMP_WORDS[1]} in\n";
    for (const CommandDoc& command : commands) {
        std::string options;
        std::string valued;
        std::string operands;
        // Each reply to a value wanted, with the options that want it: "--var|--gauge".
        std::vector<std::pair<std::string, std::string>> valueCases;
        bool repeats = false;  // the last operand takes several
        for (const OptionDoc& option : command.options) {
            std::string names;
            for (const std::string& name : option.names) names += (names.empty() ? "" : "|") + name;
            // An operand is completed by the extension after the last dot of its name:
            // "MODULE.gau" gives gau and "SCENARIO.csv" gives csv. SUBCOMMAND gives :subcommand,
            // and any other name without a dot gives :none, which offers nothing.
            if (option.operand) {
                // Each operand's files by its extension; SUBCOMMAND, the subcommands.
                const std::string& name = option.names.front();
                const std::size_t dot = name.rfind('.');
                operands += " " + (dot != std::string::npos ? name.substr(dot + 1)
                                   : name == "SUBCOMMAND"   ? std::string(":subcommand")
                                                            : std::string(":none"));
                // Overwritten at each operand, so only the last operand listed decides whether
                // extra operands repeat it.
                repeats = option.repeatable;
                continue;
            }
            // options gets every name of every option. valued gets only those that take a value,
            // and the script's operand count skips the word after each of these.
            for (const std::string& name : option.names) options += " " + name;
            if (option.value.empty()) continue;
            for (const std::string& name : option.names) valued += " " + name;
            std::string reply = "return";
            // A value with bars is a fixed choice, so "emulated|native|qemu" completes from
            // "emulated native qemu". A value with a dot completes files by extension, so
            // "OUT.png" calls _gaugehost_files with png. Any other value, such as "N=VALUE", keeps
            // the plain return, and nothing is offered.
            if (option.value.find('|') != std::string::npos) {
                std::string choices = option.value;
                for (char& c : choices) c = c == '|' ? ' ' : c;
                reply = "mapfile -t COMPREPLY < <(compgen -W \"" + choices +
                        "\" -- \"$current\"); return";
            } else if (const std::size_t dot = option.value.rfind('.'); dot != std::string::npos) {
                reply =
                    "_gaugehost_files \"$current\" " + option.value.substr(dot + 1) + "; return";
            }
            // Options that give the same reply share one arm of the case on the previous word.
            // Their names are joined with '|', so the arm reads "--var|--gauge) return ;;".
            const auto same = std::ranges::find_if(
                valueCases, [&](const auto& valueCase) { return valueCase.second == reply; });
            if (same == valueCases.end()) {
                valueCases.emplace_back(names, reply);
            } else {
                same->first += "|" + names;
            }
        }
        out << "        " << command.name << ")\n";
        if (!valueCases.empty()) {
            out << "            case $previous in\n";
            for (const auto& [names, reply] : valueCases) {
                out << "                " << names << ") " << reply << " ;;\n";
            }
            out << "            esac\n";
        }
        // substr(1) drops the leading space each list was built with. --help is added to every
        // command's option list.
        out << "            options=\"" << options.substr(options.empty() ? 0 : 1)
            << " --help\" valued=\"" << valued.substr(valued.empty() ? 0 : 1) << "\"\n"
            << "            operands=(" << operands.substr(operands.empty() ? 0 : 1) << ")"
            << (repeats ? " repeats=1" : "") << " ;;\n";
    }
    // A subcommand that is not listed gets no completion.
    out << "        *) return ;;\n    esac\n";
    // The rest of _gaugehost, the same for every command. It counts operands and picks a reply,
    // and it breaks off once more to splice in the names.
    out << R"(    # Which operand the word is: the options and their values skipped, everything after --
    # an operand.
    for ((i = 2; i < ${#words[@]}; i++)); do
        if ((after)); then
            ((operand++))
        elif [[ ${words[i]} == -- ]]; then
            after=1
        elif [[ " $valued " == *" ${words[i]} "* ]]; then
            ((i++))
        elif [[ ${words[i]} != -?* ]]; then
            ((operand++))
        fi
    done
    if ((!after)) && [[ $current == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$current")
        return
    fi
    # An operand past the last named is another of the last, if that takes several.
    if ((operand >= ${#operands[@]})); then
        [[ -n $repeats ]] || return
        operand=$((${#operands[@]} - 1))
    fi
    case ${operands[operand]} in
        :subcommand) mapfile -t COMPREPLY < <(compgen -W ")"
        << names << R"(" -- "$current") ;;
        :none) ;;
        *) _gaugehost_files "$current" "${operands[operand]}" ;;
    esac
}
complete -F _gaugehost gaugehost
)";
    return out.str();
}

}  // namespace gaugehost::cli
