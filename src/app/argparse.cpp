/*
 * Implements the option parser declared in the header. Options are kept in registration order.
 * parse walks the words once, finds each option by its exact spelling (and, failing that, by the
 * part before "="), converts the value according to the option's kind and stores it under its
 * destination. Every destination is seeded with its default first, and the given set records which
 * ones came from the command line. Usage and help texts are generated from the same option table,
 * and fail wraps an error message with that usage. Required options, the positional and
 * unrecognized words are checked only after all words are read.
 */
#include "app/argparse.h"

#include <algorithm>

#include "foundation/strutil.h"

namespace dzv {

namespace {

// Default-constructed, so it is the same "none" value an option without a default holds. get
// returns it by reference for an unknown destination and does not insert into the map.
const AnswerValue kNone{};

// Quotes each item and joins them with ", ", so {"0","1"} gives "'0', '1'" and an empty list gives
// an empty string.
std::string quoteList(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += "'" + items[i] + "'";
    }
    return out;
}

// Accepts a dash followed only by digits with at most one dot and at least one digit. "-5",
// "-0.5", "-.5" and "-5." pass; "-", "-.", "-1.2.3" and "-x" do not. This lets negative numbers
// stand as values instead of being taken for options.
bool isNegativeNumber(const std::string& w) {
    if (w.size() < 2 || w[0] != '-') return false;
    bool digit = false, dot = false;
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i] >= '0' && w[i] <= '9') {
            digit = true;
        } else if (w[i] == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    // The digit requirement is what rejects "-." and "--".
    return digit;
}

// Wraps words into lines of at most `width` characters, continuation lines indented.
std::string wrap(const std::string& first, const std::vector<std::string>& parts, std::size_t width,
                 std::size_t indent) {
    std::string out = first;
    std::size_t col = first.size();
    for (const auto& p : parts) {
        // The col > indent test keeps a part on a line that holds only the indent, so an overlong
        // part never leaves an empty line. On the first line col is first.size(), which is one
        // below the indent usageText passes, so the first part always stays beside the program
        // name.
        if (col + 1 + p.size() > width && col > indent) {
            out += "\n" + std::string(indent, ' ');
            col = indent;
        } else {
            out += ' ';
            ++col;
        }
        out += p;
        col += p.size();
    }
    return out;
}

}  // namespace

bool looksLikeOption(const std::string& word) {
    // A lone "-" is not an option word, so it is read like any other non-option word.
    return word.size() > 1 && word[0] == '-' && !isNegativeNumber(word);
}

// Returns a reference into the values map, valid while this ParsedArgs lives and its map is
// unchanged.
const AnswerValue& ParsedArgs::get(const std::string& dest) const {
    auto it = values.find(dest);
    return it == values.end() ? kNone : it->second;
}

std::optional<std::string> ParsedArgs::text(const std::string& dest) const { return asString(get(dest)); }

std::optional<long long> ParsedArgs::integer(const std::string& dest) const { return asInt(get(dest)); }

// A list value is returned as is, a single text value becomes a one-item list, and anything else
// (none, integer, flag) gives an empty list.
std::vector<std::string> ParsedArgs::list(const std::string& dest) const {
    const AnswerValue& v = get(dest);
    if (auto l = asList(v)) return *l;
    if (auto s = asString(v)) return {*s};
    return {};
}

ArgParser::ArgParser(std::string prog, std::string description, bool addHelp)
    : prog_(std::move(prog)), description_(std::move(description)), addHelp_(addHelp) {}

ArgParser& ArgParser::add(ArgOption opt) {
    // Giving flags a false default means values and flag() report false when the flag is absent,
    // not none.
    if (opt.kind == ArgKind::Flag && isNone(opt.defaultValue)) opt.defaultValue = answerBool(false);
    if (opt.metavar.empty()) opt.metavar = toUpper(opt.dest);
    options_.push_back(std::move(opt));
    return *this;
}

ArgParser& ArgParser::positional(std::string dest, std::string help) {
    positional_ = std::make_pair(std::move(dest), std::move(help));
    return *this;
}

ArgParser& ArgParser::usage(std::vector<std::string> lines) {
    usageLines_ = std::move(lines);
    return *this;
}

// Linear search in registration order, so if two options share a spelling, only the first
// registered is ever matched.
const ArgOption* ArgParser::find(const std::string& name) const {
    for (const auto& o : options_)
        if (std::find(o.names.begin(), o.names.end(), name) != o.names.end()) return &o;
    return nullptr;
}

