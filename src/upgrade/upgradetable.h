// The upgrade table: the navigator documents of an upgrade and of a recovery,
// and for each phase the step operations it runs, in order.
//
// The table is built in. An administrator may replace it for a run with the
// file "/tmp/upgrade.db" (a JSON object with the same entries), which counts
// only as a switch file does (see switchfile.h). Entries are looked up at the
// top level of the object, then in its "para" list of [name, value] pairs.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "upgrade/switchfile.h"

namespace dzv::upgrade {

enum class UpgradeType { Release = 1, Build = 2, Repair = 3, Recover = 4 };

// One phase of a navigator document: its Id and the controller class of its
// first node ("UpgradeBinaries" for "upgrade.ui.UpgradeBinaries").
struct PhaseEntry {
    std::string id;
    std::string controller;
    // True when the phase is run as a step (its tasks come from the table);
    // false for the controllers that prepare, authenticate, resume or finish.
    bool isStep = false;
};

class UpgradeTable {
public:
    static UpgradeTable builtIn();
    // "<place.dir>/upgrade.db" when it counts as a switch file, else the
    // built-in table. A replacement that is not a JSON object throws
    // std::runtime_error naming the file: the administrator asked for it, so
    // the run does not silently go on with another table.
    static UpgradeTable load(const SwitchPlace& place);

    bool replaced() const { return replaced_; }
    std::optional<nlohmann::json> entry(const std::string& name) const;

    // "conf_recover_xml" for a recovery, else "conf_xml".
    std::string navigatorDocument(UpgradeType type) const;
    // The step operations of a phase of "upg_step"; empty for an unknown phase.
    std::vector<std::string> stepOperations(const std::string& phase) const;

private:
    explicit UpgradeTable(nlohmann::json data, bool replaced) : data_(std::move(data)), replaced_(replaced) {}
    nlohmann::json data_;
    bool replaced_ = false;
};

// The phases of a navigator document in order. Throws std::runtime_error when
// the document is not well-formed or its root is not "UnixUpgrade".
std::vector<PhaseEntry> phasesOf(const std::string& navigatorXml);

}  // namespace dzv::upgrade
