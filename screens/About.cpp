// The About dialog "Sobre" and the maker's web site.
#include "VisualizerApp.h"

#include <QDesktopServices>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

#include "MakerInfo.h"
#include "UpdateCheck.h"
#include "UpdateProducts.h"
#include "Mapa_RS485.h"
#include "ui_Sobre_Software.h"

// The first request for a relay product's version in a run is where that
// product's update check runs (it may ask, download and restart before the
// dialog appears); the program's own version never contacts the server.
QString VisualizerApp::productVersion(int Device)
{
    if (m_updateCheck)
        return m_updateCheck->productVersionForAbout(Device);
    switch (Device) {
    case EQ_TK3:
        return Rele_TK3().version;
    case EQ_TK4:
        return Rele_TK4().version;
    case EQ_TK9:
        return Rele_TK9().version;
    default:
        return Software_TK().version;
    }
}

void VisualizerApp::Sobre_Equipamento(int Device)
{
    Tela_Sobre->close();
    const QString version = productVersion(Device);
    Tela_Sobre->show();

    const QString site = QStringLiteral(TK_MAKER_WEBSITE);
    App_Sobre->label_Web->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(site.toHtmlEscaped()));
    App_Sobre->label_email->setText(QStringLiteral(TK_MAKER_EMAIL));
    App_Sobre->label_Versao_edit->setText(QStringLiteral(": ") + version);
    // The history file's path, or why there is none.
    App_Sobre->label_Historico->setVisible(!m_historyLocation.isEmpty());
    App_Sobre->lineEdit_Historico->setVisible(!m_historyLocation.isEmpty());
    App_Sobre->lineEdit_Historico->setText(m_historyLocation);
    App_Sobre->lineEdit_Historico->setCursorPosition(0);

    if (bindOnce("about"))
        connect(App_Sobre->pushButton_ok, &QPushButton::clicked, Tela_Sobre, &QWidget::close);
}

void VisualizerApp::Abre_Web_site()
{
    if (!QDesktopServices::openUrl(QUrl(QStringLiteral(TK_MAKER_WEBSITE))))
        QMessageBox::warning(tela_escolha, QStringLiteral("Open Url"), QStringLiteral("Could not open url"));
}
