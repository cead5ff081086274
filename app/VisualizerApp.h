#pragma once

// The application object: owns every window, the status-bar widgets added to
// them, the scan and selection flags, the thread pool and the presentation
// timer. It is a plain QObject (the context of its connections and of the
// widget changes the polling task posts), never a window itself.
//
// The named operations of each window are defined in topic files:
//   app/       construction, main window, presentation timer
//   polling/   scan control and the serial and TCP cycles
//   screens/   relay windows, setpoint editing, simulation, maps, dialogs

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "LinkStatus.h"
#include "RelayScanDialog.h"
#include "ScanFlag.h"

class ModbusBus;
class TrafficWindow;
class PollingObserver;
struct RelayPanel;
class Sleeper;
struct ScanControlState;

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMainWindow;
class QTableWidget;
class QThreadPool;
class QTimer;
class QTreeWidgetItem;

class CommissioningTools;
class UpdateCheck;
class WriteLogWindow;
class Ui_Show_TK3;
class Ui_Show_TK4;
class Ui_Show_TK9;
class Ui_Tela_Sobre;
class Ui_Configuration;
class Ui_Configuration_TKs;
class Ui_Mapa_Device;
class Ui_Mapa_TK3;
class Ui_Mapa_TK4;
class Ui_Mapa_TK9;
class Ui_Estatistica;
class Ui_Estatistica_TK3;
class Ui_Estatistica_TK4;
class Ui_Estatistica_TK9;
class Ui_Config_Time;
class Ui_Messagem_error;
class Ui_Mesg_erro_ok;
class Ui_Maim_Mala_TK;

class VisualizerApp : public QObject
{
public:
    VisualizerApp();
    ~VisualizerApp() override;
    VisualizerApp(const VisualizerApp &) = delete;
    VisualizerApp &operator=(const VisualizerApp &) = delete;

    // ---- Scan state (shared with the polling task, one atomic per flag) ----
    // Clearing it ends the run in progress and wakes its waits.
    ScanFlag Set_Scan_Equipamento;
    std::atomic<bool> Set_Scan_Equipamento_TK3{false};
    std::atomic<bool> Set_Scan_Equipamento_TK4{false};
    std::atomic<bool> Set_Scan_Equipamento_TK9{false};
    std::atomic<bool> Set_Scan_Equipamento_Serial{true};
    int cont_Scan_TK3 = 0;
    int cont_Scan_TK4 = 0;
    int cont_Scan_TK9 = 0;
    int counter = 0;
    QThreadPool *threadpool = nullptr;
    QTimer *timer = nullptr;

    // ---- Windows and their forms, in the order they are built ----
    QMainWindow *Tela_App_TK3 = nullptr;
    Ui_Show_TK3 *App_TK3 = nullptr;
    QMainWindow *Tela_App_TK4 = nullptr;
    Ui_Show_TK4 *App_TK4 = nullptr;
    QMainWindow *Tela_App_TK9 = nullptr;
    Ui_Show_TK9 *App_TK9 = nullptr;
    QDialog *Tela_Sobre = nullptr;
    Ui_Tela_Sobre *App_Sobre = nullptr;
    QMainWindow *Tela_App_Config = nullptr;
    Ui_Configuration *App_Config = nullptr;        // relay form, rebuilt at each opening
    Ui_Configuration_TKs *App_Config_TKs = nullptr;  // general form, rebuilt at each opening
    QMainWindow *Tela_Device_Mapa = nullptr;
    Ui_Mapa_Device *App_Mapa_TK = nullptr;
    QMainWindow *Tela_TK3_Mapa = nullptr;
    Ui_Mapa_TK3 *App_Mapa_TK3 = nullptr;
    QMainWindow *Tela_TK4_Mapa = nullptr;
    Ui_Mapa_TK4 *App_Mapa_TK4 = nullptr;
    QMainWindow *Tela_TK9_Mapa = nullptr;
    Ui_Mapa_TK9 *App_Mapa_TK9 = nullptr;
    QMainWindow *Tela_Status = nullptr;
    Ui_Estatistica *App_Status = nullptr;
    QMainWindow *Tela_TK3_Status = nullptr;
    Ui_Estatistica_TK3 *App_TK3_Status = nullptr;
    QMainWindow *Tela_TK4_Status = nullptr;
    Ui_Estatistica_TK4 *App_TK4_Status = nullptr;
    QMainWindow *Tela_TK9_Status = nullptr;
    Ui_Estatistica_TK9 *App_TK9_Status = nullptr;
    QMainWindow *Config_Time = nullptr;
    Ui_Config_Time *App_Time = nullptr;
    QMainWindow *Tela_Error = nullptr;
    Ui_Messagem_error *App_Error = nullptr;
    QMainWindow *Tela_Msg_Erro_ok = nullptr;
    Ui_Mesg_erro_ok *App_Error_ok = nullptr;
    QMainWindow *tela_escolha = nullptr;
    Ui_Maim_Mala_TK *App_show = nullptr;

