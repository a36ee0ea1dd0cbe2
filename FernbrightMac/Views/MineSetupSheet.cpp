/*
 * The sheet's widgets are built once, and from then on changes run in a loop. A control calls
 * `setup_`, the subscription to `setup_` calls `render`, and `render` takes a fresh view from
 * `mineSetupView` and writes it into the widgets. A seat row keeps no seat data but its index,
 * which it sends along with each edit. Texts that depend only on the language are set in
 * `retranslate`, so a language change runs both functions.
 */
#include "MineSetupSheet.hpp"

#include "CardKey.hpp"
#include "Chip.hpp"
#include "Containers.hpp"
#include "ElidedLabel.hpp"
#include "FieldFrame.hpp"
#include "Flow.hpp"
#include "Follow.hpp"
#include "Hairline.hpp"
#include "InkLabel.hpp"
#include "KitButton.hpp"
#include "PromptEdit.hpp"
#include "SetupChoiceChip.hpp"
#include "SetupMenuButton.hpp"
#include "StyledText.hpp"
#include "SymbolButton.hpp"
#include "TeamBox.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

namespace fb {

namespace {

/// The widths of the team table's fixed columns: role, agent, effort, budget and the remove button.
constexpr int roleWidth = 72, agentWidth = 164, effortWidth = 96, budgetWidth = 112, removeWidth = 24;

// The header and the seat rows take their margins and spacing from here, which keeps their columns
// in line. The layout belongs to `row`.
QHBoxLayout* tableLine(QWidget* row, int height) {
    row->setFixedHeight(height);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(Space::xl, 0, Space::xl, 0);
    line->setSpacing(Space::s);
    return line;
}

/// A cell of one of the table's fixed columns.
void fixWidth(QWidget* cell, int width) {
    cell->setFixedWidth(width);
    cell->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

} // namespace

/// One seat: its role, then agent, model, effort and budget, and a miner's remove button; a hairline
/// under it.
class MineSetupSheet::SeatRowWidget : public QWidget {
public:
    /// `edit` changes the seat at the row's index, `remove` removes it.
    SeatRowWidget(std::function<void(std::size_t, const SeatEdit&)> edit,
                  std::function<void(std::size_t)> remove)
        : edit_(std::move(edit)) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        auto* row = new QWidget;
        auto* line = tableLine(row, 46);
        role_ = plainLabel({}, TextSize::body, QFont::Medium);
        role_->setFixedWidth(roleWidth);
        // The index is read when the item is chosen, not when the row is built, because `render`
        // may give the row another index. The item itself carries the edit to make.
        auto choose = [this](const SetupItem& item) { edit_(index_, item.edit); };
        // A model edit carries the name; its agent and number are the same constants for every
        // seat, whatever agent the row shows.
        auto pick = [this](const std::string& name) {
            edit_(index_, {SeatEdit::Kind::model, AgentKind::mock, name, 0});
        };
        agent_ = new SetupMenuButton(choose);
        fixWidth(agent_, agentWidth);
        model_ = new SetupMenuButton(choose, pick);
        field_ = new QLineEdit;
        field_->setFrame(false);
        field_->setFont(Theme::shared().font(TextSize::label));
        field_->setTextMargins(8, 0, 8, 0);
        seeThrough(*field_);
        fieldFrame_ = new FieldFrame(field_, 7, false, false);
        fieldFrame_->setFixedHeight(28);
        // `textEdited` fires for the user's typing but not for text set by code, so showing the
        // model's text in `render` does not come back as an edit.
        connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
            edit_(index_, {SeatEdit::Kind::model, AgentKind::mock, text.toStdString(), 0});
        });
        effort_ = new SetupMenuButton(choose);
        fixWidth(effort_, effortWidth);
        budget_ = new SetupMenuButton(choose);
        fixWidth(budget_, budgetWidth);
        // The box keeps its width while the button inside it is hidden, so seats that can't be
        // removed still line up with the others. The button is placed by `setGeometry`, as the box
        // has no layout.
        auto* removeBox = new QWidget;
        removeBox->setFixedSize(removeWidth, removeWidth);
        remove_ = new SymbolButton("minus.circle", TextSize::body, Ink::secondary, removeBox);
        remove_->setFrame(removeWidth);
        remove_->setGeometry(0, 0, removeWidth, removeWidth);
        connect(remove_, &QAbstractButton::clicked, this,
                [this, remove = std::move(remove)] { remove(index_); });
        line->addWidget(role_);
        line->addWidget(agent_);
        // The menu and the text field share the model column. `render` shows exactly one of them,
        // and that one takes all the free width.
        line->addWidget(model_, 1);
        line->addWidget(fieldFrame_, 1);
        line->addWidget(effort_);
        line->addWidget(budget_);
        line->addWidget(removeBox);
        stack->addWidget(row);
        stack->addWidget(new Hairline);
    }

    void render(std::size_t index, const SetupSeatRow& row) {
        // The callbacks above send this index, so it must be the seat's current position in the
        // setup.
        index_ = index;
        role_->setText(qs(row.role));
        setPlainToolTip(role_, qs(row.roleHelp));
        agent_->render(row.agent);
        model_->setVisible(!row.model.field);
        fieldFrame_->setVisible(row.model.field);
        // Only the control that is shown gets filled. In the field, `row.model.text` is the
        // placeholder and `row.modelText` the content.
        if (row.model.field) {
            field_->setPlaceholderText(qs(row.model.text));
            field_->setAccessibleName(qs(row.model.accessibility));
            showText(*field_, row.modelText);
        } else {
            model_->render(row.model);
        }
        effort_->render(row.effort);
        budget_->render(row.budget);
        remove_->setVisible(row.removable);
        remove_->setAccessibleName(qs(row.removeAccessibility));
    }

