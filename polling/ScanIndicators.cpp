#include "VisualizerApp.h"

#include <QLineEdit>

#include "FormWidgets.h"
#include "Mapa_RS485.h"

void VisualizerApp::showRelaySelection(int Device, bool selected)
{
    QLineEdit *indicator = Device == EQ_TK3   ? lineEdit_Online_TK3
                           : Device == EQ_TK4 ? lineEdit_Online_TK4
                           : Device == EQ_TK9 ? lineEdit_Online_TK9
                                              : nullptr;
    if (!indicator)
        return;
    setOnlineLook(indicator, selected);
    setRelayStartButtonText(Device, selected ? QStringLiteral("Stop") : QStringLiteral("Start"));
}
