// Window operations that the main window and the presentation timer already
// call; each moves out of this file when its window is built. Until then a
// command shows the bare window.
#include "VisualizerApp.h"

#include <QDialog>
#include <QMainWindow>

namespace {
void reshow(QWidget *window)
{
    window->hide();
    window->show();
}
} // namespace

void VisualizerApp::show_Tela_Scan_TK9() { reshow(Tela_App_TK9); }
void VisualizerApp::Atualiza_tela_TK9() {}
void VisualizerApp::Atualiza_Mapa_Variaveis() {}
void VisualizerApp::Show_Mapa_Device() { reshow(Tela_Device_Mapa); }
void VisualizerApp::Show_Tela_Status() { reshow(Tela_Status); }
void VisualizerApp::setStatisticsSelection(int, bool) {}
void VisualizerApp::Show_Tela_Configuracao(int) { reshow(Tela_App_Config); }
void VisualizerApp::Show_Config_Time() { reshow(Config_Time); }
void VisualizerApp::Show_Msg_Erro_ok() {}
void VisualizerApp::Sobre_Equipamento(int) { reshow(Tela_Sobre); }
void VisualizerApp::Abre_Web_site() {}
void VisualizerApp::Start_Stop_Device(int) {}
void VisualizerApp::Show_Tela_TK3_Status() { reshow(Tela_TK3_Status); }
void VisualizerApp::Show_Tela_TK4_Status() { reshow(Tela_TK4_Status); }
void VisualizerApp::Show_Tela_TK9_Status() { reshow(Tela_TK9_Status); }
void VisualizerApp::Show_Mapa_TK3() { reshow(Tela_TK3_Mapa); }
void VisualizerApp::Show_Mapa_TK4() { reshow(Tela_TK4_Mapa); }
void VisualizerApp::Show_Mapa_TK9() { reshow(Tela_TK9_Mapa); }
void VisualizerApp::writeRelayStatistics(int) {}
