/*
 * Implements the option models' constructors and mutators. Each mutator updates the model's own
 * fields. Once a built view has set widgetRef, the mutator also forwards the change to that view,
 * which may then take over the state. The constructors turn optional defaults into text: a missing
 * default becomes "", and a number is stored as its decimal string.
 */
#include "wizard/model.h"

#include <stdexcept>

#include "wizard/view.h"

namespace dzv {

// Any other name, including one that no model uses, counts as an input.
bool modelTypeIsInput(const std::string& modelType) {
    return modelType != "SimpleText" && modelType != "CommandExecutor";
}

// A nullopt default and an empty text default both give "".
TextOption::TextOption(std::string name, std::optional<std::string> defaultVal, std::size_t maxlen,
                       std::string short_desc, std::string help_text)
    : name(std::move(name)),
      defaultVal(defaultVal.value_or("")),
      maxlen(maxlen),
      short_desc(std::move(short_desc)),
      help_text(std::move(help_text)) {}

void TextOption::changeLabel(const std::string& newVal, const std::string& defaultVal) {
    name = newVal;
    this->defaultVal = defaultVal;
    if (widgetRef) widgetRef->changelabel(newVal, defaultVal);
}

// The default is kept as text: 42 is stored as "42" and nullopt as "". So an absent default leaves
// the field blank, while the parameter's default of 0 shows "0".
NumericOption::NumericOption(std::string name, std::optional<long long> defaultVal, long long minvalue,
                             long long maxvalue, std::string short_desc, std::string help_text)
    : name(std::move(name)),
      defaultVal(defaultVal ? std::to_string(*defaultVal) : std::string()),
      minvalue(minvalue),
      maxvalue(maxvalue),
      short_desc(std::move(short_desc)),
      help_text(std::move(help_text)) {}

BoolOption::BoolOption(std::string name, std::string short_desc, std::string help_text, bool selected,
                       Listener actionListner)
    : name(std::move(name)),
      short_desc(std::move(short_desc)),
      help_text(std::move(help_text)),
      selected(selected),
      actionListner(std::move(actionListner)) {}

// With a view, the state is set even on a disabled option, and the view decides whether to call
// back. Without a view, a disabled option ignores the change.
void BoolOption::changeVal(std::optional<bool> newVal, bool do_callback) {
    if (!newVal) return;
    if (widgetRef) {
        // The view changes its box and calls notifyChanged() when asked to.
        selected = *newVal;
        widgetRef->changeState(*newVal, do_callback);
        return;
    }
    if (disabled) return;
    selected = *newVal;
    if (do_callback) notifyChanged(*newVal);
}

void BoolOption::changeActionListener(Listener handler) { actionListner = std::move(handler); }

void BoolOption::disableOption() {
    disabled = true;
    if (widgetRef) widgetRef->disable(true);
}

void BoolOption::enableOption() {
    disabled = false;
    if (widgetRef) widgetRef->disable(false);
}

void BoolOption::notifyChanged(bool state) {
    if (actionListner) actionListner(*this, state, short_desc);
}

ExclusiveOptionList::ExclusiveOptionList(std::vector<OptionRecord> records) : records(std::move(records)) {}

void ExclusiveOptionList::add_option(std::string name, bool selected, std::string tooltip, std::string help) {
    records.push_back({std::move(name), selected, std::move(tooltip), std::move(help)});
}

void ExclusiveOptionList::append(OptionRecord record) { records.push_back(std::move(record)); }

// When a view exists, the records' selected flags are left unchanged here.
void ExclusiveOptionList::select_option(std::size_t n) {
    if (n >= records.size())
        throw std::out_of_range("option " + std::to_string(n) + " of " + std::to_string(records.size()));
    if (widgetRef) {
        widgetRef->selectOption(n);
        return;
    }
    // One radio group: marking one record unmarks the others.
    for (std::size_t i = 0; i < records.size(); ++i) records[i].selected = (i == n);
}

// If several records are marked, the lowest index wins: the flags false, true, true give 1.
std::optional<std::size_t> ExclusiveOptionList::selectedIndex() const {
    for (std::size_t i = 0; i < records.size(); ++i)
        if (records[i].selected) return i;
    return std::nullopt;
}

SimpleText::SimpleText(std::string text, std::string short_desc, std::string help_text)
    : text(std::move(text)), short_desc(std::move(short_desc)), help_text(std::move(help_text)) {}

// The old text is copied before it is overwritten: changing "a" to "b" answers "a".
std::string SimpleText::changeText(const std::string& newVal) {
    std::string old = text;
    text = newVal;
    if (widgetRef) widgetRef->change(newVal);
    return old;
}

// The pile's models are shared with the caller through shared_ptr.
LongListBox::LongListBox(std::vector<std::shared_ptr<OptionModel>> pileList, std::size_t displayCount,
                         std::string short_desc, std::string help_text)
    : pileList(std::move(pileList)),
      displayCount(displayCount),
      short_desc(std::move(short_desc)),
      help_text(std::move(help_text)) {}

}  // namespace dzv
