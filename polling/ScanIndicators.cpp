#include "VisualizerApp.h"

#include <QColor>
#include <QDateTime>
#include <QGraphicsColorizeEffect>
#include <QLCDNumber>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QToolBar>

#include <map>

#include "FormWidgets.h"
#include "LinkStatus.h"
#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "WriteJournal.h"

// A relay window's indicator says "On Line" only for a selected relay whose
// own last cycle brought an answer, while the run's link is up; its button
// follows the selection alone.
void VisualizerApp::showRelaySelection(int Device, bool selected)
{
    QLineEdit *indicator = Device == EQ_TK3   ? lineEdit_Online_TK3
                           : Device == EQ_TK4 ? lineEdit_Online_TK4
                           : Device == EQ_TK9 ? lineEdit_Online_TK9
                                              : nullptr;
    const RelayLinkStatus *relay = relayLinkStatus(Device);
    if (!indicator || !relay)
        return;
    setOnlineLook(indicator, selected && linkStatus().up() && relay->up());
    setRelayStartButtonText(Device, selected ? QStringLiteral("Stop") : QStringLiteral("Start"));
}

const RelayLinkStatus *VisualizerApp::relayLinkStatus(int Device) const
{
    for (int slot = 0; slot < RELAY_MODEL_COUNT; ++slot) {
        if (allRelayModels()[slot]->model == Device)
            return &m_linkStatus.relays[static_cast<std::size_t>(slot)];
    }
    return nullptr;
}

// Opening a relay window while nothing is polled starts a fresh selection.
// Either way the window opens with its button and indicator as they are, not
// as the third tick will next set them.
void VisualizerApp::showSelectionAtOpening(int Device)
{
    const RelayModel *model = findRelayModel(Device);
    if (!model)
        return;
    if (!Set_Scan_Equipamento) {
        Set_Scan_Equipamento_TK3 = false;
        Set_Scan_Equipamento_TK4 = false;
        Set_Scan_Equipamento_TK9 = false;
        setPollingEnabled(*model, false);
    }
    showRelaySelection(Device, *selectionFlag(Device));
}

// Found by object name ("pushButtonStart_TK3" and so on), so this layer needs
// no relay form at compile time.
void VisualizerApp::setRelayStartButtonText(int Device, const QString &text)
{
    const RelayModel *model = findRelayModel(Device);
    QMainWindow *window = Device == EQ_TK3   ? Tela_App_TK3
                          : Device == EQ_TK4 ? Tela_App_TK4
                          : Device == EQ_TK9 ? Tela_App_TK9
                                             : nullptr;
    if (!model || !window)
        return;
    const QString name = QStringLiteral("pushButtonStart_") + QLatin1String(model->name);
    if (auto *button = window->findChild<QPushButton *>(name))
        button->setText(text);
}

void VisualizerApp::showLinkStatus(const LinkStatus &status)
{
    m_linkStatus = status;
    setOnlineLook(lineEdit_Online_Super, status.up());
    QStringList lines;
    const QString link = linkStatusText(status);
    if (!link.isEmpty())
        lines << link;
    for (int slot = 0; slot < RELAY_MODEL_COUNT; ++slot) {
        const RelayModel &model = *allRelayModels()[slot];
        showRelaySelection(model.model, *selectionFlag(model.model));
        showRelayHealth(model.model);
        const RelayLinkStatus &relay = status.relays[static_cast<std::size_t>(slot)];
        if (relay.twoAnswers && *selectionFlag(model.model))
            lines << QStringLiteral("%1: %2").arg(QLatin1String(model.name), twoAnswersText(relay.address));
    }
    const QString text = lines.join(QStringLiteral("; "));
    m_linkStatusLabel->setText(text);
    m_linkStatusLabel->setToolTip(text);
    m_linkStatusLabel->setVisible(!text.isEmpty());
    if (onLinkStatusShown)
        onLinkStatusShown();
    // The link is back: writes held when it was lost wait for the user.
    if (status.up() && !writeJournal().heldRecords().empty())
        QTimer::singleShot(0, this, [this] {
            if (m_linkStatus.up())
                askAboutHeldWrites();
        });
}

namespace {

// Wide enough for the notice's longest line in two rows.
constexpr int kNoticeMinimumWidth = 640;

QString clockText(std::chrono::system_clock::time_point t)
{
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count())
        .toString(QStringLiteral("HH:mm:ss"));
}

} // namespace

// "S3" when index is the test-temperature register of sensor 3, else empty.
QString testTemperatureSensor(int Device, int index)
{
    const RelayModel *model = findRelayModel(Device);
    const int first = Device == EQ_TK3 ? Read_TK3_TEMP_S1 : Device == EQ_TK4 ? Read_TK4_TEMP_S1 : Read_TK9_TEMP_S1;
    if (!model || index < first || index >= first + model->sensorCount)
        return QString();
    return QStringLiteral("S%1").arg(index - first + 1);
}

// What a relay window shows of its relay's health, found by the forms'
// object names once: the displays, the temperature fields and the lamps.
struct RelayHealthView {
    QToolBar *bar = nullptr;
    QLabel *notice = nullptr;
    std::vector<QWidget *> readings;
};