    // ---- Status-bar widgets added to the relay windows and the main window ----
    QLineEdit *lineEdit_Online_TK3 = nullptr;
    QLineEdit *lineEdit_Online_TK4 = nullptr;
    QLineEdit *lineEdit_Online_TK9 = nullptr;
    QLineEdit *lineEdit_Online_Super = nullptr;
    QLineEdit *lineEdit_TK3_Status_ATA = nullptr;
    QLineEdit *lineEdit_TK3_Status_Pre_DTA = nullptr;
    QLineEdit *lineEdit_TK3_Status_DTA = nullptr;
    QLineEdit *lineEdit_TK3_Status_Falha = nullptr;
    QLineEdit *lineEdit_TK4_Status_ATA = nullptr;
    QLineEdit *lineEdit_TK4_Status_Pre_DTA = nullptr;
    QLineEdit *lineEdit_TK4_Status_DTA = nullptr;
    QLineEdit *lineEdit_TK4_Status_Falha = nullptr;
    QLineEdit *lineEdit_TK4_Status_TAR = nullptr;
    QLineEdit *lineEdit_TK9_Status_ATA = nullptr;
    QLineEdit *lineEdit_TK9_Status_Pre_DTA = nullptr;
    QLineEdit *lineEdit_TK9_Status_DTA = nullptr;
    QLineEdit *lineEdit_TK9_Status_Falha = nullptr;
    QLineEdit *lineEdit_TK9_Status_TAR1 = nullptr;
    QLineEdit *lineEdit_TK9_Status_TAR2 = nullptr;
    QComboBox *comboBox_StatSuperTK3 = nullptr;
    QComboBox *comboBox_StatSuperTK4 = nullptr;
    QComboBox *comboBox_StatSuperTK9 = nullptr;
    QComboBox *comboBox_StatSuper = nullptr;
    QLineEdit *lineEdit_Status_TK3 = nullptr;
    QLineEdit *lineEdit_Status_TK4 = nullptr;
    QLineEdit *lineEdit_Status_TK9 = nullptr;
    QLineEdit *lineEdit_StatSuperTK3 = nullptr;
    QLineEdit *lineEdit_StatSuperTK4 = nullptr;
    QLineEdit *lineEdit_StatSuperTK9 = nullptr;

    // ---- Main window and presentation timer ----
    void show_tela_escolha();
    void Manipula_Tela_Apresentacao();
    // Shown, raised and activated: the way back from every relay window.
    void showMainWindow();
    // Closing the main window ends the program. While a scan run is active or
    // writes wait to be sent it asks first; true when the program may end.
    bool confirmEndOfProgram();
    // Stops polling through Stop, closes every other window and ends the
    // event loop.
    void endProgram();
    // What would be lost by ending now, one line each; empty when nothing.
    QStringList workInProgress() const;

    // ---- Scan control (polling/) ----
    void Set_Scan_Play();
    void Set_Scan_Pause();
    void Set_Scan_Stop();
    void Set_Scan();
    void Supervisorio_Pause();
    void Set_Atualiza_Tela(int address);
    void Atualiza_Msg_RX_Error(int address, int kind);
    // The polling task's body, on a pool thread (the cycles are ScanEngine's).
    void execute_this_fn(const std::function<void(int)> &progress_callback);
    // Tests run the task against a scripted bus and a virtual or real sleeper;
    // nullptr restores the facade and real time.
    void setBusForTesting(ModbusBus *bus, Sleeper *sleeper);
    // A recorder of the runs (the historian), or nullptr. It must outlive
    // every polling task: set it before Play and clear it only once no task runs.
    void setPollingObserver(PollingObserver *observer) { m_pollingObserver = observer; }
    PollingObserver *pollingObserver() const { return m_pollingObserver; }
    // One task at a time: the run in progress, a Play waiting for it to end.
    std::shared_ptr<ScanControlState> m_scanControl;
    ScanControlState &scanControl();

    // ---- Link status (polling/) ----
    // The link as last shown: "On Line" on the main window's indicator and
    // on the selected relays' indicators only while it is up.
    const LinkStatus &linkStatus() const { return m_linkStatus; }
    // One relay's part of it, or nullptr for a Device that names none.
    const RelayLinkStatus *relayLinkStatus(int Device) const;
    // Shows a run's link status on the indicators and on the main window's
    // status-bar line, which says why the link is down and since when, and
    // which relay answers twice to one request.
    void showLinkStatus(const LinkStatus &status);
    // A polled relay that does not answer: its window greys its readings and
    // says since when, and when its last good read was.
    void showRelayHealth(int Device);
    // Runs after every link status shown (the commissioning tools ask about
    // simulations a previous run left once a relay answers).
    std::function<void()> onLinkStatusShown;
    QLabel *linkStatusLabel() const { return m_linkStatusLabel; }

