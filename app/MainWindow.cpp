#include "VisualizerApp.h"

#include "RelayScanDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include "Commissioning.h"
#include "FormWidgets.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "TrafficWindow.h"
#include "ui_Tela_Inic_V1_0.h"

namespace {

// How long the end of the program waits for the relays to measure again.
constexpr int EndSimulationWaitMs = 20000;

// The main window is the only place with Play and Stop: closing it ends the
// program instead of leaving windows behind with no way to stop polling.
class MainWindowCloseGuard : public QObject
{
public:
    // The application object is the parent and so owns the guard, which therefore never outlives
    // the object behind m_app.
    explicit MainWindowCloseGuard(VisualizerApp *app)
        : QObject(app)
        , m_app(app)
    {
    }

protected:
    // Returning true keeps the close event from the window, and ignore() marks it as declined, so
    // the window stays open. Returning false lets the window handle the close as usual.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *window = qobject_cast<QWidget *>(watched);
        // Start-up closes the still hidden window once; that ends nothing.
        if (event->type() != QEvent::Close || !window || !window->isVisible())
            return false;
        if (!m_app->confirmEndOfProgram()) {
            event->ignore();
            return true;
        }
        // Runs before the window itself has handled the event. endProgram leaves this window out
        // of its closing loop, and the return below lets the close already under way finish.
        m_app->endProgram();
        return false;
    }

private:
    VisualizerApp *m_app;
};

} // namespace

void VisualizerApp::show_tela_escolha()
{
    for (int device : {EQ_TK3, EQ_TK4, EQ_TK9}) {
        *selectionFlag(device) = true;
        setStatisticsSelection(device, true);
    }

    tela_escolha->close();

    fillStatisticSelector(comboBox_StatSuper);
    setOnlineLook(lineEdit_Online_Super, false);

    // Two rows: the indicator and the statistics, and under them, only while
    // there is something to say, why the link is down and since when. The
    // window is too narrow for both on one line.
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *line = new QHBoxLayout;
    column->addLayout(line);
    Label_divers_TK labels;
    for (QWidget *widget : std::initializer_list<QWidget *>{
             labels.label_Status_Super, lineEdit_Online_Super, labels.label_Status_TK3, lineEdit_StatSuperTK3,
             labels.label_Status_TK4, lineEdit_StatSuperTK4, labels.label_Status_TK9, lineEdit_StatSuperTK9,
             comboBox_StatSuper})
        line->addWidget(widget);
    line->addStretch(1);
    column->addWidget(m_linkStatusLabel);
    m_linkStatusLabel->setVisible(!m_linkStatusLabel->text().isEmpty());
    App_show->statusbar->addWidget(rows, 1);

    if (bindOnce("main window")) {
        tela_escolha->installEventFilter(new MainWindowCloseGuard(this));
        Ui_Maim_Mala_TK *ui = App_show;
        connect(ui->Button_Start_Config, &QPushButton::clicked, this, [this] { Show_Tela_Configuracao(); });
        connect(ui->action_Config, &QAction::triggered, this, [this] { Show_Tela_Configuracao(); });
        connect(ui->actionStatus, &QAction::triggered, this, [this] { Show_Tela_Status(); });
        // Beside the other windows that look at the line.
        auto *traffic = new QAction(QStringLiteral("&Tráfego"), ui->menuFile);
        traffic->setObjectName(QStringLiteral("action_Trafego"));
        traffic->setToolTip(QStringLiteral("Mostra cada quadro enviado e recebido na linha"));
        ui->menuFile->insertAction(ui->actionMapa, traffic);
        connect(traffic, &QAction::triggered, this, [this] { showTraffic(); });
        connect(ui->actionTime, &QAction::triggered, this, [this] { Show_Config_Time(); });
        QAction *search = ui->menuConfigure->addAction(QStringLiteral("&Procurar relés…"));
        search->setObjectName(QStringLiteral("action_Procurar_Reles"));
        connect(search, &QAction::triggered, this, [this] { Show_Procurar_Reles(); });
        connect(ui->actionMapa, &QAction::triggered, this, [this] { Show_Mapa_Device(); });
        connect(ui->Button_Start_TK3, &QPushButton::clicked, this, [this] { show_Tela_Scan_TK3(); });
        connect(ui->action_Rele_TK3, &QAction::triggered, this, [this] { show_Tela_Scan_TK3(); });
        connect(ui->Button_Start_TK4, &QPushButton::clicked, this, [this] { show_Tela_Scan_TK4(); });
        connect(ui->action_Rele_TK4, &QAction::triggered, this, [this] { show_Tela_Scan_TK4(); });
        connect(ui->Button_Start_TK9, &QPushButton::clicked, this, [this] { show_Tela_Scan_TK9(); });
        connect(ui->action_Rele_TK9, &QAction::triggered, this, [this] { show_Tela_Scan_TK9(); });
        connect(ui->action_Play, &QAction::triggered, this, [this] { Set_Scan_Play(); });
        connect(ui->action_Pause, &QAction::triggered, this, [this] { Set_Scan_Pause(); });
        connect(ui->action_Stop, &QAction::triggered, this, [this] { Set_Scan_Stop(); });
        connect(ui->actionExit, &QAction::triggered, this, [this] { Show_Msg_Erro_ok(); });
        connect(ui->actionSobre, &QAction::triggered, this, [this] { Sobre_Equipamento(); });
        connect(ui->actionHome_Page, &QAction::triggered, this, [this] { Abre_Web_site(); });
    }

    tela_escolha->show();
}

