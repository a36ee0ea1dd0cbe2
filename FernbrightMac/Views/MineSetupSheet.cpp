#include "MineSetupSheet.hpp"

#include "Buttons.hpp"
#include "ComposerFields.hpp"
#include "Containers.hpp"
#include "ElidedLabel.hpp"
#include "Flow.hpp"
#include "Marks.hpp"
#include "MineTeamBox.hpp"
#include "SetupMenuButton.hpp"
#include "StyledText.hpp"
#include "SymbolButton.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include "Follow.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>

namespace fb {

namespace {

/// The widths of the team table's fixed columns: role, agent, effort, budget and the remove button.
constexpr int roleWidth = 72, agentWidth = 164, effortWidth = 96, budgetWidth = 112, removeWidth = 24;

QHBoxLayout* tableLine(QWidget* row, int height) {
    row->setFixedHeight(height);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(16, 0, 16, 0);
    line->setSpacing(8);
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
    explicit SeatRowWidget(MineSetup& setup) : setup_(setup) {
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        auto* row = new QWidget;
        auto* line = tableLine(row, 46);
        role_ = plainLabel({}, 13, QFont::Medium);
        role_->setFixedWidth(roleWidth);
        auto edit = [this](const SetupItem& item) { setup_.edit(index_, item.edit); };
        auto pick = [this](const std::string& name) {
            setup_.edit(index_, {SeatEdit::Kind::model, AgentKind::mock, name, 0});
        };
        agent_ = new SetupMenuButton(SetupMenuButton::Look::cell, edit);
        fixWidth(agent_, agentWidth);
        model_ = new SetupMenuButton(SetupMenuButton::Look::cell, edit, pick);
        field_ = new QLineEdit;
        field_->setFrame(false);
        field_->setFont(Theme::shared().font(12));
        field_->setTextMargins(8, 0, 8, 0);
        seeThrough(*field_);
        fieldFrame_ = new FieldFrame(field_, 7, false, false);
        fieldFrame_->setFixedHeight(28);
        connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
            setup_.edit(index_, {SeatEdit::Kind::model, AgentKind::mock, text.toStdString(), 0});
        });
        effort_ = new SetupMenuButton(SetupMenuButton::Look::cell, edit);
        fixWidth(effort_, effortWidth);
        budget_ = new SetupMenuButton(SetupMenuButton::Look::cell, edit);
        fixWidth(budget_, budgetWidth);
        auto* removeBox = new QWidget;
        removeBox->setFixedSize(removeWidth, removeWidth);
        remove_ = new SymbolButton("minus.circle", 13, Ink::secondary, removeBox);
        remove_->setFrame(removeWidth);
        remove_->setGeometry(0, 0, removeWidth, removeWidth);
        connect(remove_, &QAbstractButton::clicked, this, [this] { setup_.remove(index_); });
        line->addWidget(role_);
        line->addWidget(agent_);
        line->addWidget(model_, 1);
        line->addWidget(fieldFrame_, 1);
        line->addWidget(effort_);
        line->addWidget(budget_);
        line->addWidget(removeBox);
        stack->addWidget(row);
        stack->addWidget(new Hairline);
    }

    void present(std::size_t index, const SetupSeatRow& row) {
        index_ = index;
        role_->setText(qs(row.role));
        setPlainToolTip(role_, qs(row.roleHelp));
        agent_->present(row.agent);
        model_->setVisible(!row.model.field);
        fieldFrame_->setVisible(row.model.field);
        if (row.model.field) {
            field_->setPlaceholderText(qs(row.model.text));
            field_->setAccessibleName(qs(row.model.accessibility));
            showText(*field_, row.modelText);
        } else {
            model_->present(row.model);
        }
        effort_->present(row.effort);
        budget_->present(row.budget);
        remove_->setVisible(row.removable);
        remove_->setAccessibleName(qs(row.removeAccessibility));
    }

private:
    MineSetup& setup_;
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
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(760);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(20, 20, 20, 20);
    stack->setSpacing(16);

    auto* header = new QVBoxLayout;
    header->setSpacing(4);
    title_ = plainLabel({}, 17, QFont::DemiBold);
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

