#include "gui/TProductRowPanel.h"

#include "server/ProductScan.h"

#include <QComboBox>
#include <QLabel>

namespace pelorin::gui {

namespace {

// Product names and news come from the server: plain text, never HTML.
QLabel* rowLabel(QWidget* parent, const QString& text, int x, const QString& extraStyle) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->move(x, 4);
    label->setStyleSheet("background: transparent; border: none; font-family: Tahoma; "
                         "font-size: 11.9px;" +
                         extraStyle);
    // Comes after the style sheet, because the font decides how much room the text needs.
    label->adjustSize();
    return label;
}

// The two columns: the first starts at x 10, y 138, the second 30 lower.
QPoint rowPosition(server::RowPlace place) {
    const int x = place.column == 0 ? 10 : 380;
    const int top = place.column == 0 ? 138 : 168;
    return {x, top + place.line * (TProductRowPanel::RowHeight + TProductRowPanel::RowGap)};
}

} // namespace

TProductRowPanel::TProductRowPanel(QWidget* parent, int index, const server::RowModel& row)
    : QFrame(parent) {
    setObjectName("productRow");
    setGeometry(QRect(rowPosition(row.place), QSize(RowWidth, RowHeight)));
    lName =
        rowLabel(this, QString::fromStdString(row.name), 8, "font-weight: bold; color: #606060;");
    lName->resize(RowWidth - 8, lName->height());
    lInfo = rowLabel(this, "...", SelectorX, {});
    lInfo->hide();
    if (row.newMarkerX > 0)
        newMarker = rowLabel(this, "NEW!", row.newMarkerX, "font-weight: bold; color: #800000;");
    if (!row.hasSelector) {
        statusLabel = rowLabel(this, QString::fromStdString(row.statusText), SelectorX, {});
    } else {
        lSelect = new QComboBox(this);
        lSelect->setGeometry(SelectorX, 4, 120, 16);
        lSelect->setStyleSheet("font-family: Tahoma; font-size: 11.9px;");
        lSelect->setProperty("tag", index);
        const QString product = QString::fromStdString(row.name);
        lSelect->setAccessibleName(product + ": action");
        lSelect->setAccessibleDescription("What Start Installation does with " + product);
        lName->setBuddy(lSelect); // the label relation a screen reader reads
        for (const model::RowAction item : row.items)
            lSelect->addItem(QString::fromUtf8(model::RowActionText(item)));
        lSelect->setCurrentIndex(0);
        connect(lSelect, &QComboBox::currentIndexChanged, this,
                [this, index](int item) { emit actionChosen(index, item); });
    }
    // The packages' names come from the manifest: escaped, since a tooltip
    // that looks like markup would be drawn as markup. A line a package: the
    // tooltip would otherwise break its names at their hyphens.
    if (!row.toolTip.empty())
        setToolTip("<p style='white-space:pre'>" +
                   QString::fromStdString(row.toolTip).toHtmlEscaped() + "</p>");
    SetRowStyle(row.style);
}

void TProductRowPanel::SetRowStyle(model::RowStyle style) {
    style_ = style;
    QString fill;
    switch (style) {
    case model::RowStyle::Done:
        fill = "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #e0ffe0, stop:1 #20ff20)";
        break;
    case model::RowStyle::Pending:
        fill = "qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #ffffff, stop:1 #ffc0c0)";
        break;
    case model::RowStyle::Neutral:
        fill = "#e0e0e0";
        break;
    }
    // The object name keeps the border and fill on the row itself; QLabel derives from QFrame, so
    // a plain QFrame rule would match the labels too.
    setStyleSheet("QFrame#productRow { border: 1px solid #808080; background: " + fill + "; }");
}

void TProductRowPanel::selectQuietly(int item) {
    if (!lSelect)
        return;
    // Signals are blocked until the function returns, so actionChosen is not emitted for this
    // change.
    QSignalBlocker block(lSelect);
    lSelect->setCurrentIndex(item);
}

} // namespace pelorin::gui
