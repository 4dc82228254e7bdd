/*
 * Keeps one process-wide registry that maps model type names to view factories, plus one
 * main-window factory. Named view sets refill that registry when one is selected. A Render builds
 * one view per option model through the registry, stores each view in its model's widgetRef, and
 * hands the views, title, intro and button state to a single shared main window. Later it reads
 * values back from the views whose registry entry is marked as input. PlainView is a view with no
 * terminal; it holds a value seeded from its model. Views are rebuilt on every get_widgets call,
 * and dropViews clears the widgetRef pointers before the old views are destroyed.
 */
#include "wizard/render.h"

#include <fmt/format.h>

#include <mutex>

#include "foundation/localization.h"
#include "foundation/strutil.h"
#include "wizard/command.h"

namespace dzv {

// ---- view registry ----

void ViewRegistry::renders(const std::string& modelType, ViewFactory factory) {
    // A second registration for the same type throws instead of replacing the first, so a view set
    // must start from an empty registry; selectViewSet clears it for that reason.
    if (views_.count(modelType))
        throw WizardRegistryError(fmt::format("A view is already registered for this model: {}", modelType));
    // The input flag is computed once, here; get_user_input later uses it to decide which views
    // contribute values.
    views_[modelType] = Entry{std::move(factory), modelTypeIsInput(modelType)};
}

const ViewRegistry::Entry& ViewRegistry::get_view(const std::string& modelType) const {
    auto it = views_.find(modelType);
    if (it == views_.end()) throw WizardRegistryError(fmt::format("There is no view registered for {}", modelType));
    return it->second;
}

bool ViewRegistry::has_view(const std::string& modelType) const { return views_.count(modelType) != 0; }

void ViewRegistry::main_window(MainWindowFactory factory) { mainWindow_ = std::move(factory); }

const MainWindowFactory& ViewRegistry::get_main_window() const {
    if (!mainWindow_) throw WizardRegistryError("There is no main window registered");
    return mainWindow_;
}

void ViewRegistry::clear() {
    views_.clear();
    mainWindow_ = nullptr;
}

ViewRegistry& viewRegistry() {
    static ViewRegistry registry;
    return registry;
}

namespace {
std::mutex& viewSetsMu() {
    static std::mutex mu;
    return mu;
}
std::map<std::string, ViewSetRegistration>& viewSets() {
    static std::map<std::string, ViewSetRegistration> sets;
    return sets;
}
}  // namespace

void addViewSet(const std::string& name, ViewSetRegistration registration) {
    std::lock_guard lk(viewSetsMu());
    viewSets()[name] = std::move(registration);
}

bool selectViewSet(const std::string& name) {
    ViewSetRegistration reg;
    {
        std::lock_guard lk(viewSetsMu());
        auto it = viewSets().find(name);
        if (it == viewSets().end()) return false;
        // The registration is copied out so the lock is released before it runs; a registration
        // that itself calls addViewSet then does not block on this non-recursive mutex.
        reg = it->second;
    }
    // Clearing first is required because renders throws on a type already present. Clearing also
    // drops the main-window factory, so a set that registers none leaves get_main_window throwing.
    viewRegistry().clear();
    reg(viewRegistry());
    return true;
}

// ---- render ----

namespace {
std::mutex& mainWindowMu() {
    static std::mutex mu;
    return mu;
}
std::shared_ptr<MainWindow>& mainWindowInstance() {
    static std::shared_ptr<MainWindow> w;
    return w;
}
}  // namespace

Render::Render()
    : next_Text(getLocalizedString("NEXT_BUTTON_TEXT")),
      prev_Text(getLocalizedString("BACK_BUTTON_TEXT")),
      quit_Text(getLocalizedString("QUIT_BUTTON_TEXT")) {}

Render::Render(std::string title, std::string intro) : Render() {
    this->title = std::move(title);
    this->intro = std::move(intro);
}

Render::~Render() { dropViews(); }

// Only pointers that still name one of this render's views are cleared, so a model now referenced
// by some other view keeps its widgetRef.
void Render::dropViews() {
    for (auto& option : options)
        if (option) {
            for (auto& b : built_)
                if (option->widgetRef == b.view.get()) option->widgetRef = nullptr;
        }
    built_.clear();
}

const ViewRegistry::Entry& Render::get_renderer(const OptionModel& model) const {
    return viewRegistry().get_view(model.modelType());
}

void Render::setup_widgets() {
    dropViews();
    // Uses existing_main_window rather than main_window, so building widgets never creates the
    // window; views get null when none exists yet.
    MainWindow* window = existing_main_window().get();
    for (auto& option : options) {
        const auto& entry = get_renderer(*option);
        auto view = entry.factory(*option, window);
        view->configure();
        view->show();
        option->widgetRef = view.get();
        built_.push_back({std::move(view), entry.process});
    }
}

std::vector<OptionView*> Render::get_widgets() {
    setup_widgets();
    return renderers();
}

std::vector<OptionView*> Render::renderers() const {
    std::vector<OptionView*> out;
    out.reserve(built_.size());
    for (const auto& b : built_) out.push_back(b.view.get());
    return out;
}

Values Render::get_user_input() const {
    Values values;
    // Views such as SimpleText are skipped, so the values count only inputs. For example, options
    // [SimpleText, TextOption, BoolOption] yield two values: the text, then the bool.
    for (const auto& b : built_)
        if (b.process) values.push_back(b.view->get_value());
    return values;
}

void Render::update_main_window() {
    // The window is created here, if needed, before get_widgets runs, so the views built below
    // receive it through existing_main_window.
    auto window = main_window();
    ScreenContent content;
    content.title = title;
    content.intro = intro;
    // get_widgets rebuilds every view, so values typed into the previous views of this render are
    // not carried over.
    content.widgets = get_widgets();
    content.disable_next = disable_next;
    content.disable_prev = disable_prev;
    content.disable_quit = disable_quit;
    content.next_Text = next_Text;
    content.prev_Text = prev_Text;
    content.quit_Text = quit_Text;
    window->setScreen(content);
}

std::shared_ptr<MainWindow> Render::main_window() {
    std::lock_guard lk(mainWindowMu());
    auto& w = mainWindowInstance();
    if (!w) {
        // Creation and the updateOEM(nullopt) call happen under the lock, so concurrent first
        // callers all receive the same window.
        w = viewRegistry().get_main_window()();
        w->updateOEM(std::nullopt);
    }
    return w;
}

std::shared_ptr<MainWindow> Render::existing_main_window() {
    std::lock_guard lk(mainWindowMu());
    return mainWindowInstance();
}

void Render::reset_main_window() {
    std::lock_guard lk(mainWindowMu());
    mainWindowInstance().reset();
}

// ---- plain views ----

namespace {
Value initialValue(OptionModel& model, std::vector<std::unique_ptr<PlainView>>& inner) {
    // The model's dynamic type picks the starting value. A numeric default of " 42 " gives 42, and
    // an unparsable one gives 0. An exclusive list with nothing selected gives an empty Value.
    if (auto* t = dynamic_cast<TextOption*>(&model)) return Value(t->defaultVal);
    if (auto* n = dynamic_cast<NumericOption*>(&model)) {
        auto parsed = parseInt(trim(n->defaultVal));
        return Value(parsed ? static_cast<long long>(*parsed) : 0LL);
    }
    if (auto* b = dynamic_cast<BoolOption*>(&model)) return Value(b->selected);
    if (auto* e = dynamic_cast<ExclusiveOptionList*>(&model)) {
        auto i = e->selectedIndex();
        return i ? Value(*i) : Value();
    }
    if (auto* l = dynamic_cast<LongListBox*>(&model)) {
        // A LongListBox gets one inner PlainView per pile model, each pointed to by that model's
        // widgetRef. Its own value stays empty because get_value gathers the inner views' values
        // instead.
        for (auto& m : l->pileList) {
            inner.push_back(std::make_unique<PlainView>(*m));
            m->widgetRef = inner.back().get();
        }
    }
    return Value();
}
}  // namespace

PlainView::PlainView(OptionModel& model) : model(model) { value_ = initialValue(model, inner); }

PlainView::~PlainView() {
    // Only widgetRef pointers that still point at this view's inner views are cleared.
    for (auto& v : inner)
        if (v->model.widgetRef == v.get()) v->model.widgetRef = nullptr;
}

Value PlainView::get_value() const {
    if (!model.isInput()) return Value();
    if (dynamic_cast<LongListBox*>(&model)) {
        Value::List values;
        for (const auto& v : inner)
            if (v->model.isInput()) values.push_back(v->get_value());
        return Value(std::move(values));
    }
    return value_;
}

void PlainView::set_value(Value v) {
    if (auto* b = dynamic_cast<BoolOption*>(&model)) {
        // A non-bool value, or a disabled view, leaves both the model and the value unchanged.
        if (!v.isBool() || disabled_) return;
        b->selected = v.boolean();
        value_ = v;
        b->notifyChanged(v.boolean());
        return;
    }
    // Text given to a numeric view is parsed like its default: "7" becomes 7, and "x" becomes 0.
    if (dynamic_cast<NumericOption*>(&model) && v.isText()) {
        auto parsed = parseInt(trim(v.text()));
        value_ = Value(parsed ? static_cast<long long>(*parsed) : 0LL);
        return;
    }
    value_ = std::move(v);
}

void PlainView::change(const std::string& newText) { value_ = Value(); }

void PlainView::changelabel(const std::string&, const std::string& defaultVal) { value_ = Value(defaultVal); }

// Nothing changes while the view is disabled. With doCallBack false, the model is updated without
// notifying its listeners.
void PlainView::changeState(bool newVal, bool doCallBack) {
    if (disabled_) return;
    value_ = Value(newVal);
    if (auto* b = dynamic_cast<BoolOption*>(&model)) {
        b->selected = newVal;
        if (doCallBack) b->notifyChanged(newVal);
    }
}

void PlainView::disable(bool flag) { disabled_ = flag; }

void PlainView::selectOption(std::size_t n) { value_ = Value(n); }

void registerPlainViews(ViewRegistry& registry) {
    // PlainView covers all eight types, but no main-window factory is registered, so
    // Render::main_window throws once this set is installed.
    for (const char* type : {"TextOption", "PasswordTextOption", "NumericOption", "BoolOption",
                             "ExclusiveOptionList", "SimpleText", "LongListBox", "CommandExecutor"})
        registry.renders(type, [](OptionModel& m, MainWindow*) { return std::make_unique<PlainView>(m); });
}

}  // namespace dzv
