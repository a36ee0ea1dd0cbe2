/*
 * Shows the settings of every agent and the shared usage defaults as one form. The constructor
 * creates all the rows once; render then asks settings_ for a view and fills, shows or hides them.
 * Edits go the other way: a control's callback calls a setter on settings_, and the draft's
 * changed callback draws the pane again. Choice boxes report only an index, so the values of the
 * last drawn options are kept beside them (defaults_, efforts_, usage_) and must be refreshed
 * whenever the options are.
 */
#include "SettingsAgentsPane.hpp"

#include "ChoiceBox.hpp"
#include "ElidedLabel.hpp"
#include "FernbrightMac/Core/Paths.hpp"
#include "Follow.hpp"
#include "KitButton.hpp"
#include "ModelChoicesMenu.hpp"
#include "NoteLabel.hpp"
#include "SettingsField.hpp"
#include "SettingsForm.hpp"
#include "Text.hpp"
#include "Theme.hpp"
#include "Toggle.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

namespace fb {

namespace {

/// A symbol glyph in an ink role.
class SymbolLabel : public NoteLabel {
public:
    SymbolLabel(double size, Ink ink) : NoteLabel(size, ink) {
        setWordWrap(false);
        // Replaces the text font the base class was given, since the symbols are glyphs of the
        // symbol font.
        setFont(Theme::shared().symbolFont(size));
        setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    }
    void render(const std::string& symbol, Ink ink) {
        setText(symbolText(symbol));
        setInk(ink);
    }
};

/// What the engine found of an agent: icon, headline, path, usage line, notice and the copy button.
class AgentStatusRow : public QWidget {
public:
    // Keeps a reference to the desktop, which must outlive the row.
    explicit AgentStatusRow(Desktop& desktop) : desktop_(desktop) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(Space::s);
        icon_ = new SymbolLabel(15, Ink::warn);
        auto* stack = new QVBoxLayout;
        stack->setSpacing(2);
        headline_ = new NoteLabel(TextSize::body, Ink::primary);
        path_ = new NoteLabel(TextSize::small, Ink::secondary);
        path_->setFont(Theme::shared().font(TextSize::small, QFont::Normal, true));
        path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        usage_ = new NoteLabel(TextSize::small, Ink::secondary);
        notice_ = new NoteLabel(TextSize::small, Ink::warn);
        copy_ = new KitButton(KitButton::Style::quiet, {});
        stack->addWidget(headline_);
        stack->addWidget(path_);
        stack->addWidget(usage_);
        stack->addWidget(notice_);
        stack->addSpacing(2);
        stack->addWidget(copy_, 0, Qt::AlignLeft);
        row->addWidget(icon_, 0, Qt::AlignTop);
        row->addLayout(stack, 1);
        // Reads signIn_ at the time of the click, so it copies the command of the latest render
        // and does nothing when that had none.
        connect(copy_, &QAbstractButton::clicked, this, [this] {
            if (signIn_) desktop_.copy(*signIn_);
        });
    }

