#pragma once

#include "app/run/RunView.h"

namespace pelorin::gui {

class TformD;

// How the main window shows an installation run: captions, row progress,
// the progress bar, the buttons and the licence agreement.
class RunDisplay final : public app::RunView {
  public:
    explicit RunDisplay(TformD& window) : window_(window) {}

    void setCaptions(const app::RunCaptions& captions) override;
    void blinkHint() override;
    void showRowProgress(int row, const std::optional<std::string>& text,
                         model::RowStyle style) override;
    void lockRowSelectors() override;
    void setProgressBar(std::optional<int> percent) override;
    bool showLicence(const std::string& text) override;

  private:
    TformD& window_;
};

// Test hook: the next licence dialog answers this without showing itself.
void SetNextLicenceAnswer(bool agree);

} // namespace pelorin::gui
