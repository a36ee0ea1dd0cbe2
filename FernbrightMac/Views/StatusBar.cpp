#include "StatusBar.hpp"

#include "ElidedLabel.hpp"
#include "FooterLine.hpp"
#include "Hairline.hpp"
#include "Text.hpp"
#include "Theme.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace fb {

namespace {

QWidget* rule() {
    auto* line = new Hairline(true);
    line->setFixedHeight(12);
    return line;
}

QLabel* quiet(bool mono = false) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::shared().font(TextSize::small, QFont::Normal, mono));
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(Space::xxl, 0, Space::xxl, 0);
    row->setSpacing(Space::l);
    auto* engineItem = new QHBoxLayout;
    engineItem->setSpacing(Space::xs);
    dot_ = new StatusDot(6);
    engine_ = new ElidedLabel(Theme::shared().font(TextSize::small), Ink::secondary);
    // Where the service runs and whether it answers reads whole; the agents' details and names give way.
    engine_->setKeepsWidth(true);
    engineItem->addWidget(dot_);
    engineItem->addWidget(engine_);
    row->addLayout(engineItem);
    row->addWidget(rule());
    for (std::size_t i = 0; i < allCases<AgentKind>().size(); ++i) {
        auto* item = new QHBoxLayout;
        item->setSpacing(Space::xxs);
        auto* symbol = new ElidedLabel(Theme::shared().symbolFont(8, QFont::Bold));
        symbol->setKeepsWidth(true);
        // An agent's name stays whole; its detail gives way before the counts, and its tooltip says it.
        auto* name = new ElidedLabel(Theme::shared().font(TextSize::small), Ink::secondary);
        name->setKeepsWidth(true);
        auto* detail = new ElidedLabel(Theme::shared().font(TextSize::small), Ink::secondary);
        item->addWidget(symbol);
        item->addWidget(name);
        item->addWidget(detail);
        row->addLayout(item);
        agents_.push_back({symbol, name, detail});
    }
    row->addWidget(rule());
    counts_ = new ElidedLabel(Theme::shared().font(TextSize::small), Ink::secondary);
    counts_->setKeepsWidth(true);
    row->addWidget(counts_, 1);
    phonesRule_ = rule();
    phones_ = quiet();
    row->addWidget(phonesRule_);
    row->addWidget(phones_);
    row->addSpacing(Space::s);
    sync_ = quiet(true);
    row->addWidget(sync_);
    folderRule_ = rule();
    folder_ = new QPushButton;
    folder_->setFlat(true);
    folder_->setFont(Theme::shared().font(TextSize::small));
    folder_->setStyleSheet("QPushButton { border: none; padding: 0; color: palette(placeholder-text); }");
    row->addWidget(folderRule_);
    row->addWidget(folder_);
    connect(folder_, &QPushButton::clicked, this, [this] {
        if (view_.folder && showFolder) showFolder(*view_.folder);
    });
    setFixedHeight(28);
    retranslate();
}

void StatusBar::render(const StatusBarView& view) {
    if (drawn_ && view == view_) return;
    drawn_ = true;
    view_ = view;
    dot_->setInk(view_.dot);
    engine_->setText(qs(view_.engine));
    setPlainToolTip(engine_, qs(view_.engine));
    for (std::size_t i = 0; i < agents_.size(); ++i) {
        const auto& item = view_.agents[i];
        const auto& labels = agents_[i];
        labels.symbol->set(symbolText(item.symbol), item.ink);
        labels.detail->setText(qs(item.detail));
        for (auto* label : {labels.symbol, labels.name, labels.detail})
            setPlainToolTip(label, qs(item.help));
    }
    counts_->setText(qs(view_.counts));
    phones_->setText(qs(view_.phones.value_or("")));
    sync_->setText(qs(view_.sync));
    folder_->setText(menuText(qs(view_.shownFolder)));
    fit();
}

void StatusBar::retranslate() {
    phones_->setToolTip(qs(fb::tr("Paired phones with an open connection")));
    sync_->setToolTip(qs(fb::tr("The Host's change counter at the last sync")));
    folder_->setToolTip(qs(fb::tr("Show the Host's data folder in Finder")));
}

bool StatusBar::showsFolder() const {
    return !folder_->isHidden();
}

void StatusBar::giveWay(Room room) {
    // A detail's tooltip and its symbol still tell it when it makes way for the names.
    for (std::size_t i = 0; i < std::min(agents_.size(), view_.agents.size()); ++i) {
        const auto& item = view_.agents[i];
        agents_[i].name->setText(qs(room >= Room::shortNames ? item.shortName : item.name));
        agents_[i].name->setVisible(room != Room::symbols);
        agents_[i].detail->setVisible(room == Room::whole && !item.detail.empty());
        // A symbol alone says in its tooltip whose it is.
        auto help = item.help;
        if (room == Room::symbols) help = help.empty() ? item.name : item.name + "\n" + help;
        setPlainToolTip(agents_[i].symbol, qs(help));
    }
}

void StatusBar::remeasure() {
    // The items' own rows keep their measures until told.
    for (int i = 0; i < layout()->count(); ++i)
        if (auto* item = layout()->itemAt(i)->layout()) item->invalidate();
    layout()->invalidate();
}

bool StatusBar::tooWide() {
    remeasure();
    // Natural widths: an agent's detail shows whole or not at all.
    return layout()->sizeHint().width() > width();
}

void StatusBar::fit() {
    phonesRule_->setVisible(view_.phones.has_value());
    phones_->setVisible(view_.phones.has_value());
    giveWay(Room::whole);
    folderRule_->hide();
    folder_->hide();
    if (view_.folder) {
        // The variant with the folder when its natural width fits, else the one without.
        remeasure();
        const int without = layout()->sizeHint().width();
        const int with = without + 2 * layout()->spacing() + 1 + folder_->sizeHint().width();
        const bool fits = with <= width();
        folderRule_->setVisible(fits);
        folder_->setVisible(fits);
    }
    if (!tooWide()) return;
    // The folder goes before anything else gives way.
    folderRule_->hide();
    folder_->hide();
    for (auto room : {Room::names, Room::shortNames, Room::symbols}) {
        giveWay(room);
        if (!tooWide()) return;
    }
}

void StatusBar::resizeEvent(QResizeEvent* event) {
    fit();
    QWidget::resizeEvent(event);
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::shared().color(Palette::side));
}

void StatusBar::changeEvent(QEvent* event) {
    // The view's own texts come translated with it; the workbench draws it again.
    if (event->type() == QEvent::LanguageChange) retranslate();
    QWidget::changeEvent(event);
}

} // namespace fb