std::string ArgParser::spell(const ArgOption& o) const { return join(o.names, "/"); }

std::string ArgParser::usageText() const {
    // Lines are joined right after "usage:", so the first line must carry its own leading space;
    // hidden options and wrapping play no part here.
    if (!usageLines_.empty()) return "usage:" + join(usageLines_, "\n") + "\n";
    std::vector<std::string> parts;
    if (addHelp_) parts.push_back("[-h]");
    for (const auto& o : options_) {
        if (o.hidden) continue;
        std::string p = o.names.front();
        switch (o.kind) {
            case ArgKind::Flag:
                break;
            case ArgKind::OptionalInt:
                p += " [" + o.metavar + "]";
                break;
            case ArgKind::OneOrMore:
                p += " " + o.metavar + " [" + o.metavar + " ...]";
                break;
            default:
                p += " " + (o.choices.empty() ? o.metavar : "{" + join(o.choices, ",") + "}");
                break;
        }
        parts.push_back(o.required ? p : "[" + p + "]");
    }
    if (positional_) parts.push_back(positional_->first);
    std::string first = "usage: " + prog_;
    // Continuation lines start one column past "usage: prog", e.g. "usage: prog" (11 chars) gives
    // an indent of 12 and width 100.
    return wrap(first, parts, 100, first.size() + 1) + "\n";
}

std::string ArgParser::helpText() const {
    std::string out = usageText();
    if (!description_.empty()) out += "\n" + description_ + "\n";
    // Pads heads shorter than 22 so help starts at column 24: "-g GROUPNAME" (12 chars) gets 2 +
    // 12 + 10 = 24. Longer heads put the help on the next line, indented 24. Help text itself is
    // not wrapped.
    auto entry = [&out](const std::string& head, const std::string& help) {
        const std::size_t col = 24;
        out += "  " + head;
        if (help.empty()) {
            out += "\n";
        } else if (head.size() + 2 < col) {
            out += std::string(col - head.size() - 2, ' ') + help + "\n";
        } else {
            out += "\n" + std::string(col, ' ') + help + "\n";
        }
    };
    if (positional_) {
        out += "\npositional arguments:\n";
        entry(positional_->first, positional_->second);
    }
    out += "\noptions:\n";
    if (addHelp_) entry("-h, --help", "show this help message and exit");
    for (const auto& o : options_) {
        if (o.hidden) continue;
        std::vector<std::string> spellings;
        for (const auto& n : o.names) {
            switch (o.kind) {
                case ArgKind::Flag:
                    spellings.push_back(n);
                    break;
                case ArgKind::OptionalInt:
                    spellings.push_back(n + " [" + o.metavar + "]");
                    break;
                case ArgKind::OneOrMore:
                    spellings.push_back(n + " " + o.metavar + " [" + o.metavar + " ...]");
                    break;
                default:
                    spellings.push_back(n + " " +
                                        (o.choices.empty() ? o.metavar : "{" + join(o.choices, ",") + "}"));
                    break;
            }
        }
        entry(join(spellings, ", "), o.help);
    }
    return out;
}

// The returned outcome carries empty args, not the values read so far.
ParseOutcome ArgParser::fail(std::string message) const {
    ParseOutcome r;
    r.status = ParseOutcome::Status::Error;
    r.message = message;
    r.text = usageText() + prog_ + ": error: " + message + "\n";
    return r;
}

