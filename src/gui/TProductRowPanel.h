#pragma once

#include "model/JobTable.h"
#include "server/Fwd.h"

#include <QFrame>

class QComboBox;
class QLabel;

namespace pelorin::gui {

// One product row on the main window: name, optional "NEW!" marker, and the
// action selector or the product's status text. The core decides what it
// holds; the row only draws it and reports selector changes.
class TProductRowPanel final : public QFrame {
    Q_OBJECT
  public:
    TProductRowPanel(QWidget* parent, int index, const server::RowModel& row);

    // Row geometry in pixels, origin at the window's top left.
    static constexpr int RowWidth = 320;
    static constexpr int RowHeight = 25;
    static constexpr int RowGap = 5;
    static constexpr int SelectorX = 190;

    void SetRowStyle(model::RowStyle style);
    [[nodiscard]] model::RowStyle style() const { return style_; }
    // Selects an item without reporting it as the user's change.
    void selectQuietly(int item);

    QLabel* lName = nullptr;
    QLabel* lInfo = nullptr;
    QLabel* newMarker = nullptr;
    QLabel* statusLabel = nullptr;
    QComboBox* lSelect = nullptr;

  signals:
    void actionChosen(int index, int item);

  private:
    model::RowStyle style_ = model::RowStyle::Neutral;
};

} // namespace pelorin::gui
