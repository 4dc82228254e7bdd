// A small table-driven option parser for the installer's sub-commands.
//
// Options begin with one or two dashes and are matched by their exact
// spelling (no abbreviations); several spellings may share one destination.
// An option that takes a value reads it from the next word, or from the same
// word after "=" ("-p=/tmp/a.xml", "--xmlfile=/tmp/a.xml"); the "=" form is the
// only way to give a value that itself begins with a dash. "-h" and "--help"
// ask for the help text unless the parser is built without help.
//
// Parsing never prints and never ends the process: the caller receives the
// outcome (values, help text, or an error with the usage text) and decides.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/answervalue.h"
#include "foundation/exitstatus.h"

namespace dzv {

enum class ArgKind {
    Flag,         // no value; true when given (default false unless stated)
    Value,        // one text value
    Int,          // one integer value
    OptionalInt,  // integer with optional value: absent -> default, bare -> constValue, else the value
    OneOrMore,    // one or more text values, up to the next option word
};

struct ArgOption {
    std::vector<std::string> names;  // spellings, each beginning with "-" or "--"
    std::string dest;
    ArgKind kind = ArgKind::Value;
    AnswerValue defaultValue{};        // none unless set
    std::vector<std::string> choices;  // allowed values as typed (empty: any)
    std::string help;
    bool hidden = false;
    bool required = false;
    long long constValue = 1;  // OptionalInt given without a value
    std::string metavar;       // shown in usage/help; default: upper-case dest
};

struct ParsedArgs {
    std::map<std::string, AnswerValue> values;  // every destination, with its default when not given
    std::set<std::string> given;                // destinations given on the command line

    const AnswerValue& get(const std::string& dest) const;
    bool has(const std::string& dest) const { return given.count(dest) != 0; }
    // Text value, or nullopt when none / not text.
    std::optional<std::string> text(const std::string& dest) const;
    bool flag(const std::string& dest) const { return isTrue(get(dest)); }
    std::optional<long long> integer(const std::string& dest) const;
    std::vector<std::string> list(const std::string& dest) const;
};

struct ParseOutcome {
    enum class Status { Ok, Help, Error };
    Status status = Status::Ok;
    ParsedArgs args;
    std::string text;     // Help: the help text; Error: usage followed by "<prog>: error: <message>"
    std::string message;  // Error: the message alone
    // The process exit status this outcome asks for: 0 for Ok and Help, 2 for Error.
    int exitStatus() const { return status == Status::Error ? EXIT_OPTION_ERROR : EXIT_OK; }
};

class ArgParser {
public:
    ArgParser(std::string prog, std::string description = {}, bool addHelp = true);

    ArgParser& add(ArgOption opt);
    // A single positional argument (used by the top-level parser only).
    ArgParser& positional(std::string dest, std::string help);
    // Replaces the generated usage text (each line printed as given).
    ArgParser& usage(std::vector<std::string> lines);

    ParseOutcome parse(const std::vector<std::string>& args) const;

    std::string usageText() const;
    std::string helpText() const;
    const std::vector<ArgOption>& options() const { return options_; }

private:
    const ArgOption* find(const std::string& name) const;
    std::string spell(const ArgOption& o) const;
    ParseOutcome fail(std::string message) const;

    std::string prog_;
    std::string description_;
    bool addHelp_;
    std::vector<ArgOption> options_;
    std::optional<std::pair<std::string, std::string>> positional_;
    std::vector<std::string> usageLines_;
};

// True for a word the parser reads as an option word: a dash followed by
// something, except negative numbers ("-5", "-0.5").
bool looksLikeOption(const std::string& word);

}  // namespace dzv
