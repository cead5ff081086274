/*
 * Ties the history to the application: it owns the recorder that writes the file, the store the
 * windows read from, and the trend, event and thermal duty windows. Attaching makes the recorder
 * the application's polling observer and adds the menus, whose actions open the windows on demand.
 * The recorder's notices and prune questions are queued to the user-interface thread and shown
 * there in boxes that do not block. The windows refer back to this object, so they have to go
 * before the reader and the recorder do.
 */
#include "Historian.h"

#include "FormWidgets.h"

#include <QAction>
#include <QDir>
#include <QInputDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStandardPaths>

#include "EventLogWindow.h"
#include "ThermalDutyWindow.h"
#include "Mapa_RS485.h"
#include "PollingObserver.h"
#include "TrendWindow.h"
#include "VisualizerApp.h"

namespace history {

namespace {

// The longest reader() holds up its caller while the recorder starts: 30 seconds.
constexpr int kOpenWaitMs = 30000;

} // namespace

// Depends on the application and organization names set in Qt, so these must be set before the
// call.
QString Historian::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

Historian::Historian(const QString &folder, Recorder::Options options)
    : m_path(QDir(folder).filePath(fileName()))
{
    // Whatever path the caller put in the options is replaced, so that writer and reader use the
    // same file.
    options.path = m_path.toStdString();
    m_recorder = std::make_unique<Recorder>(options);
    // The writer's news reach the user-interface thread queued.
    m_recorder->setNoticeListener([this](const std::string &text) {
        // Copied before posting: the queued call runs after the listener has returned. With this
        // as its context, a call still queued when the Historian is destroyed is dropped.
        const QString message = QString::fromStdString(text);
        QMetaObject::invokeMethod(this, [this, message] { showNotice(message); }, Qt::QueuedConnection);
    });
    m_recorder->setPruneQuestionListener([this](const std::string &text) {
        const QString question = QString::fromStdString(text);
        QMetaObject::invokeMethod(this, [this, question] { askPrune(question); }, Qt::QueuedConnection);
    });
    // Started after both listeners are in place, so a notice from the very start is not lost.
    m_recorder->start();
}

void Historian::askPrune(const QString &question)
{
    // Not modal, and "Não" by default: closing it or never answering keeps the data.
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("Histórico"), question,
                                QMessageBox::Yes | QMessageBox::No, m_app ? m_app->tela_escolha : nullptr);
    box->setObjectName(QStringLiteral("historyPruneQuestion"));
    box->setDefaultButton(QMessageBox::No);
    box->setEscapeButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    // Any ending other than a click on "Sim" answers false. The connection's context is this, so a
    // box that outlives the Historian does not reach for the recorder.
    connect(box, &QMessageBox::finished, this,
            [this, box](int) { m_recorder->answerPrune(box->clickedButton() == box->button(QMessageBox::Yes)); });
    m_pruneQuestion = box;
    box->show();
}

Historian::~Historian()
{
    // The order matters. The application first lets go of the recorder, then the windows close
    // while the reader they use still exists. The listeners are cleared before the recorder is
    // destroyed, so nothing it reports while ending is posted to an object half gone.
    detach();
    m_trends.clear();
    m_eventLog.reset();
    m_duty.clear();
    m_reader.reset();
    m_recorder->setNoticeListener(nullptr);
    m_recorder->setPruneQuestionListener(nullptr);
    m_recorder.reset();
}

void Historian::attach(VisualizerApp &app)
{
    // Set first, because addMenus() and updateLocation() both work through m_app. Each call
    // inserts a new menu in every window, so one call per application is enough.
    m_app = &app;
    app.setPollingObserver(m_recorder.get());
    addMenus();
    updateLocation();
}

void Historian::detach()
{
    if (!m_app)
        return;
    // Cleared only if it is still this recorder: an observer set by someone else since then stays.
    if (m_app->pollingObserver() == m_recorder.get())
        m_app->setPollingObserver(nullptr);
    m_app->setHistoryLocation(QString());
    m_app = nullptr;
}

// Opens the store on first use and hands out the same one afterwards; it stays owned here. Callers
// must handle null. A failure is not remembered, so the next call tries again, and may wait again.
HistoryStore *Historian::reader()
{
    if (m_reader && m_reader->isOpen())
        return m_reader.get();
    // The file is opened for reading only after the recorder reports that it has started.
    if (!m_recorder->waitUntilStarted(kOpenWaitMs))
        return nullptr;
    auto store = std::make_unique<HistoryStore>();
    if (!store->openForReading(m_path.toStdString()))
        return nullptr;
    m_reader = std::move(store);
    return m_reader.get();
}

// Shows the file's path in the application, with a suffix when recording is switched off or has
// stopped. Called again after each change of state seen here; does nothing while detached.
void Historian::updateLocation()
{
    if (!m_app)
        return;
    QString text = QDir::toNativeSeparators(m_path);
    if (m_recorder->state() == Recorder::State::Off)
        text += QStringLiteral(" (gravação desligada)");
    else if (m_recorder->state() == Recorder::State::Stopped)
        text += QStringLiteral(" (gravação parada)");
    m_app->setHistoryLocation(text);
}

