/*
 * Turns the command documentation into two texts: a roff man page for section 1 and a bash
 * completion script. Both walk the same list of CommandDoc entries, so a command or option added
 * there appears in both. Every documented string placed in the man page passes through roff.
 */
#include "help_formats.h"

#include <sstream>

namespace gaugehost::cli {

namespace {

// Text as roff takes it: backslashes doubled, a leading dot or quote kept from being a request.
std::string roff(const std::string& text) {
    // For example, ".x" at the start of a line becomes "\&.x", a backslash becomes "\e" and "-v"
    // becomes "\-v"; lineStart is set after each newline, so only a line's first character can get
    // the \& guard.
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        lineStart = c == '\n';
    }
    return out;
}

}  // namespace

std::string manPage(const std::vector<CommandDoc>& commands, const std::string& version) {
    std::ostringstream out;
    // The date field of .TH is left empty and the version goes in the field after it.
    out << ".TH GAUGEHOST 1 \"\" \"" << roff(version) << "\" \"User Commands\"\n"
        << ".SH NAME\ngaugehost \\- see, run, draw and check a panel gauge module without the "
           "simulator\n"
        << ".SH SYNOPSIS\n";
    for (const CommandDoc& command : commands) {
        out << ".B " << roff(command.usage) << "\n[\\fIOPTIONS\\fR]\n.br\n";
    }
    out << ".B gaugehost \\-\\-version\n"
        << ".SH DESCRIPTION\n"
           "gaugehost loads a gauge module (a .gau file) into a panel host of its own, runs its\n"
           "code in an emulated x86 or natively, and shows its records, its text, its picture and\n"
           "any break of the conventions.\n";
    for (const CommandDoc& command : commands) {
        out << ".SH " << roff(command.name) << "\n" << roff(command.summary) << ".\n";
        out << ".PP\n.B " << roff(command.usage) << "\n";
        for (const OptionDoc& option : command.options) {
            out << ".TP\n.B " << roff(option.names);
            if (!option.value.empty()) out << " \\fI" << roff(option.value) << "\\fR";
            out << "\n" << roff(option.help) << "\n";
        }
        if (!command.footer.empty()) {
            // The footer is set in no-fill mode between .nf and .fi, so its line breaks are kept.
            out << ".PP\n.nf\n" << roff(command.footer) << "\n.fi\n";
        }
    }
    out << ".SH ENVIRONMENT\n.TP\n.B GAUGEHOST_RUNNER\nThe native engine's runner program "
           "(default: the one built with the tool).\n";
    return out.str();
}

std::string bashCompletion(const std::vector<CommandDoc>& commands) {
    std::ostringstream out;
    out << "# bash completion for gaugehost, made by `gaugehost help --bash-completion`.\n"
        << "_gaugehost() {\n"
        << "    local current=${COMP_WORDS[COMP_CWORD]} command=${COMP_WORDS[1]}\n"
        << "    if [[ $COMP_CWORD -eq 1 ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"";
    // The first word completes from the command names plus --version and --help.
    for (const CommandDoc& command : commands) out << command.name << " ";
    out << "--version --help\" -- \"$current\"))\n"
        << "        return\n"
        << "    fi\n"
        << "    case $command in\n";
    for (const CommandDoc& command : commands) {
        out << "        " << command.name << ") local options=\"";
        for (const OptionDoc& option : command.options) {
            // Only options whose names start with a dash are offered, with commas turned into
            // spaces, so "-o,--out" offers -o and --out.
            if (option.names.starts_with("-")) {
                std::string names = option.names;
                for (char& c : names) c = c == ',' ? ' ' : c;
                out << names << " ";
            }
        }
        out << "--help\" ;;\n";
    }
    // After the first word, a word starting with a dash completes from that command's options, the
    // word after help completes from the command names, and anything else completes as a file
    // name.
    out << "        *) return ;;\n"
        << "    esac\n"
        << "    if [[ $current == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"$options\" -- \"$current\"))\n"
        << "    elif [[ $command == help ]]; then\n"
        << "        COMPREPLY=($(compgen -W \"";
    for (const CommandDoc& command : commands) out << command.name << " ";
    out << "\" -- \"$current\"))\n"
        << "    else\n"
        << "        COMPREPLY=($(compgen -f -- \"$current\"))\n"
        << "    fi\n"
        << "}\n"
        << "complete -o filenames -F _gaugehost gaugehost\n";
    return out.str();
}

}  // namespace gaugehost::cli