    // ---- Three-sensor relay window ----
    void show_Tela_Scan_TK3();
    void Atualiza_tela_TK3();
    void Atualiza_Linha_Temperatura_TK3();
    void Sinaliza_Led_Alarme_TK3();
    void Sinaliza_Led_Desligamento_TK3();
    void Sinaliza_Led_Cont_Desligamento_TK3();
    void Sinaliza_Led_Falha_TK3();
    void Status_Sensores_TK3();
    void Desabilita_Slider_TK3_S1();
    void Desabilita_Slider_TK3_S2();
    void Desabilita_Slider_TK3_S3();
    static QString True_Or_Faise(int Valor, int Bit);

    // ---- Four-sensor relay window ----
    void show_Tela_Scan_TK4();
    void Atualiza_tela_TK4();
    void Atualiza_Linha_Temperatura_TK4();
    void Sinaliza_Led_Alarme_TK4();
    void Sinaliza_Led_Desligamento_TK4();
    void Sinaliza_Led_Cont_Desligamento_TK4();
    void Sinaliza_Led_Ventilacao_TK4();
    void Sinaliza_Led_Falha_TK4();
    void Status_Sensores_TK4();
    void Desabilita_Slider_TK4_S1();
    void Desabilita_Slider_TK4_S2();
    void Desabilita_Slider_TK4_S3();
    void Desabilita_Slider_TK4_S4();

    // ---- Nine-sensor relay window ----
    void show_Tela_Scan_TK9();
    void Atualiza_tela_TK9();
    void Atualiza_Linha_Temperatura_TK9();
    void Sinaliza_Led_Alarme_TK9();
    void Sinaliza_Led_Cont_Desligamento_TK9();
    void Sinaliza_Led_Desligamento_TK9();
    void Sinaliza_Led_Falha_TK9();
    void Sinaliza_Led_Ventilacao_GR1_TK9();
    void Sinaliza_Led_Ventilacao_GR2_TK9();
    void Status_Sensores_TK9();
    void Desabilita_Slider_TK9_S1();
    void Desabilita_Slider_TK9_S2();
    void Desabilita_Slider_TK9_S3();
    void Desabilita_Slider_TK9_S4();
    void Desabilita_Slider_TK9_S5();
    void Desabilita_Slider_TK9_S6();
    void Desabilita_Slider_TK9_S7();
    void Desabilita_Slider_TK9_S8();
    void Desabilita_Slider_TK9_S9();

    // ---- Setpoint editing ----
    void Selec_Config_Alarme(int Device, int Sensor);
    void Grava_Alteracao_Alarme(int Device, int Sensor);
    void Selec_Config_Histerese_ATA(int Device);
    void Grava_Alteracao_Histerese_ATA(int Device);
    void Selec_Config_Desligamento(int Device, int Sensor);
    void Grava_Alteracao_Desligamento(int Device, int Sensor);
    void Selec_Config_Tempo_DTA(int Device);
    void Grava_Alteracao_Tempo_DTA(int Device);
    void Selec_Config_Ventilacao(int Device, int Sensor, int Grupo = 1);
    void Grava_Alteracao_Ventilacao(int Device, int Sensor, int Grupo = 1);
    void Selec_Config_Histerese_TAR(int Device);
    void Grava_Alteracao_Histerese_TAR(int Device);
    void Set_Ventilacao_Forcada(int Device, int Grupo = 1);

    // ---- Temperature simulator and offline simulation ----
    void Simula_Temperatura(int Device, int Sensor, int Value_Config = 0);
    void Simula_Acionamento_TK3();
    void Simula_Acionamento_TK4();
    void Simula_Acionamento_TK9();

    // ---- Register map windows ----
    void Show_Mapa_Device();
    void Show_Mapa_TK3();
    void Show_Mapa_TK4();
    void Show_Mapa_TK9();
    void Habilita_Desabilita_Mapa_Variaveis(int Device);
    void Atualiza_Mapa_Variaveis();

    // ---- Statistics windows and relay selection ----
    void Show_Tela_Status();
    void Atualiza_Tele_Status();
    void Show_Tela_TK3_Status();
    void Show_Tela_TK4_Status();
    void Show_Tela_TK9_Status();
    void Habilita_Desabilita_Eqipamento(QTreeWidgetItem *item, int column);
    void Reset_Statisca_TK3(int Opcao);
    void Reset_Statisca_TK4(int Opcao);
    void Reset_Statisca_TK9(int Opcao);
    void Reset_Statisca_ALL();
    void Start_Stop_Device(int Device);

