// The silent answer file and the record read from it.
//
// An answer file is an XML document of the same shape as the client setup
// request (a saved request, or one written by hand). SilentXMLParser reads one
// file into a SilentInstallArgs record; SilentInstallArgs::defaults() is the
// record used when no answer file is given. The command line then overrides
// single fields by name.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/answervalue.h"

namespace dzv {

// One firewall proxy: proxy client name, proxy host name, tunnel port.
struct ProxyTriple {
    std::string clientName;
    std::string hostName;
    std::string portNumber;
    bool operator==(const ProxyTriple&) const = default;
};

// The silent-install arguments. Scalar and list settings live in `fields`,
// read and written by name (none = not given); the structured settings have
// members of their own.
struct SilentInstallArgs {
    std::map<std::string, AnswerValue> fields;

    // Screen key -> shown. A screen is shown in a silent run only when its
    // entry is true. Empty when the answer file lists no dialogs.
    std::map<std::string, bool> dialogDict;
    // Firewall proxies; empty when none were given.
    std::vector<ProxyTriple> clientProxyInfo;
    // Domino instances of the database, document and data-archiver agents.
    DominoMap lndbmap;
    DominoMap lndocmap;
    DominoMap lndmmap;

    // The defaults record: every silent argument with its default.
    static SilentInstallArgs defaults();

    // The value of a field; none for a field that was never set.
    const AnswerValue& get(const std::string& name) const;
    void set(const std::string& name, AnswerValue value);
    // Text value, or nullopt when the field is none or not text.
    std::optional<std::string> text(const std::string& name) const;
    // True when the field is none, or a text that is empty or only blanks.
    bool isBlank(const std::string& name) const;
    bool contains(const std::string& name) const { return fields.count(name) != 0; }

    // A copy of `fields` with every secret field masked, for logging.
    std::map<std::string, std::string> maskedForLog() const;
};

// An answer file whose content cannot be used (no Focus, an invalid instance
// name, a path or name that fails its check). The message says which value.
class AnswerFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SilentXMLParser {
public:
    explicit SilentXMLParser(std::string path);

    // Parses the file. False (logging "Failed to parse the XML file") when it
    // cannot be read or is not well-formed XML; otherwise logs the document
    // with its secrets masked and answers true.
    bool isValidXML();

    // Reads the file into a record. Throws AnswerFileError when the file
    // cannot be read or its content fails a check (message names the value).
    SilentInstallArgs parse();

    // The same from XML text (tests and callers that hold the document).
    static SilentInstallArgs parseText(const std::string& xmlText);

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A ROM-mode or roles-installer dialog map (every install screen hidden).
std::map<std::string, bool> romDialogMap();

}  // namespace dzv