private:
    std::function<void(std::size_t, const SeatEdit&)> edit_;
    std::size_t index_ = 0;
    QLabel* role_;
    SetupMenuButton* agent_;
    SetupMenuButton* model_;
    QLineEdit* field_;
    FieldFrame* fieldFrame_;
    SetupMenuButton* effort_;
    SetupMenuButton* budget_;
    SymbolButton* remove_;
};

MineSetupSheet::MineSetupSheet(AppModel& model, KeyValueStore& defaults, QWidget* parent)
    : QDialog(parent), model_(model), setup_(model, defaults) {
    // The sheet deletes itself once closed, so it has to be created with `new`, and what `setup()`
    // or `prompt()` returned must not be used afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(760);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
    stack->setSpacing(Space::xl);

    auto* header = new QVBoxLayout;
    header->setSpacing(Space::xxs);
    title_ = plainLabel({}, TextSize::sheetTitle, QFont::DemiBold);
    explanation_ = new StyledText;
    explanation_->setFixedWidth(720);
    header->addWidget(title_);
    header->addWidget(explanation_);
    stack->addLayout(header);

    prompt_ = new PromptEdit(4, 9, 12);
    connect(prompt_, &QPlainTextEdit::textChanged, this,
            [this] { setup_.setPrompt(prompt_->toPlainText().toStdString()); });
    stack->addWidget(new FieldFrame(prompt_, 12, true, true));
    stack->addWidget(table());

    // An item without a project changes nothing, while the items of the other two chips are
    // applied as they are.
    auto choose = [this](const SetupItem& item) {
        if (item.project) setup_.chooseProject(*item.project);
    };
    project_ = new SetupChoiceChip(choose);
    reports_ = new SetupChoiceChip([this](const SetupItem& item) { setup_.setMinutes(item.minutes); });
    access_ = new SetupChoiceChip([this](const SetupItem& item) { setup_.setAccess(item.access); });
    auto* choices = new QWidget;
    auto* flow = new Flow(Space::m, choices);
    for (auto* chip : {project_, reports_, access_})
        flow->addWidget(chip);
    // The height of the chips' box follows from its width, and the policy says so to the layout
    // around it.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    choices->setSizePolicy(policy);
    stack->addWidget(choices);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(Space::m);
    problemLine_ = new QWidget;
    auto* problem = new QHBoxLayout(problemLine_);
    problem->setContentsMargins(0, 0, 0, 0);
    problem->setSpacing(Space::xs);
    auto* warning = new InkLabel(symbolText("exclamationmark.triangle"),
                                 [] { return Theme::shared().color(Palette::warn); });
    warning->setFont(Theme::shared().symbolFont(TextSize::label));
    problemText_ = new StyledText;
    problem->addWidget(warning, 0, Qt::AlignTop);
    problem->addWidget(problemText_, 1);
    footer->addWidget(problemLine_, 1, Qt::AlignVCenter);
    footer->addSpacing(Space::s);
    // Keeps the buttons at the trailing edge while the problem line is hidden.
    footer->addStretch(0);
    cancel_ = new KitButton(KitButton::Style::quiet, {});
    start_ = new KitButton(KitButton::Style::primary, {});
    start_->setTint(Palette::accent);
    start_->setKeys(returnKeys);
    footer->addWidget(cancel_, 0, Qt::AlignVCenter);
    footer->addWidget(start_, 0, Qt::AlignVCenter);
    stack->addLayout(footer);
    // `reject` is virtual, so the button takes the same way out as Escape and also cancels the
    // setup.
    connect(cancel_, &QAbstractButton::clicked, this, &MineSetupSheet::reject);
    connect(start_, &QAbstractButton::clicked, this, [this] { setup_.start(); });
    // Qt tells the Return key from the Enter key of the number pad, so each needs its own
    // shortcut.
    for (auto keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [this] {
            // The shortcut belongs to the sheet, not to the button, and would fire while the
            // button is off. The test holds it to the same `canStart` that `render` applied to the
            // button.
            if (start_->isEnabled()) setup_.start();
        });

    // Both subscriptions are members, declared after `setup_` and so destroyed before it. The app
    // model is followed for the listed properties alone.
    followingSetup_ = followModel(setup_, this, [this] { render(); });
    followingModel_ = followModel(
        model_, this,
        {AppModel::pProjects, AppModel::pDraftProject, AppModel::pSettings, AppModel::pHost, AppModel::pLink},
        [this] { render(); });
    // The seats before the first showing, so that the window is placed at its full size.
    setup_.shown();
    // The fixed texts come first because `render` ends by fitting the window to its content, and
    // they are part of that content.
    retranslate();
    render();
}

