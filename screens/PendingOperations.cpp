// Window operations that the main window and the presentation timer already
// call; each moves out of this file when its window is built. Until then a
// command shows the bare window.
#include "VisualizerApp.h"

#include "Altera_Valor.h"

#include <QDialog>
#include <QMainWindow>

namespace {
void reshow(QWidget *window)
{
    window->hide();
    window->show();
}
} // namespace

void VisualizerApp::show_Tela_Scan_TK3() { reshow(Tela_App_TK3); }
void VisualizerApp::show_Tela_Scan_TK4() { reshow(Tela_App_TK4); }
void VisualizerApp::Atualiza_tela_TK3() {}
void VisualizerApp::Atualiza_tela_TK4() {}
void VisualizerApp::Simula_Acionamento_TK3() {}
void VisualizerApp::Simula_Acionamento_TK4() {}
void VisualizerApp::Simula_Acionamento_TK9() {}
void VisualizerApp::Selec_Config_Alarme(int, int) {}
void VisualizerApp::Grava_Alteracao_Alarme(int, int) {}
void VisualizerApp::Selec_Config_Histerese_ATA(int) {}
void VisualizerApp::Grava_Alteracao_Histerese_ATA(int) {}
void VisualizerApp::Selec_Config_Desligamento(int, int) {}
void VisualizerApp::Grava_Alteracao_Desligamento(int, int) {}
void VisualizerApp::Selec_Config_Tempo_DTA(int) {}
void VisualizerApp::Grava_Alteracao_Tempo_DTA(int) {}
void VisualizerApp::Selec_Config_Ventilacao(int, int, int) {}
void VisualizerApp::Grava_Alteracao_Ventilacao(int, int, int) {}
void VisualizerApp::Selec_Config_Histerese_TAR(int) {}
void VisualizerApp::Grava_Alteracao_Histerese_TAR(int) {}
void VisualizerApp::Set_Ventilacao_Forcada(int, int) {}
void VisualizerApp::Simula_Temperatura(int, int, int) {}
void Altera_Valor_TK9::TK9_Habilita_Desabilita_Sensor(bool, bool, bool, bool, bool, bool, bool, bool, bool) {}
