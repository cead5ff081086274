#include "VisualizerApp.h"

#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include "FormWidgets.h"
#include "LinkStatus.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"

// A relay window's indicator says "On Line" only for a selected relay while
// the run's link carries answers; its button follows the selection alone.
void VisualizerApp::showRelaySelection(int Device, bool selected)
{
    QLineEdit *indicator = Device == EQ_TK3   ? lineEdit_Online_TK3
                           : Device == EQ_TK4 ? lineEdit_Online_TK4
                           : Device == EQ_TK9 ? lineEdit_Online_TK9
                                              : nullptr;
    if (!indicator)
        return;
    setOnlineLook(indicator, selected && linkStatus().up());
    setRelayStartButtonText(Device, selected ? QStringLiteral("Stop") : QStringLiteral("Start"));
}

// Opening a relay window while nothing is polled starts a fresh selection.
// Either way the window opens with its button and indicator as they are, not
// as the third tick will next set them.
void VisualizerApp::showSelectionAtOpening(int Device)
{
    const RelayModel *model = findRelayModel(Device);
    if (!model)
        return;
    if (!Set_Scan_Equipamento) {
        Set_Scan_Equipamento_TK3 = false;
        Set_Scan_Equipamento_TK4 = false;
        Set_Scan_Equipamento_TK9 = false;
        setPollingEnabled(*model, false);
    }
    showRelaySelection(Device, *selectionFlag(Device));
}

// Found by object name ("pushButtonStart_TK3" and so on), so this layer needs
// no relay form at compile time.
void VisualizerApp::setRelayStartButtonText(int Device, const QString &text)
{
    const RelayModel *model = findRelayModel(Device);
    QMainWindow *window = Device == EQ_TK3   ? Tela_App_TK3
                          : Device == EQ_TK4 ? Tela_App_TK4
                          : Device == EQ_TK9 ? Tela_App_TK9
                                             : nullptr;
    if (!model || !window)
        return;
    const QString name = QStringLiteral("pushButtonStart_") + QLatin1String(model->name);
    if (auto *button = window->findChild<QPushButton *>(name))
        button->setText(text);
}

void VisualizerApp::showLinkStatus(const LinkStatus &status)
{
    m_linkStatus = status;
    setOnlineLook(lineEdit_Online_Super, status.up());
    for (int Device : {EQ_TK3, EQ_TK4, EQ_TK9})
        showRelaySelection(Device, *selectionFlag(Device));
    const QString text = linkStatusText(status);
    m_linkStatusLabel->setText(text);
    m_linkStatusLabel->setToolTip(text);
    m_linkStatusLabel->setVisible(!text.isEmpty());
}