    auto choose = [this](const SetupItem& item) {
        if (item.project) setup_.chooseProject(*item.project);
    };
    project_ = new SetupMenuButton(SetupMenuButton::Look::chip, choose);
    reports_ = new SetupMenuButton(SetupMenuButton::Look::chip,
                                   [this](const SetupItem& item) { setup_.setMinutes(item.minutes); });
    access_ = new SetupMenuButton(SetupMenuButton::Look::chip,
                                  [this](const SetupItem& item) { setup_.setAccess(item.access); });
    auto* choices = new QWidget;
    auto* flow = new Flow(10, choices);
    for (auto* chip : {project_, reports_, access_})
        flow->addWidget(chip);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    choices->setSizePolicy(policy);
    stack->addWidget(choices);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(10);
    problemLine_ = new QWidget;
    auto* problem = new QHBoxLayout(problemLine_);
    problem->setContentsMargins(0, 0, 0, 0);
    problem->setSpacing(6);
    auto* warning = new InkLabel(symbolText("exclamationmark.triangle"),
                                 [] { return Theme::shared().color(Palette::warn); });
    warning->setFont(Theme::shared().symbolFont(12));
    problemText_ = new StyledText;
    problem->addWidget(warning, 0, Qt::AlignTop);
    problem->addWidget(problemText_, 1);
    footer->addWidget(problemLine_, 1, Qt::AlignVCenter);
    footer->addSpacing(8);
    // Keeps the buttons at the trailing edge while the problem line is hidden.
    footer->addStretch(0);
    cancel_ = new KitButton(KitButton::Style::quiet, {});
    start_ = new KitButton(KitButton::Style::primary, {});
    start_->setTint(Palette::accent);
    start_->setKeys("Ctrl+\u21A9");
    footer->addWidget(cancel_, 0, Qt::AlignVCenter);
    footer->addWidget(start_, 0, Qt::AlignVCenter);
    stack->addLayout(footer);
    connect(cancel_, &QAbstractButton::clicked, this, &MineSetupSheet::reject);
    connect(start_, &QAbstractButton::clicked, this, [this] { setup_.start(); });
    for (auto keys : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, [this] {
            if (start_->isEnabled()) setup_.start();
        });

    following_ = setup_.observe([this] { refresh(); });
    observing_ = followModel(
        model_, this, {AppModel::pProjects, AppModel::pDraftProject, AppModel::pSettings, AppModel::pHost},
        [this] { refresh(); });
    // The seats before the first showing, so that the window is placed at its full size.
    setup_.shown();
    translate();
}

MineSetupSheet::~MineSetupSheet() = default;

QWidget* MineSetupSheet::table() {
    auto* box = new TeamBox;
    auto* rows = box->rows();
    auto* header = new QWidget;
    auto* line = tableLine(header, 30);
    const std::array<int, 5> widths{roleWidth, agentWidth, 0, effortWidth, budgetWidth};
    for (std::size_t i = 0; i < headers_.size(); ++i) {
        headers_[i] = secondaryLabel(11, QFont::DemiBold);
        if (widths[i] > 0) headers_[i]->setFixedWidth(widths[i]);
        line->addWidget(headers_[i], widths[i] > 0 ? 0 : 1);
    }
    line->addSpacing(removeWidth);
    rows->addWidget(header);
    rows->addWidget(new Hairline);
    rows_ = std::make_unique<KeyedRows>(*rows, 2);

    auto* footer = new QWidget;
    auto* bottom = tableLine(footer, 44);
    bottom->setSpacing(10);
    addMiner_ = new KitButton(KitButton::Style::chip, {}, "plus");
    connect(addMiner_, &QAbstractButton::clicked, this, [this] { setup_.addMiner(); });
    minersNote_ = new ElidedLabel(Theme::shared().font(11), Ink::secondary);
    bottom->addWidget(addMiner_);
    bottom->addWidget(minersNote_, 1);
    rows->addWidget(footer);
    return box;
}

QString MineSetupSheet::problem() const {
    return problemLine_->isHidden() ? QString() : problemText_->text();
}

void MineSetupSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    prompt_->setFocus();
}

void MineSetupSheet::reject() {
    setup_.cancel();
    QDialog::reject();
}

void MineSetupSheet::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) translate();
    QDialog::changeEvent(event);
}

void MineSetupSheet::translate() {
    title_->setText(qs(fb::tr("New Mine Group")));
    explanation_->setPlain(
        qs(fb::tr("A lead designs the task, a foreman hands it out, miners work on it side by "
                  "side, and the lead reviews what they made. The group goes round until the "
                  "lead approves and you pass the result.")),
        Theme::shared().font(13), Ink::secondary);
    prompt_->setPlaceholderText(
        qs(fb::tr("Describe the task, what done looks like, and anything it should not touch.")));
    const std::array<const char*, 5> names{"Role", "Agent", "Model", "Effort", "Budget"};
    for (std::size_t i = 0; i < names.size(); ++i)
        headers_[i]->setText(qs(fb::tr(names[i])));
    addMiner_->setText(menuText(qs(fb::tr("Add Miner"))));
    addMiner_->updateGeometry();
    cancel_->setText(menuText(qs(fb::tr("Cancel"))));
    start_->setText(menuText(qs(fb::tr("Start Mining"))));
    cancel_->updateGeometry();
    start_->updateGeometry();
    refresh();
}

void MineSetupSheet::refresh() {
    const auto view = mineSetupView(setup_);
    {
        auto pass = rows_->pass();
        for (std::size_t i = 0; i < view.rows.size(); ++i)
            pass.row<SeatRowWidget>(std::to_string(i), [this] { return new SeatRowWidget(setup_); })
                .present(i, view.rows[i]);
    }
    addMiner_->setEnabled(view.canAddMiner);
    minersNote_->setText(qs(view.minersNote));
    project_->present(view.project);
    reports_->present(view.reports);
    access_->present(view.access);
    problemLine_->setVisible(view.problem.has_value());
    if (view.problem) problemText_->setPlain(qs(*view.problem), Theme::shared().font(12), Ink::secondary);
    start_->setEnabled(view.canStart);
    // The sheet's height follows its content.
    fitWindowToContent(*this);
}

} // namespace fb
