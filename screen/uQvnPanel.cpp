/*
 * Hosts a screen control in a scroll area and keeps it sized to whole cells. A resize of the panel
 * leads to TryResize, which hands the viewport's size to the control's font scaler and then
 * resizes the control to the resulting cell size times the scaler's columns and rows.
 */
#include "screen/uQvnPanel.h"

#include "screen/FontScaler.h"
#include "screen/ScreenProps.h"

#include <QResizeEvent>

namespace qvn {

// ---------------------------------------------------------------- TQvnPanel

TQvnPanel::TQvnPanel(QWidget *Parent) : QScrollArea(Parent)
{
    setWidgetResizable(false);
    setAlignment(Qt::AlignCenter);
}

void TQvnPanel::SetControl(TQvnScreen *Control)
{
    FControl = Control;
    if (Control && widget() != Control)
        setWidget(Control);
    SetColor();
}

TQvnFontScaler *TQvnPanel::GetFontScaler() const
{
    return FControl ? &FControl->FontScaler() : nullptr;
}

bool TQvnPanel::GetBoldAvailable() const
{
    return FControl && FControl->FontScaler().GetBoldAvailable();
}

bool TQvnPanel::TryResize(int Width, int Height)
{
    if (Width == 0)
        Width = viewport()->width();
    if (Height == 0)
        Height = viewport()->height();
    if (!FControl)
        return false;
    TQvnFontScaler &s = FControl->FontScaler();
    s.SetFixedDisplaySize(true);
    // The height comes first in SetClientArea, unlike in TryResize itself.
    const bool result = s.SetClientArea(Height, Width);
    FControl->SetCenterDisplay(false);
    FControl->SetLeftMargin(0);
    FControl->SetTopMargin(0);
    // Cells of 9 by 18 pixels in 80 columns and 24 rows give a control of 720 by 432; the scroll
    // area's alignment then centres it, so its own margins are 0.
    FControl->resize(s.GetCellWidth() * s.GetCols(), s.GetCellHeight() * s.GetRows());
    return result;
}

void TQvnPanel::SetColor()
{
    if (!FControl)
        return;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(FControl->ScreenProps().FBackColor));
    setPalette(pal);
    viewport()->setPalette(pal);
    viewport()->setAutoFillBackground(true);
}

void TQvnPanel::resizeEvent(QResizeEvent *Event)
{
    QScrollArea::resizeEvent(Event);
    TryResize(0, 0);
}

} // namespace qvn
