#pragma once
// TQvnPanel: a scroll area that hosts one screen control, sizes it to a whole
// number of cells and centres it.

#include "screen/uQvnScreen.h"

#include <QScrollArea>

namespace qvn {

class TQvnPanel : public QScrollArea, public TScreenHost {
    Q_OBJECT
public:
    explicit TQvnPanel(QWidget *Parent = nullptr);

    // Hosts the screen (made the panel's child).
    void SetControl(TQvnScreen *Control) override;
    TQvnScreen *GetControl() const { return FControl; }
    // 0 stands for the viewport's width or height; sizes and centres the screen.
    bool TryResize(int Width, int Height);
    // The panel takes the screen's background colour.
    void SetColor();
    TQvnFontScaler *GetFontScaler() const;
    bool GetBoldAvailable() const override;

protected:
    void resizeEvent(QResizeEvent *Event) override;

private:
    TQvnScreen *FControl = nullptr;
};

} // namespace qvn
