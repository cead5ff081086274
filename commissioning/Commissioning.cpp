/*
 * Gives the relay windows their commissioning menu and keeps the windows behind it in one map per
 * kind, keyed by relay model. It also looks after test temperatures: the write journal tells which
 * sensors have one active or suspected, a written 0 ends it, and a later read of the same index
 * shows the relay's own value. simulationsInProgress() words what is still pending, and
 * endSimulations() does the ending and waits in short event loops. News of the link leads to a
 * question about suspected temperatures, with pollingProblem() deciding whether a relay can be
 * dealt with now.
 */
#include "Commissioning.h"

#include "FormWidgets.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QDateTime>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QVariant>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "Mapa_RS485.h"
#include "ProtectionTest.h"
#include "ProtectionTestWindow.h"
#include "ReadStamps.h"
#include "RelayProfile.h"
#include "RelayWindowCommon.h"
#include "SetpointField.h"
#include "SettingsWindows.h"
#include "VisualizerApp.h"
#include "WriteJournal.h"

// Builds the text from the polled register table, so address and firmware are the values held
// there at the moment of the call. The model must be one that findRelayIndices() knows, because
// its result is dereferenced directly.
QString relayIdentity(const RelayModel &m)
{
    const RelayIndices &ix = *findRelayIndices(m.model);
    QString text = QStringLiteral("%1 no endereço %2").arg(QString::fromLatin1(m.name)).arg(
        Read_Registro_RS485[m.firstIndex].Address.load());
    // A firmware index beyond the last polled one is not refreshed by polling, so the text then
    // ends at the address.
    if (ix.firmware <= m.lastPolledIndex)
        text += QStringLiteral(", firmware %1").arg(Read_Registro_RS485[ix.firmware].Value.load());
    return text;
}

CommissioningTools::CommissioningTools(VisualizerApp &app)
    : m_app(app)
{
    // A relay a previous run left in simulation is asked about as soon as it
    // answers; the link's news come through the application object.
    m_app.onLinkStatusShown = [this] {
        // The zero timer puts the question off to the next turn of the event loop, so a modal box
        // does not open inside the link status update. With this object as context, a pending call
        // is dropped if the object is destroyed.
        QTimer::singleShot(0, this, [this] { askAboutLeftSimulations(); });
    };
}

// Defined here, where the window classes are complete types: the header just declares them, and
// the unique_ptr maps need the full types to delete their windows.
CommissioningTools::~CommissioningTools() = default;

void CommissioningTools::installMenus()
{
    for (int Device : {EQ_TK3, EQ_TK4, EQ_TK9}) {
        QMainWindow *window = relayWindow(m_app, Device);
        // The window is tested first, so the key for this relay is not asked for while there is no
        // window to put the menu in.
        if (!window || !m_app.bindOnce("commissioningMenu" + std::to_string(Device)))
            continue;
        // Before "Ajuda", which stays last.
        auto *menu = new QMenu(QStringLiteral("Co&missionamento"), window->menuBar());
        menu->setObjectName(QStringLiteral("menuComissionamento"));
        QMenu *helpMenu = menuTitled(window->menuBar(), QStringLiteral("Ajuda"));
        // Without a help menu this stays null, and insertMenu() then appends the new menu at the
        // end of the bar.
        QAction *help = helpMenu ? helpMenu->menuAction() : nullptr;
        window->menuBar()->insertMenu(help, menu);
        auto add = [&](const char *name, const QString &text, void (CommissioningTools::*show)(int)) {
            auto *action = menu->addAction(text);
            action->setObjectName(QString::fromLatin1(name));
            // The member pointer and the relay number are captured by value, because the action
            // outlives both this loop pass and the add helper.
            connect(action, &QAction::triggered, this, [this, show, Device] { (this->*show)(Device); });
        };
        add("actionSalvar_Ajustes", QStringLiteral("&Salvar ajustes…"), &CommissioningTools::showSave);
        add("actionComparar_Ajustes", QStringLiteral("&Comparar ajustes…"), &CommissioningTools::showCompare);
        add("actionRestaurar_Ajustes", QStringLiteral("&Restaurar ajustes…"), &CommissioningTools::showRestore);
        menu->addSeparator();
        add("actionTeste_Protecao", QStringLiteral("&Teste de proteção guiado…"), &CommissioningTools::showTest);
    }
}

