#include "SettingsForm.hpp"

#include "Panel.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace fb {

namespace {

constexpr int rowInset = Space::l;
constexpr int rowPadding = 9;

/// The rounded box behind a section's rows, with a hairline between each two shown rows.
class SectionBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        const auto& theme = Theme::shared();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintPanel(painter, rect(), 8, theme.color(Palette::raise), theme.color(Palette::line));
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(theme.color(Palette::line));
        bool first = true;
        for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible()) continue;
            if (!first) {
                const int y = child->geometry().top() - rowPadding;
                painter.drawLine(rowInset, y, width() - rowInset, y);
            }
            first = false;
        }
    }
};

} // namespace

SettingsSection::SettingsSection(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Space::xs);
    header_ = plainLabel({}, TextSize::body, QFont::DemiBold);
    header_->setContentsMargins(Space::xxs, 0, 0, 0);
    header_->hide();
    box_ = new SectionBox;
    rows_ = new QVBoxLayout(box_);
    rows_->setContentsMargins(rowInset, rowPadding, rowInset, rowPadding);
    rows_->setSpacing(2 * rowPadding + 1);
    column->addWidget(header_);
    column->addWidget(box_);
}

void SettingsSection::setHeader(const QString& header) {
    header_->setText(header);
    header_->setVisible(!header.isEmpty());
}

void SettingsSection::addRow(QWidget* row) {
    rows_->addWidget(row);
}

SettingsForm::SettingsForm(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    stack_ = new QVBoxLayout(content);
    stack_->setContentsMargins(Space::xxl, Space::xxl, Space::xxl, Space::xxl);
    stack_->setSpacing(18);
    stack_->addStretch(1);
    setWidget(content);
}

SettingsSection* SettingsForm::addSection(const QString& header) {
    auto* section = new SettingsSection;
    section->setHeader(header);
    stack_->insertWidget(stack_->count() - 1, section);
    return section;
}

LabeledRow::LabeledRow(QWidget* control, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(Space::l);
    title_ = plainLabel({}, 13);
    title_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    controls_ = new QHBoxLayout;
    controls_->setSpacing(Space::s);
    controls_->addWidget(control, 1);
    row->addWidget(title_);
    row->addLayout(controls_, 1);
}

void LabeledRow::setTitle(const QString& title) {
    title_->setText(title);
}

QString LabeledRow::title() const {
    return title_->text();
}

void LabeledRow::addControl(QWidget* control) {
    controls_->addWidget(control);
}

void holdControls(std::initializer_list<QWidget*> controls, const std::optional<std::string>& why) {
    for (auto* control : controls) {
        control->setEnabled(!why);
        setPlainToolTip(control, qs(why.value_or("")));
    }
}

} // namespace fb