    // Parts the row does not have are emptied and hidden, so nothing from an earlier status stays
    // behind. A row with a path but no usage, for example, shows the path label and hides the
    // usage label.
    void render(const StatusRow& row, Localizer& localizer) {
        icon_->render(row.symbol, row.ink);
        headline_->setText(qs(row.headline));
        path_->setText(qs(row.path.value_or("")));
        path_->setVisible(row.path.has_value());
        usage_->setText(qs(row.usage.value_or("")));
        usage_->setInk(row.usageInk);
        usage_->setVisible(row.usage.has_value());
        notice_->setText(qs(row.notice.value_or("")));
        notice_->setVisible(row.notice.has_value());
        signIn_ = row.signIn;
        copy_->setVisible(row.signIn.has_value());
        copy_->setText(qs(localizer.tr(Loc("Copy Sign-In Command"))));
        // The tooltip shows the very command that the button copies.
        setPlainToolTip(copy_, qs(row.signIn.value_or("")));
    }

private:
    Desktop& desktop_;
    SymbolLabel* icon_;
    NoteLabel* headline_;
    NoteLabel* path_;
    NoteLabel* usage_;
    NoteLabel* notice_;
    KitButton* copy_;
    std::optional<std::string> signIn_;
};

/// The default model past 16 models: a button whose menu offers the default entry and the models by maker.
class ModelMenuButton : public KitButton {
public:
    ModelMenuButton() : KitButton(Style::quiet, {}, "chevron.up.chevron.down") {
        // popup returns at once, so the click handler does not wait for a choice; the choice
        // arrives later through pick.
        connect(this, &QAbstractButton::clicked, this,
                [this] { menu_.popup(mapToGlobal(rect().bottomLeft())); });
    }
    void render(const DefaultModelRow& row) {
        setText(qs(row.menuLabel));
        setAccessibleName(qs(row.picker.title));
        // The label is set before this test because the chosen model can change while the options
        // stay the same. With equal options the menu is left alone, which also spares one that is
        // open from losing its entries.
        if (row.picker.options == options_) return;
        options_ = row.picker.options;
        menu_.clear();
        if (options_.empty()) return;
        // The first option is the default entry. It reports an empty id whatever its own value is,
        // and the loop below therefore starts at 1: of 20 options, 19 go to addModelChoices.
        QObject::connect(menu_.addAction(menuText(qs(options_.front().title))), &QAction::triggered, this,
                         [this] { pick(""); });
        menu_.addSeparator();
        std::vector<std::string> ids;
        for (std::size_t i = 1; i < options_.size(); ++i)
            ids.push_back(options_[i].value);
        addModelChoices(
            menu_, ids,
            [this](const std::string& id) {
                // Finds the title by a linear search over the stored options, and falls back to
                // the id itself when none matches.
                for (const auto& option : options_)
                    if (option.value == id) return qs(option.title);
                return qs(id);
            },
            [this](const std::string& id) { pick(id); });
    }
    std::function<void(const std::string&)> picked;

private:
    void pick(const std::string& id) {
        if (picked) picked(id);
    }
    QMenu menu_;
    std::vector<Option<std::string>> options_;
};

} // namespace

/// One agent's section, with every row a section can have; the view model says which are shown.
class AgentSectionRows {
public:
    // Creates every row up front, so render only has to fill and hide. The callbacks capture this,
    // or references to members such as efforts_, so the object must not move after construction;
    // the pane holds it by unique_ptr. Settings, chooser and localizer are kept by reference too
    // and must outlive the rows. The member order matters: field() already uses kind_ and
    // section_.
    AgentSectionRows(SettingsForm& form, AgentKind kind, AgentSettings& settings, Desktop& desktop,
                     FolderChooser& chooser, Localizer& localizer)
        : kind_(kind), section_(form.addSection(qs(label(kind)))), localizer_(localizer) {
        status_ = section_->add(new AgentStatusRow(desktop));
        path_ = field(settings, &AgentSettings::setPath);
        model_ = field(settings, &AgentSettings::setModel);
        localName_ = new ElidedLabel(Theme::shared().font(TextSize::body), Ink::primary, Qt::ElideMiddle);
        localChoose_ = new KitButton(KitButton::Style::quiet, {});
        localRow_ = section_->add(new LabeledRow(localName_));
        localRow_->addControl(localChoose_);
        // This class is no QObject, so the button itself is the context that ends the connection.
        QObject::connect(
            localChoose_, &QAbstractButton::clicked, localChoose_,
            [&settings, &chooser, &localizer] { settings.chooseLocalModel(chooser, localizer); });
        models_ =
            field(settings, [](AgentSettings& p, AgentKind k, std::string text) { p.setModelList(k, text); });
        defaultChoice_ = new ChoiceBox;
        defaultChoiceRow_ = section_->add(new LabeledRow(defaultChoice_));
        // Translates the index through the values of the last render. If defaults_ is {"", "a",
        // "b"}, index 2 sets "b"; an index past the end throws from at().
        defaultChoice_->picked = [this, &settings](int index) {
            settings.setModel(kind_, defaults_.at(std::size_t(index)));
        };
        defaultMenu_ = new ModelMenuButton;
        // The menu button is added as the row's control, so the field's place is taken by an empty
        // widget.
        defaultMenuRow_ = section_->add(new LabeledRow(new QWidget));
        defaultMenuRow_->addControl(defaultMenu_);
        defaultMenu_->picked = [this, &settings](const std::string& id) { settings.setModel(kind_, id); };
        // picker returns the box and hands back its row through the last argument, here
        // effortRow_.
        effort_ = picker(
            efforts_, [&settings, kind](const std::string& value) { settings.setEffort(kind, value); },
            effortRow_);
        autoAllow_ = new ChoiceBox;
        autoAllowRow_ = section_->add(new LabeledRow(autoAllow_));
        // The second option, index 1, means on. Unlike the model and effort setters, this one
        // takes no agent kind.
        autoAllow_->picked = [&settings](int index) { settings.setAutoAllow(index == 1); };
        hosts_ =
            field(settings, [](AgentSettings& p, AgentKind k, std::string text) { p.setHostList(k, text); });
        arguments_ =
            field(settings, [](AgentSettings& p, AgentKind k, std::string text) { p.setArguments(k, text); });
        for (auto*& note : footnotes_)
            note = section_->add(new NoteLabel(TextSize::small));
    }

