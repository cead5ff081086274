/*
 * Shows the frames exchanged with the relays, one line per log entry, in a window of its own.
 * show() switches the traffic log on and starts a timer whose refresh() fetches the entries after
 * m_seen, leaves out those of other relays than the chosen one and appends the rest, failures in
 * red. m_seen and m_lastSlave carry over from one refresh to the next. Closing or hiding the
 * window switches log and timer off again. Saving writes the text in view, not the log.
 */
#include "TrafficWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include "Mapa_RS485.h"
#include "RelayProfile.h"
#include "TrafficLog.h"

namespace {

// The slave (or unit) a frame names; -1 when it names none.
int slaveOf(const TrafficEntry &e)
{
    // A Modbus TCP frame starts with a seven-byte header whose last byte is the unit, hence index
    // 6; a serial frame starts with the slave itself. A TCP frame of six bytes or fewer names
    // none.
    if (e.tcp)
        return e.bytes.size() > 6 ? e.bytes[6] : -1;
    return e.bytes.empty() ? -1 : e.bytes[0];
}

QString lineOf(const TrafficEntry &e)
{
    const QString time = QDateTime::fromMSecsSinceEpoch(e.ms).toString(QStringLiteral("HH:mm:ss.zzz"));
    switch (e.kind) {
    case TrafficEntry::Kind::Sent:
        return QStringLiteral("%1  →  %2   %3")
            .arg(time, QString::fromStdString(hexText(e.bytes)), QString::fromStdString(describeFrame(e.bytes, e.tcp, true)));
    case TrafficEntry::Kind::Received: {
        QString text = QStringLiteral("%1  ←  %2   %3")
                           .arg(time, QString::fromStdString(hexText(e.bytes)),
                                QString::fromStdString(describeFrame(e.bytes, e.tcp, false)));
        if (!e.text.empty())
            text += QStringLiteral(" (%1)").arg(QString::fromStdString(e.text));
        return text;
    }
    case TrafficEntry::Kind::Error:
        return QStringLiteral("%1  !!  %2").arg(time, QString::fromStdString(e.text));
    }
    return {};
}

// The colour depends on words in the finished line, so "CRC RUIM" and "exceção" must stay in step
// with the wording describeFrame produces.
bool isBad(const TrafficEntry &e, const QString &line)
{
    return e.kind == TrafficEntry::Kind::Error || !e.text.empty() || line.contains(QStringLiteral("CRC RUIM"))
           || line.contains(QStringLiteral("exceção"));
}

} // namespace

