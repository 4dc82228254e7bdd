// The render object: what a controller's screen shows (title, introduction,
// option models in order, button labels and states). It builds the views
// through the view registry, puts them on the single main window, and
// afterwards collects the user's values in screen order: those values are the
// arguments of the controller's processing.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "wizard/core.h"
#include "wizard/model.h"
#include "wizard/view.h"

namespace dzv {

class Render {
public:
    Render();
    Render(std::string title, std::string intro = {});
    ~Render();
    Render(const Render&) = delete;
    Render& operator=(const Render&) = delete;

    std::string title;
    std::string intro;
    std::vector<std::shared_ptr<OptionModel>> options;
    std::string next_Text;  // localized NEXT_BUTTON_TEXT
    std::string prev_Text;  // localized BACK_BUTTON_TEXT
    std::string quit_Text;  // localized QUIT_BUTTON_TEXT
    bool disable_next = false;
    bool disable_prev = false;
    bool disable_quit = false;

    // Adds an option model and answers it (typed), for building screens:
    //   auto name = r.add(std::make_shared<TextOption>("Name"));
    template <class M>
    std::shared_ptr<M> add(std::shared_ptr<M> model) {
        options.push_back(model);
        return model;
    }

    void disable_next_button() { disable_next = true; }
    void enable_next_button() { disable_next = false; }
    void disable_prev_button() { disable_prev = true; }
    void enable_prev_button() { disable_prev = false; }
    void disable_quit_button() { disable_quit = true; }
    void enable_quit_button() { disable_quit = false; }
    void set_next_button_label(std::string text) { next_Text = std::move(text); }
    void set_quit_button_label(std::string text) { quit_Text = std::move(text); }
    void set_previous_button_label(std::string text) { prev_Text = std::move(text); }

    // The registered view entry for a model's type (WizardRegistryError when none).
    const ViewRegistry::Entry& get_renderer(const OptionModel& model) const;
    // Builds a view per option, in order (configure, show, set widgetRef). The
    // views of an earlier build are dropped first.
    void setup_widgets();
    // setup_widgets(), then the built views.
    std::vector<OptionView*> get_widgets();
    // get_value() of every built view whose model type is an input, in screen order.
    Values get_user_input() const;
    // The views built, in order.
    std::vector<OptionView*> renderers() const;
    // Gives the main window this screen (title, intro, widgets, flags, labels) and redraws.
    void update_main_window();

    // The single main window of the run, created on first use from the
    // registered main-window class (told that no brand is chosen yet).
    static std::shared_ptr<MainWindow> main_window();
    // The main window if one was created, else null.
    static std::shared_ptr<MainWindow> existing_main_window();
    // Forgets the main window (the end of a run; tests).
    static void reset_main_window();

private:
    void dropViews();
    struct Built {
        std::unique_ptr<OptionView> view;
        bool process;
    };
    std::vector<Built> built_;
};

// A view set without a terminal ("plain"): each view starts with its model's
// value and holds it; set_value() changes it as a user would. Used where
// screens are built without a console (scripted runs, tests).
class PlainView : public OptionView {
public:
    explicit PlainView(OptionModel& model);
    ~PlainView() override;
    Value get_value() const override;
    void set_value(Value v);
    void change(const std::string& newText) override;
    void changelabel(const std::string& newLabel, const std::string& defaultVal) override;
    void changeState(bool newVal, bool doCallBack) override;
    void disable(bool flag) override;
    void selectOption(std::size_t n) override;

    OptionModel& model;
    std::vector<std::unique_ptr<PlainView>> inner;  // a LongListBox's inner views

private:
    Value value_;
    bool disabled_ = false;
};

// Registers PlainView for every model type (and the executor), without a main window.
void registerPlainViews(ViewRegistry& registry);

}  // namespace dzv
