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
#include <QMessageBox>
#include <QPushButton>
#include <QPainter>
#include <QTableWidget>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

#include "Defaut_Setup.h"
#include "Eq_03_TK9.h"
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

    // Register map: the TK9 tab, enabled, at its ventilation setpoints (the
    // longest descriptions), with the first group running for sensor 2.
    Read_Registro_RS485[Read_TK9_ST_TAR1].Value = BIT_1 | BIT_15;
    Read_Registro_RS485[Read_TK9_TEMP_S2].Value = 1000 + 852;
    app.Show_Mapa_Device();
    app.App_Mapa_TK->tabWidget->setCurrentIndex(2);
    app.App_Mapa_TK->checkBox_TK9_Enable->setChecked(true);
    app.Atualiza_Mapa_Variaveis();
    QTreeWidget *tree = app.App_Mapa_TK->treeWidget_TK9_Mapa;
    tree->topLevelItem(tree->topLevelItemCount() - 3)->setExpanded(true);
    app.Tela_Device_Mapa->show();
    settle();
    tree->scrollToItem(tree->topLevelItem(18), QAbstractItemView::PositionAtTop);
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

    // The main window, and the question its closing asks while the relays
    // are polled and a setpoint waits to be written (answered "Continuar").
    app.show_tela_escolha();
    ok &= save(shot(app.tela_escolha), dir + "/screenshot_main.png");
    app.Set_Scan_Equipamento = true;
    Write_Registro_RS485[Write_TK3_ATA_S1].queue(900);
    QImage endQuestion;
    QTimer answer;
    answer.setInterval(50);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        settle();
        endQuestion = box->grab().toImage();
        box->button(QMessageBox::No)->click();
    });
    answer.start();
    app.tela_escolha->close();
    app.Set_Scan_Equipamento = false;
    Write_Registro_RS485[Write_TK3_ATA_S1].Flag = false;
    ok &= save(endQuestion, dir + "/screenshot_end_question.png");

    return ok ? 0 : 1;
}
