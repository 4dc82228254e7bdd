// The answers of an install: every setting of the instance being worked on.
//
// One process-wide object, reached through inputs() and replaced by
// initialize(). Fields are read and written by name. For an existing
// instance a field that nobody set is derived on demand from the instance's
// registry; a few derived values are then kept on the object. A resumed
// install rebuilds the answers from its navigator document.
//
// The silent answer file and its record live in installmodel/silentxml.h.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/answervalue.h"
#include "installmodel/silentxml.h"

namespace dzv {

class UnixRegistryHelper;
namespace xml {
class Element;
}

class Answers {
public:
    // Without an instance there is no registry and every field starts at its
    // initial value. Throws std::invalid_argument for a name that is not
    // "Instance" and three digits.
    explicit Answers(std::optional<std::string> instance = std::nullopt);
    ~Answers();
    Answers(const Answers&) = delete;
    Answers& operator=(const Answers&) = delete;

    const std::optional<std::string>& instance() const { return instance_; }
    bool hasRegistry() const { return reg_ != nullptr; }

    // The field's value by the read rules (set value, registry, initial).
    // Throws std::out_of_range for a name that is neither a field nor was set.
    AnswerValue get(const std::string& name);
    // Text form of get() (none -> nullopt, see toText for the other kinds).
    std::optional<std::string> text(const std::string& name);
    void set(const std::string& name, AnswerValue value);
    // True when the field was set on this object (also when set to none).
    bool isSet(const std::string& name) const { return values_.count(name) != 0; }

    static bool isField(const std::string& name);
    static std::vector<std::string> fieldNames();

    // Every field with its current value as text (none as "None"), secrets
    // masked: for logging.
    std::map<std::string, std::string> properties();

    // Sets fields from one screen's answer: "True"/"False" become booleans,
    // "None" or blank none; fields without a value become none.
    void updateMultipleInputFields(const std::vector<std::string>& fieldList,
                                   const std::vector<std::string>& valueList);

    // Rebuilds the answers of a resumed install from a navigator document.
    // False (logged) when the file cannot be read or parsed.
    bool updateAnswersFromXML(const std::string& path);
    void updateAnswersFromDocument(const xml::Element& root);

    // Domino instances per agent (number -> home, partition, data).
    DominoMap lndbmap, lndocmap, lndmmap;

    // A value of the open registry: nullopt without a registry, for a missing
    // value, or for a key path that the registry refuses.
    std::optional<std::string> registryValue(const std::string& section, const std::string& name) const;
    const UnixRegistryHelper* registry() const { return reg_.get(); }

private:
    std::optional<std::string> instance_;
    std::unique_ptr<UnixRegistryHelper> reg_;
    std::map<std::string, AnswerValue> values_;
};

// Replaces the process-wide answers with a fresh object for the instance (or
// a new instance) and logs "Initializing answers with instance = %s".
Answers& initialize(std::optional<std::string> instance = std::nullopt);
// initialize() for an instance name; any other word ("newinstance") or none
// starts fresh answers.
Answers& initializeAnswers(const std::optional<std::string>& instance);
// The process-wide answers (a fresh object without instance until initialize).
Answers& inputs();
// True when the answers belong to an instance (opened for one, or with an
// "instance" field set).
bool answersExist();
// A field of the answers; none when never set.
AnswerValue answersField(const std::string& name);

// Major release, service pack and hot-fix pack joined by "." from the
// instance's sVERSION, UpdateBinTransactions/SPTranID and UP_Transaction;
// nullopt when there is no version.
std::optional<std::string> computeFeatureReleaseVersion(const std::optional<std::string>& version,
                                                        const std::optional<std::string>& spTranId,
                                                        const std::optional<std::string>& upTransaction);

}  // namespace dzv