// Finds or makes the window of one relay. The model is checked before the map is indexed, so an
// unknown number leaves no empty entry behind. The map keeps ownership, and callers get a plain
// pointer that is null for an unknown relay.
template <typename Window>
Window *windowOf(std::map<int, std::unique_ptr<Window>> &windows, CommissioningTools &tools, int Device)
{
    if (!findRelayModel(Device))
        return nullptr;
    auto &slot = windows[Device];
    if (!slot)
        slot = std::make_unique<Window>(tools, Device);
    return slot.get();
}

SaveSettingsWindow *CommissioningTools::saveWindow(int Device) { return windowOf(m_save, *this, Device); }
CompareSettingsWindow *CommissioningTools::compareWindow(int Device) { return windowOf(m_compare, *this, Device); }
RestoreSettingsWindow *CommissioningTools::restoreWindow(int Device) { return windowOf(m_restore, *this, Device); }
ProtectionTestWindow *CommissioningTools::testWindow(int Device) { return windowOf(m_test, *this, Device); }

void CommissioningTools::showSave(int Device)
{
    if (auto *w = saveWindow(Device))
        w->show();
}

void CommissioningTools::showCompare(int Device)
{
    if (auto *w = compareWindow(Device))
        w->show();
}

void CommissioningTools::showRestore(int Device)
{
    if (auto *w = restoreWindow(Device))
        w->show();
}

void CommissioningTools::showTest(int Device)
{
    if (auto *w = testWindow(Device))
        w->show();
}

// Returns a map from register index to the lowest and highest value that may be entered. A field
// that is not found in the window gets no entry, and without a window the map is empty, so callers
// must expect missing indices.
SettingRanges CommissioningTools::rangesOf(int Device) const
{
    SettingRanges ranges;
    QMainWindow *window = relayWindow(m_app, Device);
    if (!window)
        return ranges;
    for (const SetpointFieldInfo &f : setpointFieldsOf(Device)) {
        // What may be entered, not what the field shows (it widens for a
        // relay's value outside the range).
        if (auto *field = window->findChild<QAbstractSpinBox *>(f.field))
            ranges[f.index] = {entryMinimum(field), entryMaximum(field)};
    }
    return ranges;
}

// Tests the conditions from the most basic to the most specific and returns the first that fails:
// known relay, selected with the run on, link up, relay answering. The text goes to the user as it
// is, and callers also use its emptiness as the test for "polled now".
QString CommissioningTools::pollingProblem(int Device) const
{
    const RelayModel *m = findRelayModel(Device);
    std::atomic<bool> *selected = m_app.selectionFlag(Device);
    if (!m || !selected)
        return QStringLiteral("Relé desconhecido.");
    if (!m_app.Set_Scan_Equipamento || !*selected)
        return QStringLiteral("O %1 não está sendo lido: selecione-o e pressione Play.").arg(QString::fromLatin1(m->name));
    if (!m_app.linkStatus().up())
        return QStringLiteral("Sem comunicação com os relés no momento.");
    // The link is up but this relay is silent: nothing it is sent can be confirmed.
    if (const RelayLinkStatus *relay = m_app.relayLinkStatus(Device); relay && relay->state == RelayLinkStatus::State::Down)
        return QStringLiteral("O %1 não responde desde %2.")
            .arg(QString::fromLatin1(m->name),
                 QDateTime::fromMSecsSinceEpoch(
                     std::chrono::duration_cast<std::chrono::milliseconds>(relay->since.time_since_epoch()).count())
                     .toString(QStringLiteral("HH:mm:ss")));
    return QString();
}