    // ---- Communication configuration dialog ----
    void Show_Tela_Configuracao(int Device = 0);
    void init_serial_com_port_combo_box();
    void Desabilita_Habilita_TCP_IP();
    void Desabilita_Habilita_Serial();
    void Configura_Porta_Comunicacao(int Device);

    // ---- Relay search ("Configuração → Procurar relés…") ----
    // One dialog at a time; it deletes itself when closed.
    void Show_Procurar_Reles();
    RelayScanDialog *relayScanDialog() const { return m_relayScan; }

    // ---- Poll-time configuration ----
    void Show_Config_Time();
    void Configura_TimeOut_PollTime(QTableWidget *table);
    // The address column from the configured relay addresses; run at every
    // opening and whenever an address changes.
    void showPollTimeAddresses();

    // ---- Message windows and About ----
    void Show_Tela_Error_Comunicacao();
    void Exit_Tela_Error();
    void Show_Msg_Erro_ok();
    void Sobre_Equipamento(int Device = 0);
    void Abre_Web_site();
    // Version text of the product a Device names: a relay product for
    // EQ_TK3/EQ_TK4/EQ_TK9, the program itself for anything else.
    QString productVersion(int Device);
    // The relay products' update check, owned by the program entry; without
    // one (tests, tools) the About dialog shows the versions and contacts no
    // server.
    void setUpdateCheck(UpdateCheck *check) { m_updateCheck = check; }
    // Where the history is kept, shown in About; empty: no history line.
    void setHistoryLocation(const QString &text) { m_historyLocation = text; }

    // ---- Write log (screens/WriteLog.cpp) ----
    // "Registro de escritas": every write since the program started, from
    // the "Arquivo" menu of the main window and of each relay window.
    QMainWindow *Tela_Registro_Escritas = nullptr;
    void Show_Registro_Escritas();
    WriteLogWindow *writeLog() const { return m_writeLog.get(); }
    // Writes held when the link was lost: the user sends or cancels them,
    // relay by relay, once the link is back.
    void askAboutHeldWrites();

    // ---- Commissioning (commissioning/) ----
    // Settings files and the guided protection test, from the
    // "Comissionamento" menu of each relay window.
    CommissioningTools *commissioning() const { return m_commissioning.get(); }
    // "Tráfego", made at its first showing.
    void showTraffic();
    TrafficWindow *trafficWindow() const { return m_traffic.get(); }

    // ---- Shared helpers ----
    // True the first time it is called with a key: bindings are made once.
    bool bindOnce(const std::string &key) { return m_bound.insert(key).second; }
    // The relay window's start button text and on-line indicator follow a
    // relay's selection ("Stop" with on line, "Start" with off line).
    void showRelaySelection(int Device, bool selected);
    void setRelayStartButtonText(int Device, const QString &text);
    // The selection steps of opening a relay window (see ScanIndicators).
    void showSelectionAtOpening(int Device);
    // Checks or unchecks the relay's row of the statistics list.
    void setStatisticsSelection(int Device, bool checked);
    // Writes a relay's figures into the statistics list, its statistics
    // window and the status-bar statistic fields (the relay windows' redraw).
    void writeRelayStatistics(int Device);
    // Selection flag of a model number, or nullptr.
    std::atomic<bool> *selectionFlag(int Device);
    // The TK3 and TK4 windows' widgets that the redraw touches, gathered at
    // their first use (screens/RelayPanel.h).
    std::unique_ptr<RelayPanel> m_panelTK3;
    std::unique_ptr<RelayPanel> m_panelTK4;

private:
    void buildRelayWindows();
    void buildOtherWindows();
    void buildWriteLog();

    void addMainWindowAction(QMainWindow *window);

    std::set<std::string> m_bound;
    bool m_endingProgram = false;
    bool m_askingAboutHeldWrites = false;
    UpdateCheck *m_updateCheck = nullptr;
    PollingObserver *m_pollingObserver = nullptr;
    QString m_historyLocation;
    LinkStatus m_linkStatus;
    QLabel *m_linkStatusLabel = nullptr;
    std::shared_ptr<std::map<int, struct RelayHealthView>> m_relayHealth;
    std::unique_ptr<WriteLogWindow> m_writeLog;
    QPointer<RelayScanDialog> m_relayScan;
    std::unique_ptr<CommissioningTools> m_commissioning;
    std::unique_ptr<TrafficWindow> m_traffic;
};