ParseOutcome ArgParser::parse(const std::vector<std::string>& args) const {
    ParseOutcome r;
    // Seeding every destination first is what lets values hold defaults for options never given.
    for (const auto& o : options_) r.args.values[o.dest] = o.defaultValue;
    std::vector<std::string> unrecognized;
    bool positionalSeen = false;

    // Converts and checks one value of option `o`.
    auto convert = [&](const ArgOption& o, const std::string& v,
                       AnswerValue& out) -> std::optional<std::string> {
        // Choices are matched against the raw word before any integer conversion.
        if (!o.choices.empty() && std::find(o.choices.begin(), o.choices.end(), v) == o.choices.end()) {
            // An integer option compares numbers, so "07" is the choice "7".
            auto n = parseInt(v);
            bool numericMatch = false;
            if (n && (o.kind == ArgKind::Int || o.kind == ArgKind::OptionalInt)) {
                for (const auto& c : o.choices)
                    if (parseInt(c) == n) numericMatch = true;
            }
            if (!numericMatch)
                return "argument " + spell(o) + ": invalid choice: '" + v + "' (choose from " +
                       quoteList(o.choices) + ")";
        }
        // Integer kinds trim surrounding whitespace before parsing, so " 7" becomes 7.
        if (o.kind == ArgKind::Int || o.kind == ArgKind::OptionalInt) {
            auto n = parseInt(trim(v));
            if (!n) return "argument " + spell(o) + ": invalid int value: '" + v + "'";
            out = answerInt(*n);
        } else {
            out = answerText(v);
        }
        return std::nullopt;
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Negative numbers land here too. The first such word fills the positional and any later
        // one is kept as unrecognized.
        if (!looksLikeOption(word)) {
            if (positional_ && !positionalSeen) {
                r.args.values[positional_->first] = answerText(word);
                r.args.given.insert(positional_->first);
                positionalSeen = true;
            } else {
                unrecognized.push_back(word);
            }
            continue;
        }
        if (word == "--") {
            // Everything after "--" is collected as unrecognized, so any word there makes the
            // outcome an error unless a missing required argument is reported first.
            for (++i; i < args.size(); ++i) unrecognized.push_back(args[i]);
            break;
        }
        // Returns before the required checks, so help works without required options; later words
        // are not read.
        if (addHelp_ && (word == "-h" || word == "--help")) {
            r.status = ParseOutcome::Status::Help;
            r.text = helpText();
            return r;
        }
        std::string name = word;
        std::optional<std::string> explicitValue;
        const ArgOption* o = find(name);
        if (!o) {
            // Splits at the first "=": "--xmlfile=/tmp/a.xml" gives name "--xmlfile" and value
            // "/tmp/a.xml". If the prefix matches no option, the whole word stays unrecognized.
            auto eq = word.find('=');
            if (eq != std::string::npos) {
                name = word.substr(0, eq);
                o = find(name);
                if (o) explicitValue = word.substr(eq + 1);
            }
        }
        if (!o) {
            unrecognized.push_back(word);
            continue;
        }
        AnswerValue value;
        switch (o->kind) {
            case ArgKind::Flag:
                if (explicitValue)
                    return fail("argument " + spell(*o) + ": ignored explicit argument '" + *explicitValue +
                                "'");
                value = answerBool(true);
                break;
            case ArgKind::Value:
            case ArgKind::Int: {
                std::string v;
                if (explicitValue) {
                    v = *explicitValue;
                } else if (i + 1 < args.size() && !looksLikeOption(args[i + 1])) {
                    v = args[++i];
                } else {
                    return fail("argument " + spell(*o) + ": expected one argument");
                }
                if (auto err = convert(*o, v, value)) return fail(*err);
                break;
            }
            case ArgKind::OptionalInt: {
                std::optional<std::string> v = explicitValue;
                // A following non-option word is always taken, so a bare OptionalInt followed by,
                // say, a positional word consumes it and fails the int check. Absent, the seeded
                // default stays; bare, constValue is used.
                if (!v && i + 1 < args.size() && !looksLikeOption(args[i + 1])) v = args[++i];
                if (v) {
                    if (auto err = convert(*o, *v, value)) return fail(*err);
                } else {
                    value = answerInt(o->constValue);
                }
                break;
            }
            case ArgKind::OneOrMore: {
                AnswerList items;
                // The "=" value comes first, then every following non-option word. Each is checked
                // against choices, but all are stored as text.
                if (explicitValue) items.push_back(*explicitValue);
                while (i + 1 < args.size() && !looksLikeOption(args[i + 1])) items.push_back(args[++i]);
                if (items.empty()) return fail("argument " + spell(*o) + ": expected at least one argument");
                for (const auto& it : items) {
                    AnswerValue ignored;
                    if (auto err = convert(*o, it, ignored)) return fail(*err);
                }
                value = answerList(std::move(items));
                break;
            }
        }
        // A repeated option overwrites the earlier value, so the last occurrence wins.
        r.args.values[o->dest] = std::move(value);
        r.args.given.insert(o->dest);
    }

    std::vector<std::string> missing;
    for (const auto& o : options_)
        if (o.required && !r.args.has(o.dest)) missing.push_back(spell(o));
    if (positional_ && !positionalSeen) missing.push_back(positional_->first);
    // Missing arguments are reported before unrecognized ones, so only one of the two errors
    // appears.
    if (!missing.empty()) return fail("the following arguments are required: " + join(missing, ", "));
    if (!unrecognized.empty()) return fail("unrecognized arguments: " + join(unrecognized, " "));
    return r;
}

}  // namespace dzv
