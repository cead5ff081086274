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
// product's update check runs (it may ask, download and restart); the
// program's own version never contacts the server.
QString VisualizerApp::productVersion(int Device)
{
    if (m_updateCheck)
        return m_updateCheck->productVersionForAbout(Device);
    return UpdateCheck::productOf(Device).version;
}

void VisualizerApp::Sobre_Equipamento(int Device)
{
    // The windows take clicks while a check waits on its server: a second
    // About meanwhile only brings the one that is checking to the front.
    if (m_updateCheck && m_updateCheck->isChecking()) {
        Tela_Sobre->show();
        Tela_Sobre->raise();
        return;
    }
    if (bindOnce("about")) {
        connect(App_Sobre->pushButton_ok, &QPushButton::clicked, Tela_Sobre, &QWidget::close);
        // Closing the About (Fechar, the title bar, Esc) gives up its check.
        connect(Tela_Sobre, &QDialog::finished, this, [this] {
            if (m_updateCheck)
                m_updateCheck->cancel();
        });
        connect(App_Sobre->pushButton_Cancelar, &QPushButton::clicked, this, [this] {
            if (m_updateCheck)
                m_updateCheck->cancel();
        });
    }
    Tela_Sobre->close();

    const QString site = QStringLiteral(TK_MAKER_WEBSITE);
    App_Sobre->label_Web->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(site.toHtmlEscaped()));
    App_Sobre->label_email->setText(QStringLiteral(TK_MAKER_EMAIL));
    App_Sobre->label_Versao_edit->setText(QStringLiteral(": ") + UpdateCheck::productOf(Device).version);
    // The history file's path, or why there is none.
    App_Sobre->label_Historico->setVisible(!m_historyLocation.isEmpty());
    App_Sobre->lineEdit_Historico->setVisible(!m_historyLocation.isEmpty());
    App_Sobre->lineEdit_Historico->setText(m_historyLocation);
    App_Sobre->lineEdit_Historico->setCursorPosition(0);

    // Shown before the check, which may wait on its server for the whole
    // time-out; it says so and can be given up.
    const bool checks = m_updateCheck && m_updateCheck->willCheck(Device);
    App_Sobre->label_Verificando->setVisible(checks);
    App_Sobre->pushButton_Cancelar->setVisible(checks);
    Tela_Sobre->show();
    if (checks) {
        productVersion(Device);
        App_Sobre->label_Verificando->setVisible(false);
        App_Sobre->pushButton_Cancelar->setVisible(false);
    }
}

void VisualizerApp::Abre_Web_site()
{
    if (!QDesktopServices::openUrl(QUrl(QStringLiteral(TK_MAKER_WEBSITE))))
        QMessageBox::warning(tela_escolha, QStringLiteral("Abrir site"),
                             QStringLiteral("Não foi possível abrir o site %1: nenhum navegador respondeu.")
                                 .arg(QStringLiteral(TK_MAKER_WEBSITE)));
}
