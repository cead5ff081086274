// Play, Pause and Stop, and the polling task that runs between them.
//
// One task at a time: a Play while the previous task is still finishing
// waits for that task's end and then starts the new run. Each run has its own
// interrupt token; whatever ends a run (clearing the scan flag, or a newer
// Play that supersedes it) raises that token, which wakes every wait of the
// task at once, and whatever the old task posts to the user interface after
// that is dropped, so its end cannot stop the new run.
#include "VisualizerApp.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QThreadPool>
#include <QTreeWidget>

#include <exception>
#include <mutex>
#include <vector>

#include "Console.h"
#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"
#include "FormWidgets.h"
#include "Interrupt.h"
#include "LinkStatus.h"
#include "Mapa_RS485.h"
#include "PollingObserver.h"
#include "Port_Com_RS485.h"
#include "RelayProfile.h"
#include "ScanEngine.h"
#include "ScanFlag.h"
#include "Sleeper.h"
#include "UiMailbox.h"
#include "WriteJournal.h"
#include "ui_Statistica_Lista.h"
#include "ui_Tela_Inic_V1_0.h"

struct ScanControlState {
    // Injected by tests; nullptr means the facade and real time.
    ModbusBus *bus = nullptr;
    Sleeper *sleeper = nullptr;

    // User-interface thread only.
    int generation = 0;  // of the newest task
    bool taskRunning = false;
    bool playPending = false;

    // What the running task works with; written only while no task runs,
    // and handed to the task under the lock.
    struct Run {
        ModbusBus *bus = nullptr;
        Sleeper *sleeper = nullptr;
        std::shared_ptr<Interrupt> token;
        std::shared_ptr<LinkStatusRecord> link;
        // To the user-interface thread, in order with the task's `finished`.
        UiMailbox::Poster poster;
        int generation = 0;
    };
    mutable std::mutex runMutex;
    Run run;
    Run currentRun() const
    {
        std::lock_guard<std::mutex> lock(runMutex);
        return run;
    }
};

namespace {

// The three relays in the order TK3, TK4, TK9.
std::vector<const RelayModel *> relays()
{
    return {allRelayModels(), allRelayModels() + RELAY_MODEL_COUNT};
}

} // namespace

ScanControlState &VisualizerApp::scanControl()
{
    if (!m_scanControl)
        m_scanControl = std::make_shared<ScanControlState>();
    return *m_scanControl;
}

void VisualizerApp::setBusForTesting(ModbusBus *bus, Sleeper *sleeper)
{
    scanControl().bus = bus;
    scanControl().sleeper = sleeper;
}

void VisualizerApp::Set_Scan_Play()
{
    App_show->action_Pause->setEnabled(true);
    App_show->action_Stop->setEnabled(true);
    App_show->action_Play->setEnabled(false);

    Set_Scan_Equipamento = true;
    if (m_pollingObserver)
        m_pollingObserver->scanStateChanged(PollingObserver::ScanState::Started);

    bool anySelected = false;
    for (const RelayModel *relay : relays()) {
        const QTreeWidgetItem *item = App_Status->Tabela_RX_TX->topLevelItem(relay->linha);
        const bool checked = item && item->checkState(0) == Qt::Checked;
        *selectionFlag(relay->model) = checked;
        setPollingEnabled(*relay, checked);
        anySelected = anySelected || checked;
    }

    if (anySelected)
        Set_Scan();
    else
        Set_Scan_Stop();
}

void VisualizerApp::Set_Scan_Pause()
{
    App_show->action_Pause->setEnabled(false);
    App_show->action_Stop->setEnabled(true);
    App_show->action_Play->setEnabled(true);
    scanControl().playPending = false;
    Set_Scan_Equipamento = false;
    if (m_pollingObserver)
        m_pollingObserver->scanStateChanged(PollingObserver::ScanState::Paused);
}

void VisualizerApp::Set_Scan_Stop()
{
    App_show->action_Pause->setEnabled(false);
    App_show->action_Stop->setEnabled(false);
    App_show->action_Play->setEnabled(true);

    for (const RelayModel *relay : relays())
        setRelayStartButtonText(relay->model, QStringLiteral("Start"));

    Set_Scan_Equipamento_TK3 = false;
    Set_Scan_Equipamento_TK4 = false;
    Set_Scan_Equipamento_TK9 = false;
    scanControl().playPending = false;
    Set_Scan_Equipamento = false;
    if (m_pollingObserver)
        m_pollingObserver->scanStateChanged(PollingObserver::ScanState::Stopped);

    Configura_Valores_Iniciais();
    Configura_Endereco_Equipamento();
    // Writes still pending are kept and go out at the next Play: the windows
    // show them (marked), never the default they would otherwise hide behind.
    restorePendingWrites();
    writeJournal().runEnded();

    // Off line everywhere; a link that was down keeps its reason on the
    // status bar (a port that could not be opened says why), but no attempt
    // is planned any more.
    LinkStatus ended = m_linkStatus;
    if (ended.state == LinkStatus::State::Down)
        ended.recovery = LinkStatus::Recovery::None;
    else
        ended = LinkStatus{};
    showLinkStatus(ended);
}

