// Renders the auxiliary windows into PNG files for the documentation:
//   xvfb-run -a ./tests/aux_windows/aux_screenshots <output dir>
// run from the build directory, so the windows find their Imagem pictures.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPainter>
#include <QTableWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

#include "Defaut_Setup.h"
#include "Mapa_RS485.h"
#include "VisualizerApp.h"
#include "ui_Config_Port.h"
#include "ui_Config_Time_Pull.h"
#include "ui_Mapa_Variaveis.h"
#include "ui_Menssagem_error.h"
#include "ui_Msg_Error_ok.h"
#include "ui_Sobre_Software.h"

namespace {

void settle(int milliseconds = 300)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < milliseconds)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

QImage shot(QWidget *window)
{
    window->show();
    window->raise();
    settle();
    return window->grab().toImage();
}

bool save(const QImage &image, const QString &path)
{
    const bool ok = image.save(path);
    std::printf("%s %s (%dx%d)\n", ok ? "wrote" : "FAILED", qPrintable(path), image.width(), image.height());
    return ok;
}

// Two windows side by side on a neutral background.
QImage sideBySide(const QImage &left, const QImage &right)
{
    const int gap = 16;
    QImage out(left.width() + right.width() + 3 * gap, std::max(left.height(), right.height()) + 2 * gap,
               QImage::Format_ARGB32);
    out.fill(QColor(0xe8, 0xe8, 0xe8));
    QPainter p(&out);
    p.drawImage(gap, gap, left);
    p.drawImage(2 * gap + left.width(), gap, right);
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QLocale::setDefault(QLocale::c());
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = true;

    VisualizerApp app;
    app.timer->stop();

    // Register map: the TK3 tab, enabled, with an alarm on sensor 2.
    Read_Registro_RS485[Read_TK3_ST_ATA].Value = BIT_1 | BIT_8;
    Read_Registro_RS485[Read_TK3_TEMP_S2].Value = 1432;
    app.Show_Mapa_Device();
    app.App_Mapa_TK->checkBox_TK3_Enable->setChecked(true);
    app.Atualiza_Mapa_Variaveis();
    QTreeWidget *tree = app.App_Mapa_TK->treeWidget_TK3_Mapa;
    tree->topLevelItem(11)->setExpanded(true);
    tree->topLevelItem(12)->setExpanded(true);
        ok &= save(shot(app.Tela_Device_Mapa), dir + "/screenshot_map.png");
    app.Tela_Device_Mapa->hide();

    // Communication dialog opened from the TK4 window (address field shown).
    app.Show_Tela_Configuracao(EQ_TK4);
    ok &= save(shot(app.Tela_App_Config), dir + "/screenshot_config.png");
    app.Tela_App_Config->hide();

    app.Show_Config_Time();
    ok &= save(shot(app.Config_Time), dir + "/screenshot_polltime.png");
    app.Config_Time->hide();

    app.Sobre_Equipamento();
    ok &= save(shot(app.Tela_Sobre), dir + "/screenshot_about.png");
    app.Tela_Sobre->hide();

    // The error question and the notice of a failed TCP connection.
    app.App_Error_ok->label_Msg->setText(
        QStringLiteral(" Erro de Comunicação \n Address: 192.168.1.160 \n Porta: 502 "));
    app.Show_Tela_Error_Comunicacao();
    const QImage question = shot(app.Tela_Error);
    app.Tela_Error->hide();
    const QImage notice = shot(app.Tela_Msg_Erro_ok);
    app.Tela_Msg_Erro_ok->hide();
    ok &= save(sideBySide(question, notice), dir + "/screenshot_error.png");

    return ok ? 0 : 1;
}
