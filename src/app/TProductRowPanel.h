#pragma once

#include <QFrame>

class QComboBox;
class QLabel;
struct RowModel;

// One product row on the main window: name, optional "NEW!" marker, and the
// action selector or the product's status text. The core decides what it
// holds; the row only draws it and reports selector changes.
class TProductRowPanel final : public QFrame {
    Q_OBJECT
  public:
    TProductRowPanel(QWidget* parent, int index, const RowModel& row);

    // 0 neutral, 1 done, 2 pending.
    void SetRowStyle(int style);
    [[nodiscard]] int style() const { return style_; }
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
    int style_ = 0;
};