void VisualizerApp::Set_Scan()
{
    ScanControlState &state = scanControl();
    if (state.taskRunning) {
        // The previous task is still finishing: its token is raised so it
        // ends at once (the flag that Play set again is not its flag any
        // more), and its end starts this run.
        state.playPending = true;
        Set_Scan_Equipamento.endRun();
        return;
    }

    state.taskRunning = true;
    ++state.generation;
    auto token = std::make_shared<Interrupt>();
    auto *worker = new Worker([this](const Worker::ProgressCallback &progress_callback) {
        execute_this_fn(progress_callback);
        return QVariant();
    });
    {
        std::lock_guard<std::mutex> lock(state.runMutex);
        state.run = {state.bus, state.sleeper, token, std::make_shared<LinkStatusRecord>(), worker->poster(),
                     state.generation};
    }
    // From here on, clearing the scan flag wakes this run's waits.
    Set_Scan_Equipamento.attachRun(token);
    connect(worker->workerSignals(), &WorkerSignals::finished, this, [this] { Supervisorio_Pause(); });
    threadpool->start(worker);
}

void VisualizerApp::Supervisorio_Pause()
{
    ScanControlState &state = scanControl();
    state.taskRunning = false;
    if (state.playPending && Set_Scan_Equipamento) {
        state.playPending = false;
        Console::writeLine("Pause!");
        Set_Scan();
        return;
    }
    state.playPending = false;
    Set_Scan_Stop();
    Console::writeLine("Pause!");
}

void VisualizerApp::execute_this_fn(const std::function<void(int)> &progress_callback)
{
    (void)progress_callback;  // the cycles run until stopped; there is no percentage to report
    const ScanControlState::Run run = m_scanControl->currentRun();
    const int generation = run.generation;
    const std::shared_ptr<Interrupt> token = run.token;

    // Widget changes of the task are carried out on the user-interface
    // thread, and only while the application object is there and this
    // task's run is still the current one.
    const std::weak_ptr<ScanControlState> control = m_scanControl;
    auto post = [poster = run.poster, control, generation, token](std::function<void()> change) {
        poster.post([control, generation, token, change = std::move(change)] {
            const std::shared_ptr<ScanControlState> state = control.lock();
            if (state && state->generation == generation && !token->raised())
                change();
        });
    };

    ModbusBus &bus = run.bus ? *run.bus : static_cast<ModbusBus &>(supervisorio_Modbus());
    Sleeper &sleeper = run.sleeper ? *run.sleeper : realSleeper();
    // Every wait of the run, on the bus and between requests, ends when the
    // token is raised; the next run brings its own.
    struct RunWaits {
        ModbusBus &bus;
        Sleeper &sleeper;
        RunWaits(ModbusBus &b, Sleeper &s, const std::shared_ptr<Interrupt> &token)
            : bus(b)
            , sleeper(s)
        {
            bus.setInterrupt(token);
            sleeper.setInterrupt(token);
        }
        ~RunWaits()
        {
            sleeper.setInterrupt(nullptr);
            bus.setInterrupt(nullptr);
        }
    } waits(bus, sleeper, token);

    ScanEngine engine(bus, sleeper, Set_Scan_Equipamento, token);
    engine.setLinkStatusRecord(run.link);
    PollingObserver *observer = m_pollingObserver;
    engine.onLinkStatus = [post, this, record = run.link, observer] {
        if (observer)
            observer->linkChanged(record->get());
        post([this, record] { showLinkStatus(record->get()); });
    };
    if (observer)
        engine.onCycleEnd = [observer] { observer->cycleEnded(); };

    post([this] {
        for (const RelayModel *relay : relays()) {
            if (*selectionFlag(relay->model))
                setRelayStartButtonText(relay->model, QStringLiteral("Stop"));
        }
    });

    Supervisorio_Modbus &facade = supervisorio_Modbus();
    if (facade.Get_SerialEnable()) {
        Set_Scan_Equipamento_Serial = true;
        engine.Eddress_Show = 1;
        bus.Open_Port_Serial();  // conect_Serial opens the port and reports failure
        engine.Scan_Eddress_Serial();
        return;
    }

    Set_Scan_Equipamento_Serial = false;
    engine.Eddress_Show = 1;
    try {
        if (!engine.openTcp()) {
            if (!engine.scanning())
                return;  // ended by the user while connecting: no communication error
            // The run goes on trying to connect, as after a lost connection;
            // the notice is ready for the user who asks for it.
            const PortCommSettings::Values settings = Conf_Port_Comm().get();
            const QString text = QStringLiteral(" Erro de Comunicação \n Address: %1 \n Porta: %2 ")
                                     .arg(QString::fromStdString(settings.TCPAddress))
                                     .arg(settings.PortTCP);
            post([this, text] {
                // The message window's form comes with the message windows.
                if (auto *label = Tela_Msg_Erro_ok->findChild<QLabel *>(QStringLiteral("label_Msg")))
                    label->setText(text);
            });
            facade.viewError(1);
        }
    } catch (const std::exception &) {
        Print_Error();
        return;
    }
    engine.onTcpLoopEnd = [post, this] { post([this] { Set_Scan_Stop(); }); };
    engine.Scan_Eddress_TCP();
    // The flag is clear by now (or the run superseded): this closes the connection.
    bus.Open_Port_TCP(engine.scanning());
}

void VisualizerApp::Set_Atualiza_Tela(int address)
{
    countRelayTransmit(address);
}

void VisualizerApp::Atualiza_Msg_RX_Error(int address, int kind)
{
    countRelayAnswer(address, kind);
}