namespace {

// The sensors (1-based) of a relay whose test temperature is active or
// suspected.
std::vector<int> simulatedSensors(const RelayModel &m, bool suspectedOnly)
{
    const RelayIndices &ix = *findRelayIndices(m.model);
    std::vector<int> sensors;
    for (int s = 0; s < m.sensorCount; ++s) {
        // A relay's sensor temperatures sit at consecutive indices from ix.temp, so s = 2 looks at
        // ix.temp + 2 and is reported as sensor 3.
        const int index = ix.temp + s;
        const bool suspected = writeJournal().testTemperatureSuspected(index);
        // With suspectedOnly set, a temperature that is active but not suspected is left out;
        // otherwise either mark is enough.
        if (suspected || (!suspectedOnly && writeJournal().testTemperatureActive(index)))
            sensors.push_back(s + 1);
    }
    return sensors;
}

// Sensors 1 and 3 give "S1, S3"; an empty list gives an empty text.
QString sensorList(const std::vector<int> &sensors)
{
    QStringList names;
    for (int s : sensors)
        names << QStringLiteral("S%1").arg(s);
    return names.join(QStringLiteral(", "));
}

// The test temperature of a sensor (0-based) ended, through the writes the
// relay window's simulator makes.
void endTestTemperature(VisualizerApp &app, const RelayModel &m, int sensor)
{
    // Writing 0 ends the simulation on both paths. The sensor is 0-based here, while
    // simulatedSensors() counts from 1, hence the s - 1 at the callers.
    if (m.model == EQ_TK9)
        app.Simula_Temperatura(EQ_TK9, sensor, 0);
    else
        writeTestTemperature(m, sensor, 0);
}

} // namespace

QStringList CommissioningTools::simulationsInProgress() const
{
    QStringList lines;
    for (const RelayModel *const *m = allRelayModels(); m != allRelayModels() + RELAY_MODEL_COUNT; ++m) {
        const QString name = QString::fromLatin1((*m)->name);
        // Looked up with find() rather than testWindow(), which would create a window just to
        // learn that no test is running.
        const auto test = m_test.find((*m)->model);
        // The test comes before the sensor list, so a relay with a test under way gets one line,
        // even if its sensors are marked too.
        if (test != m_test.end() && (test->second->test().running() || test->second->test().undoing()))
            lines << QStringLiteral("O teste de proteção do %1 está em andamento: será interrompido e a simulação "
                                    "desfeita antes de encerrar.")
                         .arg(name);
        else if (const std::vector<int> sensors = simulatedSensors(**m, false); !sensors.empty())
            lines << QStringLiteral("O %1 está com temperatura de teste (%2): a simulação será desfeita antes de "
                                    "encerrar, para o relé voltar a ver os sensores reais.")
                         .arg(name, sensorList(sensors));
    }
    return lines;
}

