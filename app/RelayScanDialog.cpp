/*
 * Runs the relay search in a worker thread, shows how it goes, and on request copies what was
 * found into the shared bus settings. start() makes a new RelayScanner and the thread that runs
 * it; the thread touches no widget but posts progress, found relays and the outcome to the
 * dialog's own thread as queued calls. m_running and m_found are therefore used on that thread
 * only and need no lock. The scanner must outlive the thread that uses it, so stopThread() comes
 * before a new search and in the destructor.
 */
#include "RelayScanDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "Defaut_Setup.h"
#include "Eq_01_TK3.h"
#include "Eq_02_TK4.h"
#include "Eq_03_TK9.h"

namespace {

QString foundText(const RelayScanner::Found &relay)
{
    return QStringLiteral("%1 endereço %2 %3")
        .arg(QString::fromStdString(relay.model))
        .arg(relay.address)
        .arg(QString::fromStdString(relay.line.text()));
}

// Rounds the seconds up and pads them to two digits: 125.2 gives "2 min 06 s".
QString durationText(double seconds)
{
    const int minutes = static_cast<int>(seconds / 60);
    return QStringLiteral("%1 min %2 s").arg(minutes).arg(static_cast<int>(std::ceil(seconds - 60 * minutes)), 2, 10,
                                                         QLatin1Char('0'));
}

} // namespace