TrafficWindow::TrafficWindow(QWidget *parent)
    : m_window(new QMainWindow(parent, Qt::Window))
{
    m_window->setObjectName(QStringLiteral("Trafego"));
    m_window->setWindowTitle(QStringLiteral("Tráfego"));
    auto *central = new QWidget(m_window);
    auto *column = new QVBoxLayout(central);
    auto *row = new QHBoxLayout;
    column->addLayout(row);
    m_pause = new QCheckBox(QStringLiteral("&Pausar"), central);
    m_pause->setObjectName(QStringLiteral("checkBox_Pausar"));
    auto *clearButton = new QPushButton(QStringLiteral("&Limpar"), central);
    clearButton->setObjectName(QStringLiteral("pushButton_Limpar"));
    m_relay = new QComboBox(central);
    m_relay->setObjectName(QStringLiteral("comboBox_Rele"));
    auto *relayLabel = new QLabel(QStringLiteral("&Relé:"), central);
    relayLabel->setBuddy(m_relay);
    auto *saveButton = new QPushButton(QStringLiteral("&Salvar..."), central);
    saveButton->setObjectName(QStringLiteral("pushButton_Salvar"));
    row->addWidget(m_pause);
    row->addWidget(clearButton);
    row->addWidget(relayLabel);
    row->addWidget(m_relay);
    row->addStretch(1);
    row->addWidget(saveButton);
    m_view = new QPlainTextEdit(central);
    m_view->setObjectName(QStringLiteral("plainTextEdit_Trafego"));
    m_view->setReadOnly(true);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Beyond this many lines the view drops its oldest ones, so it stays bounded however long
    // polling runs.
    m_view->setMaximumBlockCount(static_cast<int>(TrafficLog::Capacity));
    m_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    column->addWidget(m_view, 1);
    m_window->setCentralWidget(central);
    m_window->resize(1000, 520);
    m_window->installEventFilter(this);

    m_timer = new QTimer(this);
    m_timer->setInterval(250);
    connect(m_timer, &QTimer::timeout, this, [this] { refresh(); });
    connect(clearButton, &QPushButton::clicked, this, [this] { clear(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { saveAs(); });
    // Starting again from 0 makes refresh() go through the entries the log still holds, so the new
    // choice applies to past traffic as well.
    connect(m_relay, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { m_view->clear(); m_seen = 0; refresh(); });
    // The first item added to the empty box becomes current and sets off the handler above, so
    // m_pause and m_view must exist by now.
    fillRelays();
}

TrafficWindow::~TrafficWindow()
{
    trafficLog().setEnabled(false);
    delete m_window.data();
}

void TrafficWindow::fillRelays()
{
    m_relay->addItem(QStringLiteral("Todos"), -1);
    for (const RelayModel *const *m = allRelayModels(); m != allRelayModels() + RELAY_MODEL_COUNT; ++m)
        m_relay->addItem(QLatin1String((*m)->name), (*m)->model);
}

void TrafficWindow::show()
{
    trafficLog().setEnabled(true);
    m_timer->start();
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool TrafficWindow::eventFilter(QObject *watched, QEvent *event)
{
    // Closed or hidden: the log stops, and polling pays nothing for it.
    if (watched == m_window && (event->type() == QEvent::Close || event->type() == QEvent::Hide)) {
        trafficLog().setEnabled(false);
        m_timer->stop();
    }
    return QObject::eventFilter(watched, event);
}

bool TrafficWindow::shown(const TrafficEntry &e) const
{
    const int model = m_relay->currentData().toInt();
    if (model < 0)
        return true;
    const RelayModel *m = findRelayModel(model);
    const int address = m ? Read_Registro_RS485[m->firstIndex].Address.load() : -1;
    // An error entry counts for the slave the last request went to: after a request to slave 3, an
    // error shows under the relay at address 3.
    const int slave = e.kind == TrafficEntry::Kind::Error ? m_lastSlave : slaveOf(e);
    return slave == address;
}

void TrafficWindow::refresh()
{
    // Returning before m_seen moves means that entries logged during a pause appear at the first
    // refresh after it, as far as the log still holds them.
    if (m_pause->isChecked())
        return;
    const std::vector<TrafficEntry> entries = trafficLog().since(m_seen);
    for (const TrafficEntry &e : entries) {
        m_seen = e.seq;
        const bool show = shown(e);
        if (e.kind == TrafficEntry::Kind::Sent)
            m_lastSlave = slaveOf(e);
        // Hidden entries have already moved m_seen and m_lastSlave by here, so a skipped request
        // to slave 5 keeps its error out of the view of slave 3.
        if (!show)
            continue;
        const QString line = lineOf(e);
        // Escaping keeps "<" and "&" in a line from being read as markup, and white-space:pre
        // keeps its double blanks.
        if (isBad(e, line))
            m_view->appendHtml(QStringLiteral("<span style=\"color:#c00000; white-space:pre\">%1</span>").arg(line.toHtmlEscaped()));
        else
            m_view->appendPlainText(line);
    }
}

void TrafficWindow::clear()
{
    // Emptying the view alone would let a change of relay bring the old entries back, since that
    // reads the log from 0 again.
    trafficLog().clear();
    m_view->clear();
}

bool TrafficWindow::saveTo(const QString &path, QString *error) const
{
    // QSaveFile replaces the target only at commit(), so a failed save leaves an earlier file as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text) || file.write(m_view->toPlainText().toUtf8() + '\n') < 0
        || !file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

void TrafficWindow::saveAs()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString path = QFileDialog::getSaveFileName(m_window, QStringLiteral("Salvar tráfego"),
                                                      QDir(folder).filePath(QStringLiteral("trafego.txt")),
                                                      QStringLiteral("Texto (*.txt)"));
    if (path.isEmpty())
        return;
    QString error;
    if (saveTo(path, &error))
        QMessageBox::information(m_window, QStringLiteral("Tráfego salvo"), QStringLiteral("Arquivo salvo em %1").arg(path));
    else
        QMessageBox::warning(m_window, QStringLiteral("Tráfego não salvo"),
                             QStringLiteral("O arquivo %1 não pôde ser escrito: %2").arg(path, error));
}