MineSetupSheet::~MineSetupSheet() = default;

QWidget* MineSetupSheet::table() {
    auto* box = new TeamBox;
    auto* rows = box->rows();
    auto* header = new QWidget;
    auto* line = tableLine(header, 30);
    // A width of 0 marks the model column, which gets the stretch instead of a fixed width, as the
    // model controls in the seat rows do.
    const std::array<int, 5> widths{roleWidth, agentWidth, 0, effortWidth, budgetWidth};
    for (std::size_t i = 0; i < headers_.size(); ++i) {
        headers_[i] = secondaryLabel(TextSize::small, QFont::DemiBold);
        if (widths[i] > 0) headers_[i]->setFixedWidth(widths[i]);
        line->addWidget(headers_[i], widths[i] > 0 ? 0 : 1);
    }
    // Stands in for the remove button's column, which has no heading.
    line->addSpacing(removeWidth);
    rows->addWidget(header);
    rows->addWidget(new Hairline);
    // The 2 equals the number of widgets placed above the seats so far, the header and its
    // hairline. Adding another one above them means changing it too.
    rows_ = std::make_unique<KeyedRows>(*rows, 2);

    auto* footer = new QWidget;
    auto* bottom = tableLine(footer, 44);
    bottom->setSpacing(Space::m);
    addMiner_ = new Chip({}, "plus");
    connect(addMiner_, &QAbstractButton::clicked, this, [this] { setup_.addMiner(); });
    minersNote_ = new ElidedLabel(Theme::shared().font(TextSize::small), Ink::secondary);
    bottom->addWidget(addMiner_);
    bottom->addWidget(minersNote_, 1);
    rows->addWidget(footer);
    return box;
}

QString MineSetupSheet::problem() const {
    // `isHidden` tells whether the line itself was hidden, so the text can be read even before the
    // sheet is on screen, when `isVisible` would still be false.
    return problemLine_->isHidden() ? QString() : problemText_->text();
}

void MineSetupSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    prompt_->setFocus();
}

void MineSetupSheet::reject() {
    // The setup is cancelled first, since the base call closes the sheet and so starts its
    // deletion.
    setup_.cancel();
    QDialog::reject();
}

void MineSetupSheet::changeEvent(QEvent* event) {
    // The rendered view holds texts too, so it is taken anew, and the window is fitted to the new
    // lengths.
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        render();
    }
    QDialog::changeEvent(event);
}

void MineSetupSheet::retranslate() {
    title_->setText(qs(fb::tr("New Mine Group")));
    explanation_->setPlain(
        qs(fb::tr("A lead designs the task, a foreman hands it out, miners work on it side by "
                  "side, and the lead reviews what they made. The group goes round until the "
                  "lead approves and you pass the result.")),
        Theme::shared().font(TextSize::body), Ink::secondary);
    prompt_->setPlaceholderText(
        qs(fb::tr("Describe the task, what done looks like, and anything it should not touch.")));
    // The order must match the columns in `table`, as the texts are assigned by index.
    const std::array<const char*, 5> names{"Role", "Agent", "Model", "Effort", "Budget"};
    for (std::size_t i = 0; i < names.size(); ++i)
        headers_[i]->setText(qs(fb::tr(names[i])));
    addMiner_->setText(menuText(qs(fb::tr("Add Miner"))));
    // A new language changes the width of the text, so the layout is told to ask for the size
    // again. The same goes for the two buttons below.
    addMiner_->updateGeometry();
    cancel_->setText(menuText(qs(fb::tr("Cancel"))));
    start_->setText(menuText(qs(fb::tr("Start Mining"))));
    cancel_->updateGeometry();
    start_->updateGeometry();
}

void MineSetupSheet::render() {
    const auto view = mineSetupView(setup_);
    {
        // The pass is confined to this block, so it has ended before the window is fitted to the
        // rows.
        auto pass = rows_->pass();
        for (std::size_t i = 0; i < view.rows.size(); ++i)
            pass.row<SeatRowWidget>(
                    std::to_string(i),
                    [this] {
                        return new SeatRowWidget(
                            [this](std::size_t seat, const SeatEdit& edit) { setup_.edit(seat, edit); },
                            [this](std::size_t seat) { setup_.remove(seat); });
                    })
                .render(i, view.rows[i]);
    }
    addMiner_->setEnabled(view.canAddMiner);
    minersNote_->setText(qs(view.minersNote));
    project_->render(view.project);
    reports_->render(view.reports);
    access_->render(view.access);
    // A hidden line keeps its last text, so `problem()` checks the line before it reads the text.
    problemLine_->setVisible(view.problem.has_value());
    if (view.problem)
        problemText_->setPlain(qs(*view.problem), Theme::shared().font(TextSize::label), Ink::secondary);
    start_->setEnabled(view.canStart);
    // The sheet's height follows its content.
    fitWindowToContent(*this);
}

} // namespace fb
