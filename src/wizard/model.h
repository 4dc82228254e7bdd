// Option models: the view-independent description of what a screen shows.
//
// A controller builds a Render (render.h) holding models in screen order; the
// view registry (view.h) builds one view per model, and the views hand the
// user's values back in the same order. Each model keeps `widgetRef`, the view
// built for it (null until the screen is built); changes made through the
// model after that are forwarded to the view.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wizard/core.h"

namespace dzv {

class OptionView;

class OptionModel {
public:
    virtual ~OptionModel() = default;
    // The model type name the view registry is keyed by ("TextOption", ...).
    virtual const char* modelType() const = 0;
    // Whether views of this type hand a value to the controller's processing.
    virtual bool isInput() const { return true; }

    // The view built for this model; owned by the Render that built it.
    OptionView* widgetRef = nullptr;
};

// The input flag of a model type by name (false for "SimpleText" and
// "CommandExecutor", true for the other model types).
bool modelTypeIsInput(const std::string& modelType);

class TextOption : public OptionModel {
public:
    TextOption(std::string name, std::optional<std::string> defaultVal = std::string(), std::size_t maxlen = 0,
               std::string short_desc = {}, std::string help_text = {});
    const char* modelType() const override { return "TextOption"; }

    // Relabels the field and resets its text.
    void changeLabel(const std::string& newVal, const std::string& defaultVal = "");

    std::string name;
    std::string defaultVal;
    std::size_t maxlen;
    std::string short_desc;
    std::string help_text;
};

class PasswordTextOption : public TextOption {
public:
    using TextOption::TextOption;
    const char* modelType() const override { return "PasswordTextOption"; }
};

class NumericOption : public OptionModel {
public:
    // defaultVal: the field's initial text ("" when none given).
    NumericOption(std::string name, std::optional<long long> defaultVal = 0, long long minvalue = 0,
                  long long maxvalue = 0, std::string short_desc = {}, std::string help_text = {});
    const char* modelType() const override { return "NumericOption"; }

    std::string name;
    std::string defaultVal;  // text shown initially
    long long minvalue;
    long long maxvalue;
    std::string short_desc;
    std::string help_text;
};

class BoolOption : public OptionModel {
public:
    // Called with the model, the new state and the model's short_desc.
    using Listener = std::function<void(BoolOption&, bool, const std::string&)>;

    BoolOption(std::string name, std::string short_desc = {}, std::string help_text = {}, bool selected = false,
               Listener actionListner = {});
    const char* modelType() const override { return "BoolOption"; }

    // Sets the state; a value other than true or false (nullopt) changes nothing.
    // With do_callback the change listener is called.
    void changeVal(std::optional<bool> newVal, bool do_callback = true);
    void changeActionListener(Listener handler);
    void disableOption();
    void enableOption();
    // Calls the listener (if any) for a state change made by the view.
    void notifyChanged(bool state);

    std::string name;
    std::string short_desc;
    std::string help_text;
    bool selected;
    bool disabled = false;
    Listener actionListner;
};

struct OptionRecord {
    std::string name;  // the label
    bool selected = false;
    std::string tooltip;
    std::string help;
};

class ExclusiveOptionList : public OptionModel {
public:
    ExclusiveOptionList() = default;
    explicit ExclusiveOptionList(std::vector<OptionRecord> records);
    const char* modelType() const override { return "ExclusiveOptionList"; }

    void add_option(std::string name, bool selected = false, std::string tooltip = {}, std::string help = {});
    void append(OptionRecord record);
    // Marks record n before the screen is built, or selects the n-th radio
    // button of the built view. An index past the end throws std::out_of_range.
    void select_option(std::size_t n);
    // Index of the first selected record, or nullopt.
    std::optional<std::size_t> selectedIndex() const;

    std::vector<OptionRecord>::iterator begin() { return records.begin(); }
    std::vector<OptionRecord>::iterator end() { return records.end(); }
    std::vector<OptionRecord>::const_iterator begin() const { return records.begin(); }
    std::vector<OptionRecord>::const_iterator end() const { return records.end(); }
    std::size_t size() const { return records.size(); }

    std::vector<OptionRecord> records;
};

class SimpleText : public OptionModel {
public:
    explicit SimpleText(std::string text, std::string short_desc = {}, std::string help_text = {});
    const char* modelType() const override { return "SimpleText"; }
    bool isInput() const override { return false; }

    // Replaces the shown text and answers the old one.
    std::string changeText(const std::string& newVal);

    std::string text;
    std::string short_desc;
    std::string help_text;
};

class LongListBox : public OptionModel {
public:
    explicit LongListBox(std::vector<std::shared_ptr<OptionModel>> pileList = {}, std::size_t displayCount = 2,
                         std::string short_desc = {}, std::string help_text = {});
    const char* modelType() const override { return "LongListBox"; }

    std::vector<std::shared_ptr<OptionModel>> pileList;
    std::size_t displayCount;
    std::string short_desc;
    std::string help_text;
};

}  // namespace dzv
