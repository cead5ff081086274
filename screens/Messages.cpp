// The two communication message windows: the "Erro!!" question offered for
// a port that cannot be opened, and the "Erro" notice of a failed TCP
// connection, shown when the user chooses "Fechar".
#include "VisualizerApp.h"

#include <QMainWindow>
#include <QPushButton>

#include "Console.h"
#include "Defaut_Setup.h"
#include "ui_Menssagem_error.h"
#include "ui_Msg_Error_ok.h"

void VisualizerApp::Show_Tela_Error_Comunicacao()
{
    Tela_Error->close();
    Tela_Error->show();
    if (bindOnce("error question")) {
        // The dialog closes this window itself when it opens.
        connect(App_Error->pushButton_Error_Yes, &QPushButton::clicked, this, [this] { Show_Tela_Configuracao(); });
        connect(App_Error->pushButton_Error_No, &QPushButton::clicked, this, [this] { Exit_Tela_Error(); });
    }
}

void VisualizerApp::Exit_Tela_Error()
{
    Tela_Error->close();
}

// The scan start leaves the notice's text in label_Msg and marks the error
// pending; the notice is shown once per failure.
void VisualizerApp::Show_Msg_Erro_ok()
{
    Supervisorio_Modbus &bus = supervisorio_Modbus();
    if (bus.viewError() != 1)
        return;
    Tela_Msg_Erro_ok->close();
    Set_Scan_Stop();
    Tela_Msg_Erro_ok->show();
    if (bindOnce("error notice"))
        connect(App_Error_ok->pushButton_ok, &QPushButton::clicked, Tela_Msg_Erro_ok, &QWidget::close);
    bus.viewError(0);
    Console::writeLine("Pause Error!");
}