// The widgets are made without a parent; the layouts hand them to the dialog, which then owns
// them. portBusy is kept and asked again at each start, because polling can begin while the dialog
// is open.
RelayScanDialog::RelayScanDialog(std::function<bool()> portBusy, QWidget *parent)
    : QDialog(parent)
    , m_portBusy(std::move(portBusy))
    , m_port(new QLineEdit(QString::fromStdString(supervisorio_Modbus().Get_SerialPort())))
    , m_state(new QLabel)
    , m_progress(new QProgressBar)
    , m_list(new QListWidget)
    , m_start(new QPushButton(QStringLiteral("Procurar")))
    , m_cancel(new QPushButton(QStringLiteral("Cancelar")))
    , m_use(new QPushButton(QStringLiteral("Usar os ajustes encontrados")))
{
    setWindowTitle(QStringLiteral("Procurar relés"));
    auto *column = new QVBoxLayout(this);
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(new QLabel(QStringLiteral("Porta serial:")));
    portRow->addWidget(m_port, 1);
    portRow->addWidget(m_start);
    column->addLayout(portRow);
    m_state->setWordWrap(true);
    m_state->setText(QStringLiteral("Uma busca completa pode levar até %1.")
                         .arg(durationText(RelayScanner::longestSeconds(m_search))));
    column->addWidget(m_state);
    column->addWidget(m_progress);
    column->addWidget(new QLabel(QStringLiteral("Relés encontrados:")));
    column->addWidget(m_list, 1);
    auto *buttons = new QHBoxLayout;
    auto *close = new QPushButton(QStringLiteral("Fechar"));
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_use);
    buttons->addWidget(close);
    column->addLayout(buttons);
    m_cancel->setEnabled(false);
    m_use->setEnabled(false);
    resize(460, 360);  // fits a 1366x768 screen with room to spare

    connect(m_start, &QPushButton::clicked, this, [this] { start(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    connect(m_use, &QPushButton::clicked, this, [this] { useFound(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    // This is QDialog's signal, not the finished() of this class. It covers each way of closing
    // the dialog, so a search does not go on unseen.
    connect(this, &QDialog::finished, this, [this] { cancel(); });
}

// The worker holds pointers to the dialog and the scanner, and destroying a std::thread that is
// still joinable ends the program, so it is joined before any member goes. Calls still queued are
// dropped by Qt with the dialog.
RelayScanDialog::~RelayScanDialog()
{
    stopThread();
}

void RelayScanDialog::stopThread()
{
    // Cancel has to come first, or join would block the window for the rest of the search. Before
    // the first start there is neither scanner nor thread, and both tests skip.
    if (m_scanner)
        m_scanner->cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void RelayScanDialog::start()
{
    // m_running stays true until finished() has been handled here, not merely until the scan
    // itself returns.
    if (m_running)
        return;
    // An empty portBusy counts as a free port; calling an empty std::function would throw.
    if (m_portBusy && m_portBusy()) {
        m_state->setText(QStringLiteral("A leitura dos relés usa a porta: pare-a (Run / Stop → Stop) e procure de novo."));
        return;
    }
    // Must come before m_scanner is replaced below, as an old worker would still use the old
    // object. Assigning to a thread that is still joinable would also end the program.
    stopThread();
    m_found.clear();
    m_list->clear();
    m_use->setEnabled(false);
    RelayScanner::Options options = m_search;
    options.port = m_port->text().trimmed().toStdString();
    m_progress->setRange(0, RelayScanner::totalTries(options));
    m_progress->setValue(0);
    m_state->setText(QStringLiteral("Procurando em %1 (até %2)…")
                         .arg(m_port->text().trimmed(), durationText(RelayScanner::longestSeconds(options))));
    m_scanner = std::make_unique<RelayScanner>(options);
    m_running = true;
    m_start->setEnabled(false);
    m_cancel->setEnabled(true);
    RelayScanner *scanner = m_scanner.get();
    m_thread = std::thread([this, scanner] {
        const RelayScanner::Outcome outcome = scanner->run(
            [this](const RelayScanner::Progress &p) {
                // p is copied into the queued call, because the reference is only good during the
                // callback and the call runs later, on the dialog's thread.
                QMetaObject::invokeMethod(
                    this,
                    [this, p] {
                        m_progress->setValue(p.tried);
                        m_state->setText(QStringLiteral("Procurando: %1, endereço %2")
                                             .arg(QString::fromStdString(p.line.text()))
                                             .arg(p.address));
                    },
                    Qt::QueuedConnection);
            },
            [this](const RelayScanner::Found &relay) {
                QMetaObject::invokeMethod(
                    this,
                    [this, relay] {
                        m_found.push_back(relay);
                        m_list->addItem(foundText(relay));
                    },
                    Qt::QueuedConnection);
            });
        const QString portError = QString::fromStdString(scanner->portError());
        // Posted last, and Qt delivers calls of equal priority to one object in order, so m_found
        // is complete when finished() runs.
        QMetaObject::invokeMethod(
            this, [this, outcome, portError] { finished(outcome, portError); }, Qt::QueuedConnection);
    });
}

// Only asks the scanner to stop. The buttons and the text change when the worker's outcome reaches
// finished().
void RelayScanDialog::cancel()
{
    if (m_running && m_scanner)
        m_scanner->cancel();
}

void RelayScanDialog::finished(RelayScanner::Outcome outcome, const QString &portError)
{
    // Posting this call was the worker's last step, so the join has next to nothing to wait for.
    if (m_thread.joinable())
        m_thread.join();
    m_running = false;
    m_start->setEnabled(true);
    m_cancel->setEnabled(false);
    m_progress->setValue(m_progress->maximum());
    switch (outcome) {
    case RelayScanner::Outcome::Found:
        m_state->setText(QStringLiteral("%1 relé(s) encontrado(s).").arg(m_found.size()));
        break;
    case RelayScanner::Outcome::NothingFound:
        m_state->setText(QStringLiteral("Nenhum relé respondeu."));
        break;
    case RelayScanner::Outcome::PortFailed:
        m_state->setText(QStringLiteral("A porta não abre: %1").arg(portError));
        break;
    case RelayScanner::Outcome::Cancelled:
        m_state->setText(QStringLiteral("Busca cancelada."));
        break;
    }
    // What was found decides, not the outcome: relays found before a search was cancelled can
    // still be used.
    m_use->setEnabled(!m_found.empty());
}

void RelayScanDialog::useFound()
{
    if (m_found.empty())
        return;
    Supervisorio_Modbus &bus = supervisorio_Modbus();
    // The settings hold one serial line, so the first relay found decides baud rate, parity and
    // stop bits for all.
    const RelayScanner::LineSetting &line = m_found.front().line;
    bus.Set_SerialPort(m_port->text().trimmed().toStdString());
    bus.Set_SerialEnable(true);
    bus.Set_BaudRate(line.baud);
    // The settings' codes: parity 0 even, 1 odd, 2 none; stop bits 0 one, 1 two.
    bus.Set_Parity(line.parity == 'E' ? 0 : line.parity == 'O' ? 1 : 2);
    bus.Set_StopBits(line.stopBits == 2 ? 1 : 0);
    // Of two relays of one model, the first found takes its place.
    std::vector<std::string> placed;
    // With TK3 at 3, TK3 at 8 and TK4 at 5, TK3 gets 3 and TK4 gets 5. Each address goes both to
    // the bus settings and to the model's own Configura_Endereco function; a model without a
    // branch here changes nothing.
    for (const RelayScanner::Found &relay : m_found) {
        if (std::find(placed.begin(), placed.end(), relay.model) != placed.end())
            continue;
        placed.push_back(relay.model);
        if (relay.model == "TK3") {
            bus.Set_Address_TK3(relay.address);
            Configura_Endereco_TK3(relay.address);
        } else if (relay.model == "TK4") {
            bus.Set_Address_TK4(relay.address);
            Configura_Endereco_TK4(relay.address);
        } else if (relay.model == "TK9") {
            bus.Set_Address_TK9(relay.address);
            Configura_Endereco_TK9(relay.address);
        }
    }
    m_state->setText(QStringLiteral("Ajustes aplicados: %1 e os endereços encontrados.")
                         .arg(QString::fromStdString(line.text())));
}