void Historian::showNotice(const QString &text)
{
    m_lastNotice = text;
    updateLocation();
    // Once stopped, recording cannot be switched back on from the menu. Unchecking a checked
    // action also fires its toggled handler, so setRecording(false) and updateLocation() run from
    // here too.
    if (m_recordingAction && m_recorder->state() == Recorder::State::Stopped) {
        m_recordingAction->setChecked(false);
        m_recordingAction->setEnabled(false);
    }
    // One box, not modal: polling and the windows go on behind it.
    if (!m_noticeBox) {
        // The box deletes itself when closed, so m_noticeBox must read as null from then on. While
        // it is still open, a newer notice replaces its text.
        m_noticeBox = new QMessageBox(QMessageBox::Warning, QStringLiteral("Histórico"), text, QMessageBox::Ok,
                                      m_app ? m_app->tela_escolha : nullptr);
        m_noticeBox->setObjectName(QStringLiteral("historyNotice"));
        m_noticeBox->setAttribute(Qt::WA_DeleteOnClose);
        m_noticeBox->setWindowModality(Qt::NonModal);
    } else {
        m_noticeBox->setText(text);
    }
    m_noticeBox->show();
}

void Historian::addMenus()
{
    struct Place {
        QMainWindow *window;
        int relay;
    };
    // Relay 0 stands for the selection window, whose menu covers all relays and holds the
    // recording and retention settings.
    const Place places[] = {{m_app->tela_escolha, 0},
                            {m_app->Tela_App_TK3, EQ_TK3},
                            {m_app->Tela_App_TK4, EQ_TK4},
                            {m_app->Tela_App_TK9, EQ_TK9}};
    for (const Place &place : places) {
        if (!place.window)
            continue;
        // Before "Ajuda", which stays the last menu.
        QMenuBar *bar = place.window->menuBar();
        QMenu *helpMenu = menuTitled(bar, QStringLiteral("Ajuda"));
        // With no "Ajuda" menu this stays null, and insertMenu then appends at the end.
        QAction *help = helpMenu ? helpMenu->menuAction() : nullptr;
        auto *menu = new QMenu(QStringLiteral("&Histórico"), bar);
        menu->setObjectName(QStringLiteral("menuHistorico"));
        bar->insertMenu(help, menu);
        if (place.relay == 0) {
            m_recordingAction = menu->addAction(QStringLiteral("&Gravar histórico"));
            m_recordingAction->setObjectName(QStringLiteral("actionGravar_Historico"));
            m_recordingAction->setCheckable(true);
            // Set before toggled is connected, so showing the current state does not itself call
            // setRecording().
            m_recordingAction->setChecked(m_recorder->state() != Recorder::State::Off
                                          && m_recorder->state() != Recorder::State::Stopped);
            m_recordingAction->setEnabled(m_recorder->state() != Recorder::State::Stopped);
            connect(m_recordingAction, &QAction::toggled, this, [this](bool on) {
                m_recorder->setRecording(on);
                updateLocation();
            });
            QAction *retention = menu->addAction(QStringLiteral("&Dias guardados..."));
            retention->setObjectName(QStringLiteral("actionRetencao_Historico"));
            connect(retention, &QAction::triggered, this, [this] { askRetention(); });
            menu->addSeparator();
        }
        QAction *trend = menu->addAction(place.relay == 0 ? QStringLiteral("&Tendências (todos os relés)")
                                                          : QStringLiteral("&Tendência"));
        trend->setObjectName(QStringLiteral("actionTendencia"));
        // The relay is captured by value, because place refers to a local array that is gone when
        // the action fires.
        connect(trend, &QAction::triggered, this, [this, relay = place.relay] { showTrend(relay); });
        QAction *log = menu->addAction(QStringLiteral("&Registro de eventos"));
        log->setObjectName(QStringLiteral("actionRegistro_Eventos"));
        connect(log, &QAction::triggered, this, [this] { showEventLog(); });
        if (place.relay != 0) {
            QAction *duty = menu->addAction(QStringLiteral("&Solicitação térmica"));
            duty->setObjectName(QStringLiteral("actionSolicitacao_Termica"));
            connect(duty, &QAction::triggered, this, [this, relay = place.relay] { showThermalDuty(relay); });
        }
    }
}

void Historian::askRetention()
{
    bool ok = false;
    // Starts from the current number of days and keeps the entry within the recorder's limits.
    // Cancelling leaves ok false and the retention as it was.
    const int days = QInputDialog::getInt(m_app ? m_app->tela_escolha : nullptr, QStringLiteral("Histórico"),
                                          QStringLiteral("Dias de histórico guardados (os mais antigos são apagados):"),
                                          m_recorder->retentionDays(), Recorder::kMinRetentionDays,
                                          Recorder::kMaxRetentionDays, 1, &ok);
    if (ok)
        m_recorder->setRetentionDays(days);
}

// Only looks the window up: null until showTrend() has made one for this relay.
TrendWindow *Historian::trendWindow(int relay) const
{
    const auto found = m_trends.find(relay);
    return found == m_trends.end() ? nullptr : found->second.get();
}

void Historian::showTrend(int relay)
{
    // A first request adds an empty entry, filled just below. The window is then kept, so later
    // requests show the same one; key 0 is the trend of all relays.
    std::unique_ptr<TrendWindow> &window = m_trends[relay];
    if (!window)
        window = std::make_unique<TrendWindow>(*this, relay);
    window->show();
}

ThermalDutyWindow *Historian::thermalDutyWindow(int relay) const
{
    const auto found = m_duty.find(relay);
    return found == m_duty.end() ? nullptr : found->second.get();
}

void Historian::showThermalDuty(int relay)
{
    // Same scheme as the trends, with one window per relay.
    std::unique_ptr<ThermalDutyWindow> &window = m_duty[relay];
    if (!window)
        window = std::make_unique<ThermalDutyWindow>(*this, relay);
    window->show();
}

void Historian::showEventLog()
{
    // A single window serves every menu; the relay whose menu was used does not preset its filter.
    if (!m_eventLog)
        m_eventLog = std::make_unique<EventLogWindow>(*this);
    m_eventLog->show();
}

} // namespace history