void VisualizerApp::Show_Procurar_Reles()
{
    if (m_relayScan) {
        m_relayScan->raise();
        m_relayScan->activateWindow();
        return;
    }
    m_relayScan = new RelayScanDialog([this] { return Set_Scan_Equipamento.load(); }, tela_escolha);
    m_relayScan->setAttribute(Qt::WA_DeleteOnClose);
    m_relayScan->show();
}

void VisualizerApp::Manipula_Tela_Apresentacao()
{
    ++counter;

    struct Relay {
        int slot;
        int device;
        QMainWindow *window;
        std::atomic<bool> &selected;
        void (VisualizerApp::*redraw)();
        void (VisualizerApp::*simulate)();
    };
    const Relay relays[] = {
        {1, EQ_TK3, Tela_App_TK3, Set_Scan_Equipamento_TK3, &VisualizerApp::Atualiza_tela_TK3,
         &VisualizerApp::Simula_Acionamento_TK3},
        {2, EQ_TK4, Tela_App_TK4, Set_Scan_Equipamento_TK4, &VisualizerApp::Atualiza_tela_TK4,
         &VisualizerApp::Simula_Acionamento_TK4},
        {3, EQ_TK9, Tela_App_TK9, Set_Scan_Equipamento_TK9, &VisualizerApp::Atualiza_tela_TK9,
         &VisualizerApp::Simula_Acionamento_TK9},
    };
    // A relay that is not polled alternates: one tick simulates and marks it,
    // the next redraws it. A hidden relay window is not redrawn (opening it
    // redraws it); its statistics still are, the main window shows them.
    for (const Relay &relay : relays) {
        if (Atualiza_Equipamento[relay.slot]) {
            Atualiza_Equipamento[relay.slot] = false;
            if (relay.window->isVisible())
                (this->*relay.redraw)();
            else
                writeRelayStatistics(relay.device);
        } else if (!relay.selected) {
            Atualiza_Equipamento[relay.slot] = true;
            (this->*relay.simulate)();
        }
    }

    Atualiza_Mapa_Variaveis();

    if (counter % 3 == 0) {
        for (int device : {EQ_TK9, EQ_TK4, EQ_TK3}) {
            showRelaySelection(device, *selectionFlag(device));
            // A simulation begun or ended since the link last changed.
            showRelayHealth(device);
        }
    }
}

void VisualizerApp::showTraffic()
{
    if (!m_traffic)
        m_traffic = std::make_unique<TrafficWindow>(tela_escolha);
    m_traffic->show();
}

void VisualizerApp::showMainWindow()
{
    // show() alone would leave a minimized window minimized, so it is restored first. The calls
    // after it cover a window that is hidden or lies behind others.
    if (tela_escolha->isMinimized())
        tela_escolha->showNormal();
    tela_escolha->show();
    tela_escolha->raise();
    tela_escolha->activateWindow();
}

// First in the window's first menu ("Arquivo"), so the same place and the
// same key lead home from every relay window.
void VisualizerApp::addMainWindowAction(QMainWindow *window)
{
    const QList<QAction *> menus = window->menuBar()->actions();
    QMenu *menu = menus.isEmpty() ? nullptr : menus.first()->menu();
    if (!menu)
        return;
    auto *action = new QAction(QStringLiteral("&Janela principal"), window);
    action->setObjectName(QStringLiteral("action_Janela_Principal"));
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_J));
    action->setShortcutContext(Qt::WindowShortcut);
    action->setToolTip(QStringLiteral("Mostra a janela principal (Play, Pause, Stop)"));
    QAction *first = menu->actions().isEmpty() ? nullptr : menu->actions().first();
    menu->insertAction(first, action);
    menu->insertSeparator(first);
    connect(action, &QAction::triggered, this, [this] { showMainWindow(); });
}