// A relay that is polled but does not answer: its readings are greyed (they
// are its last good read, or defaults) and a notice above its panel says
// since when and when that read was. A relay that answers twice to one
// request is named there too.
void VisualizerApp::showRelayHealth(int Device)
{
    const RelayModel *model = findRelayModel(Device);
    const RelayLinkStatus *relay = relayLinkStatus(Device);
    QMainWindow *window = Device == EQ_TK3   ? Tela_App_TK3
                          : Device == EQ_TK4 ? Tela_App_TK4
                          : Device == EQ_TK9 ? Tela_App_TK9
                                             : nullptr;
    if (!model || !relay || !window)
        return;
    const bool polled = *selectionFlag(Device) && m_linkStatus.state != LinkStatus::State::Idle;
    const bool linkDown = m_linkStatus.state == LinkStatus::State::Down;
    const bool stale = polled && (linkDown || relay->state == RelayLinkStatus::State::Down);

    QStringList lines;
    if (stale) {
        const auto since = relay->state == RelayLinkStatus::State::Down ? relay->since : m_linkStatus.since;
        if (relay->lastAnswer.time_since_epoch().count() != 0)
            lines << QStringLiteral("Sem resposta do relé desde %1 — os valores em cinza são da última leitura boa, "
                                    "às %2.")
                         .arg(clockText(since), clockText(relay->lastAnswer));
        else
            lines << QStringLiteral("Sem resposta do relé desde %1 — nada foi lido dele nesta varredura: os valores "
                                    "em cinza não são leituras.")
                         .arg(clockText(since));
    }
    if (polled && relay->twoAnswers)
        lines << twoAnswersText(relay->address);
    // A relay in simulation ignores its real sensors: said whether polled or not.
    QStringList simulated;
    QStringList suspected;
    for (int index = model->firstIndex; index <= model->lastPolledIndex; ++index) {
        const QString sensor = testTemperatureSensor(Device, index);
        if (sensor.isEmpty())
            continue;
        if (writeJournal().testTemperatureSuspected(index))
            suspected << sensor;
        else if (writeJournal().testTemperatureActive(index))
            simulated << sensor;
    }
    if (!simulated.isEmpty())
        lines << QStringLiteral("SIMULAÇÃO DE TEMPERATURA ATIVA (%1): o relé não vê os sensores reais.")
                     .arg(simulated.join(QStringLiteral(", ")));
    if (!suspected.isEmpty())
        lines << QStringLiteral("O relé pode ter ficado em simulação de temperatura (%1) numa execução anterior do "
                                "programa: até que ela seja encerrada, suas leituras podem não ser reais.")
                     .arg(suspected.join(QStringLiteral(", ")));
    const bool simulating = !simulated.isEmpty() || !suspected.isEmpty();

    if (!m_relayHealth)
        m_relayHealth = std::make_shared<std::map<int, RelayHealthView>>();
    RelayHealthView &view = (*m_relayHealth)[Device];
    if (!view.bar) {
        if (lines.isEmpty())
            return;  // nothing to say yet: nothing is built
        view.bar = new QToolBar(window);
        view.bar->setObjectName(QStringLiteral("toolBar_Aviso_") + QLatin1String(model->name));
        view.bar->setMovable(false);
        view.bar->setFloatable(false);
        view.notice = new QLabel(view.bar);
        view.notice->setObjectName(QStringLiteral("label_Aviso_") + QLatin1String(model->name));
        view.notice->setWordWrap(true);
        view.notice->setMinimumWidth(kNoticeMinimumWidth);
        view.notice->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        view.notice->setStyleSheet(QStringLiteral("background-color: rgb(255, 220, 120); color: black; padding: 4px;"));
        view.bar->addWidget(view.notice);
        window->addToolBar(Qt::TopToolBarArea, view.bar);
        const QString tk = QLatin1String(model->name);
        for (QWidget *widget : window->findChildren<QWidget *>()) {
            const QString name = widget->objectName();
            if (qobject_cast<QLCDNumber *>(widget) || name.startsWith(QStringLiteral("lineEdit_%1_Temp_S").arg(tk))
                || name.startsWith(QStringLiteral("Imagem_Led_%1_").arg(tk)))
                view.readings.push_back(widget);
        }
    }
    // Called every few ticks: only news touch the widgets.
    const QString text = lines.join(QLatin1Char('\n'));
    if (text == view.notice->text() && view.bar->property("stale").toBool() == stale
        && view.bar->property("simulating").toBool() == simulating && view.bar->isHidden() == lines.isEmpty())
        return;
    view.notice->setText(text);
    view.notice->setStyleSheet(simulating
                                   ? QStringLiteral("background-color: rgb(200, 0, 0); color: white; font-weight: bold; padding: 4px;")
                                   : QStringLiteral("background-color: rgb(255, 220, 120); color: black; padding: 4px;"));
    view.bar->setVisible(!lines.isEmpty());
    view.bar->setProperty("stale", stale);
    view.bar->setProperty("simulating", simulating);
    // The forms' colours are style sheets, which a disabled look does not
    // reach: the readings are drawn in grey on top of being disabled.
    for (QWidget *widget : view.readings) {
        widget->setEnabled(!stale);
        if (stale && !widget->graphicsEffect()) {
            auto *grey = new QGraphicsColorizeEffect(widget);
            grey->setColor(QColor(128, 128, 128));
            grey->setStrength(1.0);
            widget->setGraphicsEffect(grey);
        } else if (!stale && widget->graphicsEffect()) {
            widget->setGraphicsEffect(nullptr);
        }
    }
}