    // Draws the section from its view. An optional part without a value hides its row and leaves
    // the row's old contents, since nobody sees them until a later view fills them again. force is
    // handed on to the text fields only.
    void render(const AgentSection& view, bool force, const std::optional<std::string>& why) {
        status_->render(view.status, localizer_);
        show(path_, view.path, force);
        show(model_, view.model, force);
        localRow_->setVisible(view.localModel.has_value());
        if (view.localModel) {
            localRow_->setTitle(qs(localizer_.tr(Loc("Local model"))));
            localName_->set(qs(view.localModel->text),
                            view.localModel->chosen ? Ink::primary : Ink::secondary);
            setPlainToolTip(localName_, qs(view.localModel->help));
            localChoose_->setText(qs(localizer_.tr(Loc("Choose…"))));
        }
        show(models_, view.models, force);
        // One default model has two possible rows, a choice box or a menu button, and at most one
        // is visible. Without a default model both are hidden.
        const bool menu = view.defaultModel && view.defaultModel->menu;
        defaultChoiceRow_->setVisible(view.defaultModel && !menu);
        defaultMenuRow_->setVisible(menu);
        if (view.defaultModel) {
            const auto& picker = view.defaultModel->picker;
            // Refilled in the same pass as the box, in the order of the options, so that a picked
            // index means the option the user saw.
            defaults_.clear();
            for (const auto& option : picker.options)
                defaults_.push_back(option.value);
            defaultChoiceRow_->setTitle(qs(picker.title));
            defaultMenuRow_->setTitle(qs(picker.title));
            if (menu)
                defaultMenu_->render(*view.defaultModel);
            else
                defaultChoice_->render(optionTitles(picker), chosenIndex(picker));
        }
        effortRow_->setVisible(view.effort.has_value());
        if (view.effort) {
            // The callback made in picker refers to this very vector, so it is refilled in place.
            efforts_.clear();
            for (const auto& option : view.effort->options)
                efforts_.push_back(option.value);
            effortRow_->setTitle(qs(view.effort->title));
            effort_->render(optionTitles(*view.effort), chosenIndex(*view.effort));
        }
        autoAllowRow_->setVisible(view.autoAllow.has_value());
        if (view.autoAllow) {
            autoAllowRow_->setTitle(qs(view.autoAllow->title));
            autoAllow_->render(optionTitles(*view.autoAllow), chosenIndex(*view.autoAllow));
        }
        show(hosts_, view.hosts, force);
        show(arguments_, view.arguments, force);
        // There are two labels. One footnote fills the first and hides the second; a third
        // footnote would not be shown.
        for (std::size_t i = 0; i < footnotes_.size(); ++i) {
            footnotes_[i]->setVisible(i < view.footnotes.size());
            if (i < view.footnotes.size()) footnotes_[i]->setText(qs(view.footnotes[i]));
        }
        // Lists the controls of hidden rows too. A control added to the section needs an entry
        // here to be held with the others; the status row's copy button is not among them.
        holdControls({path_.field, model_.field, localChoose_, models_.field, defaultChoice_, defaultMenu_,
                      effort_, autoAllow_, hosts_.field, arguments_.field},
                     why);
    }

private:
    struct FieldRow {
        LabeledRow* row;
        SettingsField* field;
    };
    // Adds a labelled text field whose edits go to the given setter. std::invoke lets Set be
    // either a member function such as &AgentSettings::setPath or a lambda taking the settings
    // first; both receive the agent kind and the text.
    template <class Set> FieldRow field(AgentSettings& settings, Set set) {
        auto* field = new SettingsField;
        auto* row = section_->add(new LabeledRow(field));
        // The kind is copied, but the settings are held by reference and must outlive the field.
        field->edited = [&settings, set, kind = kind_](const std::string& text) {
            std::invoke(set, settings, kind, text);
        };
        field->submitted = [&settings] { settings.submit(); };
        return {row, field};
    }
    // Keeps a reference to values, not a copy, because render refills them after this call. Pass a
    // member that lives as long as the box.
    ChoiceBox* picker(std::vector<std::string>& values, std::function<void(const std::string&)> pick,
                      LabeledRow*& row) {
        auto* box = new ChoiceBox;
        row = section_->add(new LabeledRow(box));
        box->picked = [&values, pick = std::move(pick)](int index) { pick(values.at(std::size_t(index))); };
        return box;
    }
    // Without a text the row is hidden and its field is not touched, so force has no effect on it
    // then.
    static void show(const FieldRow& row, const std::optional<TextRow>& text, bool force) {
        row.row->setVisible(text.has_value());
        if (!text) return;
        row.row->setTitle(qs(text->title));
        row.field->render(*text, force);
    }