QStringList VisualizerApp::workInProgress() const
{
    QStringList out;
    // A relay left in simulation is blind to a real overheating: said first.
    if (m_commissioning)
        out << m_commissioning->simulationsInProgress();
    if (Set_Scan_Equipamento)
        out << QStringLiteral("A leitura dos relés está em andamento e será parada.");
    QStringList pending;
    int total = 0;
    for (const RelayModel *const *m = allRelayModels(); m != allRelayModels() + RELAY_MODEL_COUNT; ++m) {
        // A test temperature not sent is no loss: the relay goes on
        // measuring, and one it holds is undone before the end.
        const int temp = findRelayIndices((*m)->model)->temp;
        int count = 0;
        for (int index = (*m)->firstIndex; index <= (*m)->lastPolledIndex; ++index) {
            if (index >= temp && index < temp + (*m)->sensorCount)
                continue;
            if (Write_Registro_RS485[static_cast<std::size_t>(index)].Flag)
                ++count;
        }
        if (count > 0)
            pending << QStringLiteral("%1: %2").arg(QLatin1String((*m)->name)).arg(count);
        total += count;
    }
    if (total == 1)
        out << QStringLiteral("1 escrita ainda não foi enviada ao relé (%1) e será perdida.").arg(pending.join(", "));
    else if (total > 1)
        out << QStringLiteral("%1 escritas ainda não foram enviadas aos relés (%2) e serão perdidas.")
                   .arg(total)
                   .arg(pending.join(", "));
    return out;
}

bool VisualizerApp::confirmEndOfProgram()
{
    // Closing continues while the program ends, and a close event arriving then must not bring up
    // the question again.
    if (m_endingProgram)
        return true;
    // The list is taken once, before the box opens. exec() keeps events running, so the text shows
    // the state at the time of the question.
    const QStringList work = workInProgress();
    if (work.isEmpty())
        return true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Encerrar o programa"),
                    QStringLiteral("Encerrar o programa?"), QMessageBox::Yes | QMessageBox::No, tela_escolha);
    box.setObjectName(QStringLiteral("message_Encerrar"));
    box.setInformativeText(work.join(QLatin1Char('\n')));
    // Only the captions change; the buttons keep their standard identity, so comparing the result
    // with Yes still works.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("Encerrar"));
    box.button(QMessageBox::No)->setText(QStringLiteral("Continuar"));
    // Enter or Esc alone never ends a scan run.
    box.setDefaultButton(QMessageBox::No);
    // Closing the box from its title bar also counts as the escape button, and so as No.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void VisualizerApp::endProgram()
{
    if (m_endingProgram)
        return;
    m_endingProgram = true;
    // Every relay is brought back to its own sensors while the polling still
    // runs, and only then is it stopped; what could not be confirmed is said
    // before the program ends.
    if (m_commissioning && !m_commissioning->simulationsInProgress().isEmpty()) {
        QProgressDialog progress(QStringLiteral("Desfazendo a simulação de temperatura e confirmando que os relés "
                                                "voltaram a medir…"),
                                 QString(), 0, 0, tela_escolha);
        progress.setObjectName(QStringLiteral("progress_Desfazendo_Simulacao"));
        progress.setWindowTitle(QStringLiteral("Encerrando"));
        progress.setMinimumDuration(0);
        progress.show();
        const QStringList unconfirmed = m_commissioning->endSimulations(EndSimulationWaitMs);
        progress.close();
        if (!unconfirmed.isEmpty()) {
            QMessageBox box(QMessageBox::Warning, QStringLiteral("Simulação não desfeita"),
                            QStringLiteral("ATENÇÃO: não foi possível confirmar que estes relés voltaram a medir os "
                                           "sensores reais. Confira-os no local antes de deixar a instalação."),
                            QMessageBox::Ok, tela_escolha);
            box.setObjectName(QStringLiteral("message_Simulacao_Nao_Desfeita"));
            box.setInformativeText(unconfirmed.join(QLatin1Char('\n')));
            box.exec();
        }
    }
    // Stop raises the run's token: the task's waits end at once, and the
    // application object's end waits for the task itself.
    if (Set_Scan_Equipamento)
        Set_Scan_Stop();
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (window != tela_escolha && window->isVisible())
            window->close();
    }
    QCoreApplication::quit();
}