QStringList CommissioningTools::endSimulations(int waitMs)
{
    // Tests are aborted before any 0 is queued, so that the loop below can see which of them are
    // undoing their own simulation.
    for (auto &[device, window] : m_test) {
        if (window->test().running())
            window->test().abort();
    }
    // The simulator boxes' temperatures, and those a previous run left.
    std::map<int, std::uint64_t> reads;  // index -> its reads when its 0 was queued
    for (const RelayModel *const *m = allRelayModels(); m != allRelayModels() + RELAY_MODEL_COUNT; ++m) {
        const auto test = m_test.find((*m)->model);
        const bool testUndoing = test != m_test.end() && test->second->test().undoing();
        for (int s : simulatedSensors(**m, false)) {
            // A test that is undoing makes its own ending writes; a second 0 from here would
            // compete with them.
            if (!testUndoing)
                endTestTemperature(m_app, **m, s - 1);
        }
    }
    QElapsedTimer clock;
    clock.start();
    // Holds reads by reference: the map is filled further down, before the first call. Settled
    // means that no test is undoing, no sensor is marked in the journal, and each index recorded
    // in reads has been read again.
    const auto settled = [&] {
        for (const auto &[device, window] : m_test) {
            if (window->test().undoing())
                return false;
        }
        bool all = true;
        for (const RelayModel *const *m = allRelayModels(); m != allRelayModels() + RELAY_MODEL_COUNT; ++m) {
            const RelayIndices &ix = *findRelayIndices((*m)->model);
            for (int s = 0; s < (*m)->sensorCount; ++s) {
                const int index = ix.temp + s;
                if (writeJournal().testTemperatureActive(index) || writeJournal().testTemperatureSuspected(index)) {
                    all = false;
                    continue;
                }
                // Its 0 is done: one read more shows the relay's own value.
                const auto it = reads.find(index);
                // If 41 reads were recorded, a count of 41 still waits and 42 is enough.
                if (it != reads.end() && relayReadCount(index) <= it->second)
                    all = false;
            }
        }
        return all;
    };
    // For each index whose ending write is in flight, how many reads it had:
    // it is not read while its write waits, so a read after those is the
    // read-back of the 0.
    for (const RelayModel *const *m = allRelayModels(); m != allRelayModels() + RELAY_MODEL_COUNT; ++m) {
        const RelayIndices &ix = *findRelayIndices((*m)->model);
        for (int s = 0; s < (*m)->sensorCount; ++s) {
            const int index = ix.temp + s;
            if (writeJournal().testTemperatureActive(index) || writeJournal().testTemperatureSuspected(index))
                reads[index] = relayReadCount(index);
        }
    }
    // Polling goes on meanwhile, on its own thread; this loop only looks.
    while (!settled() && clock.elapsed() < waitMs) {
        // A local event loop of about 100 ms keeps timers and windows working between two looks.
        // The time limit is checked between these slices, so the wait can run slightly past
        // waitMs; a waitMs of 0 skips it altogether.
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QStringList unconfirmed;
    for (const RelayModel *const *m = allRelayModels(); m != allRelayModels() + RELAY_MODEL_COUNT; ++m) {
        const std::vector<int> sensors = simulatedSensors(**m, false);
        const auto test = m_test.find((*m)->model);
        // A test still undoing when the time is up counts as unconfirmed, just like one whose undo
        // failed.
        const bool testFailed = test != m_test.end() && (test->second->test().undoing() || test->second->test().undoFailed());
        if (!sensors.empty() || testFailed) {
            // Asked after the wait, so the reason given is the present state of the relay; when
            // polling has no problem, the line carries no reason.
            const QString why = pollingProblem((*m)->model);
            unconfirmed << QStringLiteral("%1: não foi possível confirmar que voltou a medir%2%3.")
                               .arg(QString::fromLatin1((*m)->name),
                                    sensors.empty() ? QString() : QStringLiteral(" (%1)").arg(sensorList(sensors)),
                                    why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        }
    }
    return unconfirmed;
}

void CommissioningTools::askAboutLeftSimulations()
{
    // The box below runs its own event loop, in which further link news can call this method
    // again; the flag keeps a second box from opening over the first.
    if (m_asking)
        return;
    for (const RelayModel *const *m = allRelayModels(); m != allRelayModels() + RELAY_MODEL_COUNT; ++m) {
        const RelayModel &model = **m;
        // A relay that is not being polled is passed over without being marked as asked, so later
        // link news can still bring up its question.
        if (m_askedAbout.count(model.model) || !pollingProblem(model.model).isEmpty())
            continue;
        const std::vector<int> sensors = simulatedSensors(model, true);
        if (sensors.empty())
            continue;
        // Marked before the box opens, so either answer settles the matter for this run. Relays
        // without suspected sensors are not marked and can still be asked about later.
        m_askedAbout.insert(model.model);
        m_asking = true;
        const QString name = QString::fromLatin1(model.name);
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Simulação deixada no %1").arg(name),
                        QStringLiteral("O %1 pode ter ficado com temperatura de teste (%2): o programa terminou sem "
                                       "desfazê-la. Enquanto isso o relé não vê os sensores reais e não protege o "
                                       "transformador de um aquecimento de verdade.\n\nEncerrar a simulação agora?")
                            .arg(name, sensorList(sensors)),
                        QMessageBox::Yes | QMessageBox::No, relayWindow(m_app, model.model));
        box.setObjectName(QStringLiteral("message_Simulacao_Deixada"));
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Encerrar a simulação"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Deixar como está"));
        box.setDefaultButton(QMessageBox::Yes);
        // Escape or closing the box leaves the simulation as it is, while Enter takes the default
        // button and ends it.
        box.setEscapeButton(QMessageBox::No);
        const bool end = box.exec() == QMessageBox::Yes;
        m_asking = false;
        if (end) {
            // Just queues the ending for the sensors named in the question; unlike
            // endSimulations(), nothing here waits for the read-back.
            for (int s : sensors)
                endTestTemperature(m_app, model, s - 1);
        }
    }
}