    AgentKind kind_;
    SettingsSection* section_;
    Localizer& localizer_;
    AgentStatusRow* status_;
    FieldRow path_, model_, models_, hosts_, arguments_;
    LabeledRow* localRow_;
    ElidedLabel* localName_;
    KitButton* localChoose_;
    LabeledRow* defaultChoiceRow_;
    ChoiceBox* defaultChoice_;
    LabeledRow* defaultMenuRow_;
    ModelMenuButton* defaultMenu_;
    std::vector<std::string> defaults_;
    LabeledRow* effortRow_ = nullptr;
    ChoiceBox* effort_;
    std::vector<std::string> efforts_;
    LabeledRow* autoAllowRow_;
    ChoiceBox* autoAllow_;
    std::array<NoteLabel*, 2> footnotes_{};
};

SettingsAgentsPane::SettingsAgentsPane(AppModel& model, Localizer& localizer, Desktop& desktop,
                                       FolderChooser& chooser, std::function<Date()> now, QWidget* parent)
    : SettingsPane(parent), model_(model), localizer_(localizer), now_(std::move(now)), settings_(model) {
    auto* form = new SettingsForm;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(form);
    // render looks sections up with at(), which throws for a kind missing here, so a new kind in
    // the view must be added to this list as well.
    for (auto kind :
         {AgentKind::codex, AgentKind::claude, AgentKind::gcode, AgentKind::dsh, AgentKind::opencode})
        agents_[kind] =
            std::make_unique<AgentSectionRows>(*form, kind, settings_, desktop, chooser, localizer);

    // The header stays empty until render sets it, because it has to follow the language.
    auto* usage = usageSection_ = form->addSection();
    budget_ = new ChoiceBox;
    budgetRow_ = usage->add(new LabeledRow(budget_));
    spend_ = new ChoiceBox;
    spendRow_ = usage->add(new LabeledRow(spend_));
    output_ = new ChoiceBox;
    outputRow_ = usage->add(new LabeledRow(output_));
    auto* toggle = new QWidget;
    auto* toggleRow = new QHBoxLayout(toggle);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    fallbackTitle_ = new NoteLabel(TextSize::body, Ink::primary);
    fallback_ = new Toggle;
    toggleRow->addWidget(fallbackTitle_, 1);
    toggleRow->addWidget(fallback_, 0, Qt::AlignVCenter);
    usage->add(toggle);
    fallbackModel_ = new ChoiceBox;
    fallbackModelRow_ = usage->add(new LabeledRow(fallbackModel_));
    fallbackWarning_ = new QWidget;
    auto* warning = new QHBoxLayout(fallbackWarning_);
    warning->setContentsMargins(0, 0, 0, 0);
    auto* triangle = new SymbolLabel(TextSize::label, Ink::warn);
    triangle->render("exclamationmark.triangle", Ink::warn);
    fallbackWarningText_ = new NoteLabel(TextSize::label, Ink::warn);
    warning->addWidget(triangle, 0, Qt::AlignTop);
    warning->addWidget(fallbackWarningText_, 1);
    usage->add(fallbackWarning_);
    usageNote_ = usage->add(new NoteLabel(TextSize::small));

    auto* closing = form->addSection();
    credentials_ = closing->add(new NoteLabel(TextSize::label));
    checkAgain_ = closing->add(new KitButton(KitButton::Style::quiet, {}));

    // The three pickers below take their values from usage_, the copy of the view last drawn.
    // Picking index 2 sends the value of options[2] as it was shown, even if the model has changed
    // since.
    budget_->picked = [this](int index) {
        settings_.setDefaultBudget(usage_.budget.options.at(std::size_t(index)).value);
    };
    spend_->picked = [this](int index) {
        settings_.setDefaultSpend(usage_.spend.options.at(std::size_t(index)).value);
    };
    output_->picked = [this](int index) {
        settings_.setOutputLimit(usage_.outputLimit.options.at(std::size_t(index)).value);
    };
    fallback_->flipped = [this](bool on) { settings_.setFallback(on); };
    fallbackModel_->picked = [this](int index) {
        // The fallback model is optional in the view, so its options are read only while it is
        // there.
        if (usage_.fallbackModel)
            settings_.setFallbackModel(usage_.fallbackModel->options.at(std::size_t(index)).value);
    };
    connect(checkAgain_, &QAbstractButton::clicked, this, [this] { settings_.checkAgain(); });

    // Whether the draft was replaced becomes the force flag of render, and so reaches the text
    // fields.
    settings_.draft.changed = [this](bool replaced) { render(replaced); };
    // follow() is tried only when the settings changed or the connection is cut off. If it returns
    // true, the draft has already drawn the pane through the changed callback above, and a second
    // render is skipped. Other changes, and a follow() that returns false, lead to a plain render.
    observing_ =
        followModel(model_, this, {AppModel::pSettings, AppModel::pHost, AppModel::pMode, AppModel::pLink},
                    [this](const ModelChanges& changes) {
                        // A draft replaced by the model's settings has drawn itself; cut off,
                        // it drops what was not sent.
                        if ((changes.has(AppModel::pSettings) || model_.cutOff()) && settings_.draft.follow())
                            return;
                        render();
                    });
    // The first drawing; until here the rows have no titles or values.
    render();
}

// Defaulted here because AgentSectionRows is complete in this file, which unique_ptr needs in
// order to delete it.
SettingsAgentsPane::~SettingsAgentsPane() = default;

void SettingsAgentsPane::appear() {
    // The draft goes first, so that the forced render draws what it then holds.
    settings_.draft.appear();
    render(true);
}

void SettingsAgentsPane::disappear() {
    settings_.disappear();
}

// Builds a fresh view with the current time and pushes it into every row. Sections are matched by
// kind, not by position, and one that the view leaves out keeps what it last showed.
void SettingsAgentsPane::render(bool force) {
    const auto view = settings_.view(now_(), homeFolder(), localizer_);
    for (const auto& section : view.agents)
        agents_.at(section.kind)->render(section, force, view.why);
    // Stored before the boxes are drawn from it, since the pickers resolve their indexes against
    // usage_. Without this they would send values of an older view.
    usage_ = view.usage;
    const auto& usage = usage_;
    budgetRow_->setTitle(qs(usage.budget.title));
    budget_->render(optionTitles(usage.budget), chosenIndex(usage.budget));
    spendRow_->setTitle(qs(usage.spend.title));
    spend_->render(optionTitles(usage.spend), chosenIndex(usage.spend));
    outputRow_->setTitle(qs(usage.outputLimit.title));
    output_->render(optionTitles(usage.outputLimit), chosenIndex(usage.outputLimit));
    fallbackTitle_->setText(qs(usage.fallbackTitle));
    fallback_->render(usage.fallback);
    // The toggle carries no text of its own; its title is a separate label, so the same words are
    // given to it as its accessible name.
    fallback_->setAccessibleName(qs(usage.fallbackTitle));
    // Box and title are drawn only while there is a fallback model; otherwise the row is just
    // hidden.
    fallbackModelRow_->setVisible(usage.fallbackModel.has_value());
    if (usage.fallbackModel) {
        fallbackModelRow_->setTitle(qs(usage.fallbackModel->title));
        fallbackModel_->render(optionTitles(*usage.fallbackModel), chosenIndex(*usage.fallbackModel));
    }
    fallbackWarning_->setVisible(usage.fallbackWarning.has_value());
    fallbackWarningText_->setText(qs(usage.fallbackWarning.value_or("")));
    usageNote_->setText(qs(usage.footnote));
    // These fixed texts are translated on every render, which is why a language change needs
    // nothing but a render.
    usageSection_->setHeader(qs(localizer_.tr(Loc("Usage"))));
    credentials_->setText(
        qs(localizer_.tr(Loc("Fern Bright starts the agent you installed and talks to it locally. It "
                             "never asks for, reads or stores model credentials; sign in with the "
                             "agent's own tools."))));
    checkAgain_->setText(qs(localizer_.tr(Loc("Check Again"))));
    // The same reason that holds the agents' controls holds the shared ones, including the
    // fallback model's box while its row is hidden.
    holdControls({budget_, spend_, output_, fallback_, fallbackModel_, checkAgain_}, view.why);
}

void SettingsAgentsPane::changeEvent(QEvent* event) {
    // Not forced, unlike the render in appear: only the language is new, not the draft.
    if (event->type() == QEvent::LanguageChange) render();
    SettingsPane::changeEvent(event);
}

} // namespace fb
